#include "PartitionedConvolver.h"

#include <algorithm>

void PartitionedConvolver::prepare(const float* impulseResponse, const int length, const int partitionSize)
{
  partition = juce::nextPowerOfTwo(std::max(kLanes, partitionSize));
  fftSize = 2 * partition;
  responseLength = impulseResponse != nullptr ? std::max(0, length) : 0;
  fft = std::make_unique<juce::dsp::FFT>(juce::roundToInt(std::log2(fftSize)));

  headTaps.assign(static_cast<std::size_t>(partition), 0.0f);
  for (int u = 0; u < partition; ++u)
    if (const int tap = partition - 1 - u; tap < responseLength)
      headTaps[static_cast<std::size_t>(u)] = impulseResponse[tap];

  const int partitions = (responseLength + partition - 1) / partition;
  numLaterPartitions = std::max(0, partitions - 1);
  const auto splitFloats = static_cast<std::size_t>(2 * numBins());
  transform.assign(static_cast<std::size_t>(2 * fftSize), 0.0f);
  partitionSpectra.assign(static_cast<std::size_t>(numLaterPartitions), std::vector<float>(splitFloats, 0.0f));
  for (int k = 0; k < numLaterPartitions; ++k)
  {
    const int start = (k + 1) * partition;
    const int taps = std::min(partition, responseLength - start);
    std::fill(transform.begin(), transform.end(), 0.0f);
    std::copy(impulseResponse + start, impulseResponse + start + taps, transform.begin());
    fft->performRealOnlyForwardTransform(transform.data(), true);
    toSplit(transform.data(), partitionSpectra[static_cast<std::size_t>(k)]);
  }
  inputSpectra.assign(static_cast<std::size_t>(numLaterPartitions), std::vector<float>(splitFloats, 0.0f));
  window.assign(static_cast<std::size_t>(fftSize), 0.0f);
  accumulator.assign(splitFloats, 0.0f);
  laterOutput.assign(static_cast<std::size_t>(partition), 0.0f);
  reset();
}

// JUCE's real-only transform interleaves each bin's real and imaginary parts; the products
// run on them split (all real parts, then all imaginary parts), which vectorises.
void PartitionedConvolver::toSplit(const float* interleaved, std::vector<float>& split) const noexcept
{
  const auto bins = static_cast<std::size_t>(numBins());
  for (std::size_t b = 0; b < bins; ++b)
  {
    split[b] = interleaved[2 * b];
    split[bins + b] = interleaved[2 * b + 1];
  }
}

void PartitionedConvolver::reset() noexcept
{
  for (auto& spectrum : inputSpectra)
    std::fill(spectrum.begin(), spectrum.end(), 0.0f);
  std::fill(window.begin(), window.end(), 0.0f);
  std::fill(laterOutput.begin(), laterOutput.end(), 0.0f);
  newestSpectrum = 0;
  filled = 0;
}

// Partial sums in lanes, so the compiler can keep them in vector registers (a single running
// sum would make every addition wait for the one before).
float PartitionedConvolver::dot(const float* a, const float* b) const noexcept
{
  float lanes[kLanes] = {};
  for (int u = 0; u < partition; u += kLanes)
    for (int l = 0; l < kLanes; ++l)
      lanes[l] += a[u + l] * b[u + l];
  float sum = 0.0f;
  for (const float lane : lanes)
    sum += lane;
  return sum;
}

void PartitionedConvolver::process(const float* in, float* out, const int n) noexcept
{
  const float* taps = headTaps.data();
  for (int i = 0; i < n; ++i)
  {
    window[static_cast<std::size_t>(partition + filled)] = in[i];
    // The direct sum over the first partition: the input from partition - 1 samples ago
    // up to this one, against the taps reversed.
    const float* recent = window.data() + filled + 1;
    out[i] = dot(recent, taps) + laterOutput[static_cast<std::size_t>(filled)];
    if (++filled == partition)
      completePartition();
  }
}

// A partition of input is complete: its window's spectrum joins the delay line, and the
// later partitions' share of the next partition's output is computed from it and the
// spectra before it.
void PartitionedConvolver::completePartition() noexcept
{
  filled = 0;
  if (numLaterPartitions > 0)
  {
    newestSpectrum = (newestSpectrum + 1) % numLaterPartitions;
    auto& newest = inputSpectra[static_cast<std::size_t>(newestSpectrum)];
    std::copy(window.begin(), window.end(), transform.begin());
    std::fill(transform.begin() + fftSize, transform.end(), 0.0f);
    fft->performRealOnlyForwardTransform(transform.data(), true);
    toSplit(transform.data(), newest);

    const auto bins = static_cast<std::size_t>(numBins());
    std::fill(accumulator.begin(), accumulator.end(), 0.0f);
    float* accRe = accumulator.data();
    float* accIm = accRe + bins;
    for (int k = 0; k < numLaterPartitions; ++k)
    {
      // Partition k + 1 meets the input window k partitions older than the newest.
      const int age = (newestSpectrum - k + numLaterPartitions) % numLaterPartitions;
      const float* xRe = inputSpectra[static_cast<std::size_t>(age)].data();
      const float* xIm = xRe + bins;
      const float* hRe = partitionSpectra[static_cast<std::size_t>(k)].data();
      const float* hIm = hRe + bins;
      for (std::size_t b = 0; b < bins; ++b)
      {
        accRe[b] += xRe[b] * hRe[b] - xIm[b] * hIm[b];
        accIm[b] += xRe[b] * hIm[b] + xIm[b] * hRe[b];
      }
    }
    for (std::size_t b = 0; b < bins; ++b)
    {
      transform[2 * b] = accRe[b];
      transform[2 * b + 1] = accIm[b];
    }
    float* acc = transform.data();
    fft->performRealOnlyInverseTransform(acc);
    // Overlap-save: the window's second half is the linear convolution's.
    std::copy(acc + partition, acc + fftSize, laterOutput.begin());
  }
  std::copy(window.begin() + partition, window.end(), window.begin());
}
