#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// Level metering of the processor: block peaks and a rolling RMS window, in dB with a -60 floor.
namespace hollowgrit
{

// The RMS of the last N samples, updated sample by sample with a running sum.
class RollingRmsDetector
{
public:
  // N = max(1, round(0.3 * sample rate)); clears the window.
  void reset(double sampleRate);
  // Feeds a block; returns the level in dB (+3.0103 so a full-scale sine reads 0 dB).
  float processBlockDb(const double* samples, int numSamples);
  float processBlockDb(const float* samples, int numSamples);

private:
  template <typename Sample>
  float process(const Sample* samples, int numSamples);

  std::vector<float> squares;
  std::size_t writeIndex = 0;
  double runningSum = 0.0;
};

// The block's peak in dB: -60 for silence, floored at -60.
float peakLevelDb(const double* samples, int numSamples);
float peakLevelDb(const float* samples, int numSamples);

// Atomic maximum: writes only while level is greater than the stored value.
void raisePeak(std::atomic<float>& stored, float level);

} // namespace hollowgrit
