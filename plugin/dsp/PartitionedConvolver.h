#pragma once

#include <memory>
#include <vector>

#include <juce_dsp/juce_dsp.h>

// One channel convolved with a long impulse response at no latency. The first
// `partitionSize` taps run directly in the time domain, sample by sample; every later
// partition of that size runs in the frequency domain (overlap-save with a delay line of
// input spectra), computed each time a partition's worth of input is complete. Since a
// later partition only needs input that is a whole partition old, its share of the next
// partition's output is ready before that output is due.
//
// Layout: `headTaps` the first partition reversed (for the direct sum), `partitionSpectra`
// the later partitions' spectra (fftSize / 2 + 1 real parts, then as many imaginary parts),
// `inputSpectra` a ring of the last input windows' spectra in the same layout, `window` the
// previous and the current input partition, `transform` JUCE's FFT working array.
class PartitionedConvolver
{
public:
  // Designs the tables; not for the audio thread. The partition is rounded up to a power of
  // two of at least kLanes. An empty response passes silence.
  void prepare(const float* impulseResponse, int length, int partitionSize);
  // Forgets past input (the response stays).
  void reset() noexcept;
  // Any n; in and out may be the same buffer. Never allocates.
  void process(const float* in, float* out, int n) noexcept;

  int getResponseLength() const noexcept { return responseLength; }

  static constexpr int kLanes = 16;

private:
  void completePartition() noexcept;
  float dot(const float* a, const float* b) const noexcept;
  int numBins() const noexcept { return fftSize / 2 + 1; }
  void toSplit(const float* interleaved, std::vector<float>& split) const noexcept;

  int partition = 64;
  int fftSize = 128;
  int responseLength = 0;
  int numLaterPartitions = 0;
  std::unique_ptr<juce::dsp::FFT> fft;
  std::vector<float> headTaps;
  std::vector<std::vector<float>> partitionSpectra;
  std::vector<std::vector<float>> inputSpectra;
  std::vector<float> window;
  std::vector<float> accumulator;
  std::vector<float> transform;
  std::vector<float> laterOutput;
  int newestSpectrum = 0;
  int filled = 0; // samples of the current partition so far
};
