/*
 * Turns blocks of samples into dB readings for the meters: a block's peak, and an RMS over a 0.3 s
 * sliding window kept by a running sum of squares, both floored at -60 dB. raisePeak() merges a
 * reading into a shared atomic by taking the maximum.
 */
#include "LevelMeters.h"

#include <algorithm>
#include <cmath>

namespace hollowgrit
{
namespace
{
constexpr float kFloorDb = -60.0f;

float toDb(const float value, const float offsetDb)
{
  // At or below 1e-12 the log of zero is never taken.
  if (value <= 1e-12f)
    return kFloorDb;
  // E.g. 0.5 gives -6.02 dB; 0.0005 gives -66 dB, held at -60. With the RMS offset a full-scale
  // sine, RMS 0.707, reads -3.01 + 3.01 = 0 dB.
  return std::max(kFloorDb, std::max(-100.0f, 20.0f * std::log10(value)) + offsetDb);
}

template <typename Sample>
float peakOf(const Sample* samples, const int numSamples)
{
  float peak = 0.0f;
  for (int i = 0; i < numSamples; ++i)
    peak = std::max(peak, std::abs(static_cast<float>(samples[i])));
  return toDb(peak, 0.0f);
}
} // namespace

void RollingRmsDetector::reset(const double sampleRate)
{
  // At 48 kHz the window holds 14400 squares.
  const auto length = std::max<long>(1, std::lround(0.3 * sampleRate));
  squares.assign(static_cast<std::size_t>(length), 0.0f);
  writeIndex = 0;
  runningSum = 0.0;
}

template <typename Sample>
float RollingRmsDetector::process(const Sample* samples, const int numSamples)
{
  // Before reset() there is no window, so the floor is returned without reading the block.
  if (squares.empty())
    return kFloorDb;
  for (int i = 0; i < numSamples; ++i)
  {
    const auto x = static_cast<float>(samples[i]);
    const float s = x * x;
    // Taking out the square that leaves the window keeps runningSum equal to the window's sum; it
    // is a double so the many small updates lose little.
    runningSum += static_cast<double>(s - squares[writeIndex]);
    squares[writeIndex] = s;
    // A compare instead of a modulo: a division per sample is most of this loop's cost.
    if (++writeIndex == squares.size())
      writeIndex = 0;
  }
  // The clamp keeps rounding from leaving a slightly negative sum under the square root.
  const auto rms = static_cast<float>(std::sqrt(std::max(0.0, runningSum / static_cast<double>(squares.size()))));
  return toDb(rms, 3.0103f);
}

float RollingRmsDetector::processBlockDb(const double* samples, const int numSamples)
{
  return process(samples, numSamples);
}

float RollingRmsDetector::processBlockDb(const float* samples, const int numSamples)
{
  return process(samples, numSamples);
}

float peakLevelDb(const double* samples, const int numSamples)
{
  return peakOf(samples, numSamples);
}

float peakLevelDb(const float* samples, const int numSamples)
{
  return peakOf(samples, numSamples);
}

void raisePeak(std::atomic<float>& stored, const float level)
{
  float current = stored.load();
  // On failure compare_exchange_weak reloads current, so the loop ends once the stored value is at
  // least level or level has been written.
  while (level > current && !stored.compare_exchange_weak(current, level))
  {
  }
}

} // namespace hollowgrit
