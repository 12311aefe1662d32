#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "nam/dsp.h"
#include "support/naive_wavenet.h"

namespace hollowgrit::test
{

// Feeds the whole input through model.process in blocks whose lengths cycle through
// block_lengths, and returns the concatenated output.
inline Signal run_in_blocks(nam::DSP& model, const Signal& input, const std::vector<int>& block_lengths)
{
  const std::size_t length = input[0].size();
  Signal output(model.NumOutputChannels(), std::vector<double>(length, 0.0));
  std::vector<double*> in(input.size()), out(output.size());
  std::size_t start = 0;
  for (std::size_t block = 0; start < length; ++block)
  {
    const int n = static_cast<int>(std::min<std::size_t>(block_lengths[block % block_lengths.size()], length - start));
    for (std::size_t c = 0; c < input.size(); ++c)
      in[c] = const_cast<double*>(input[c].data()) + start;
    for (std::size_t c = 0; c < output.size(); ++c)
      out[c] = output[c].data() + start;
    model.process(in.data(), out.data(), n);
    start += static_cast<std::size_t>(n);
  }
  return output;
}

inline Signal silence(const std::size_t channels, const std::size_t length)
{
  return Signal(channels, std::vector<double>(length, 0.0));
}

// max |a - b| over max(|b|, floor): the relative error of a against reference b.
inline double relative_error(const Signal& a, const Signal& b, const double floor = 1e-3)
{
  double difference = 0.0;
  double magnitude = floor;
  for (std::size_t c = 0; c < b.size(); ++c)
    for (std::size_t t = 0; t < b[c].size(); ++t)
    {
      difference = std::max(difference, std::fabs(a[c][t] - b[c][t]));
      magnitude = std::max(magnitude, std::fabs(b[c][t]));
    }
  return difference / magnitude;
}

} // namespace hollowgrit::test
