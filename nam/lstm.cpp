#include "lstm.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace nam::lstm
{
namespace
{
void check_sizes(const int in_channels, const int num_layers, const int input_size, const int hidden_size)
{
  if (num_layers < 0)
    throw std::runtime_error("LSTM num_layers must not be negative");
  if (hidden_size < 1)
    throw std::runtime_error("LSTM hidden_size must be positive");
  // One input channel fills one entry of the input vector.
  if (input_size != in_channels)
    throw std::runtime_error("LSTM input_size (" + std::to_string(input_size) + ") must equal in_channels ("
                             + std::to_string(in_channels) + ")");
}

// In double, so that absurd sizes cannot overflow; exact for any list that fits in memory.
double weight_count(const int num_layers, const int input_size, const int hidden_size, const int out_channels)
{
  const double h = hidden_size;
  const double first = 4.0 * h * (input_size + h) + 6.0 * h;
  const double further = 8.0 * h * h + 6.0 * h;
  return (num_layers > 0 ? first + (num_layers - 1) * further : 0.0) + out_channels * (h + 1.0);
}

// What the model keeps after loading, in floats: each cell's weights and biases packed with its
// hidden units padded to whole registers of the kernels a model built here gets, its cell state
// and two hidden states, and the output projection padded the same way.
double kept_count(const int num_layers, const int input_size, const int hidden_size, const int out_channels)
{
  const double h = hidden_size;
  const double lanes = detail::SelectKernels().lanes;
  const double padded = std::ceil(h / lanes) * lanes;
  const auto cell = [h, padded](const double n) { return 4.0 * padded * (n + h) + 7.0 * padded; };
  const double first = cell(input_size);
  const double further = cell(h);
  return (num_layers > 0 ? first + (num_layers - 1) * further : 0.0) + out_channels * (padded + 1.0);
}

std::string format_count(const double count)
{
  std::ostringstream text;
  text << std::fixed << std::setprecision(0) << count;
  return text.str();
}

// Half a second at the rate the model file gives, at least 1 (also for an unknown rate) and at
// most the largest int.
int prewarm_samples_at(const double sample_rate)
{
  const double half_second = sample_rate * 0.5;
  if (!(half_second >= 1.0))
    return 1;
  if (half_second >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  return static_cast<int>(half_second);
}
} // namespace

ModelCost check_lstm_size(const int in_channels, const int out_channels, const int num_layers, const int input_size,
                          const int hidden_size, const std::size_t num_weights, const double sample_rate)
{
  check_channel_counts(in_channels, out_channels);
  check_sizes(in_channels, num_layers, input_size, hidden_size);
  const double expected = weight_count(num_layers, input_size, hidden_size, out_channels);
  if (expected != static_cast<double>(num_weights))
    throw std::runtime_error("LSTM weights: expected " + format_count(expected) + " values, got "
                             + std::to_string(num_weights));
  // The weights as loaded, and what the model keeps. Every weight is one multiply-add per
  // sample; each cell adds 5 H non-linearities and its fixed cost per step.
  const double cells = std::max(num_layers, 0);
  const double weights = static_cast<double>(num_weights);
  const double work = weights + (20.0 * hidden_size + ModelCost::kWorkPerStep) * cells;
  const double kept = kept_count(num_layers, input_size, hidden_size, out_channels);
  // Each cell object, and its four allocations' bookkeeping and alignment to cache lines: what
  // dominates many narrow cells.
  constexpr double kCellBytes = 512.0;
  return ModelCost::single(4.0 * (weights + kept) + kCellBytes * cells, work, prewarm_samples_at(sample_rate));
}

LSTM::LSTM(const int in_channels, const int out_channels, const int num_layers, const int input_size,
           const int hidden_size, const std::vector<float>& weights, const double expected_sample_rate)
: DSP(in_channels, out_channels, expected_sample_rate)
, _kernels(&detail::SelectKernels())
{
  // Checked before any weight is read, so a short list never reads past its end.
  check_lstm_size(in_channels, out_channels, num_layers, input_size, hidden_size, weights.size(),
                  expected_sample_rate);

  _input.assign(static_cast<std::size_t>(input_size), 0.0f);
  _output.assign(static_cast<std::size_t>(out_channels), 0.0f);
  weights_it it = weights.begin();
  _layers.reserve(static_cast<std::size_t>(num_layers));
  for (int layer = 0; layer < num_layers; ++layer)
    _layers.emplace_back(layer == 0 ? input_size : hidden_size, hidden_size, it, *_kernels);
  const int padded = _layers.empty() ? hidden_size : _layers.back().get_padded_size();
  _output_weight.assign(static_cast<std::size_t>(out_channels) * static_cast<std::size_t>(padded), 0.0f);
  for (int row = 0; row < out_channels; ++row)
    for (int column = 0; column < hidden_size; ++column)
      _output_weight[static_cast<std::size_t>(row * padded + column)] = *(it++);
  _output_bias.assign(it, it + out_channels);
}

int LSTM::GetPrewarmSamples()
{
  return prewarm_samples_at(_expected_sample_rate);
}

void LSTM::process(double** input, double** output, const int num_frames)
{
  for (int t = 0; t < num_frames; ++t)
  {
    // Every input of the frame is read before any output is written: they may alias.
    for (int k = 0; k < _num_input_channels; ++k)
      _input[static_cast<std::size_t>(k)] = static_cast<float>(input[k][t]);
    _process_sample();
    for (int k = 0; k < _num_output_channels; ++k)
      output[k][t] = static_cast<double>(_output[static_cast<std::size_t>(k)]);
  }
}

void LSTM::_process_sample()
{
  if (_layers.empty())
  {
    const auto copied = static_cast<std::size_t>(std::min(_num_input_channels, _num_output_channels));
    std::copy_n(_input.begin(), copied, _output.begin());
    std::fill(_output.begin() + static_cast<long>(copied), _output.end(), 0.0f);
    return;
  }
  const float* x = _input.data();
  for (LSTMCell& cell : _layers)
  {
    cell.process_(x);
    x = cell.get_hidden_state();
  }
  _kernels->project({_output_weight.data(), _output_bias.data(), x, _layers.back().get_padded_size(),
                     _num_output_channels, _output.data()});
}

} // namespace nam::lstm
