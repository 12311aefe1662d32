/*
 * Turns an impulse response into one partitioned convolver per output channel, and levels a user's
 * response before resampling it. The constructor prepares both convolvers. fromUserResponse
 * measures the file's loudness, scales it, resamples it to the host rate and then constructs.
 * process and reset act only on the convolvers.
 */
#include "CabinetResponse.h"

#include <cmath>
#include <stdexcept>

#include "dsp/ResponseLoudness.h"
#include "dsp/ResponseResampling.h"

CabinetResponse::CabinetResponse(const juce::AudioBuffer<float>& response, juce::String displayName)
: name(std::move(displayName))
{
  // Channels beyond two are ignored. For a mono response, channel 1 reads channel 0 (min(1, 0) =
  // 0). An empty buffer prepares both convolvers with null taps and length 0.
  const int channels = std::clamp(response.getNumChannels(), 0, 2);
  for (int ch = 0; ch < 2; ++ch)
  {
    const float* taps = channels > 0 ? response.getReadPointer(std::min(ch, channels - 1)) : nullptr;
    convolvers[static_cast<std::size_t>(ch)].prepare(taps, channels > 0 ? response.getNumSamples() : 0,
                                                     partitionSize);
  }
}

void CabinetResponse::process(const int channel, float* samples, const int n) noexcept
{
  // channel must be 0 or 1; it is not checked here.
  convolvers[static_cast<std::size_t>(channel)].process(samples, samples, n);
}

void CabinetResponse::reset() noexcept
{
  for (auto& convolver : convolvers)
    convolver.reset();
}

namespace
{
// Quieter responses would need more gain than a recording's noise floor allows.
constexpr double kQuietestLoudnessDb = -90.0;
} // namespace

std::unique_ptr<CabinetResponse> CabinetResponse::fromUserResponse(const ImpulseResponseFile& file, const double hostRate)
{
  // Levelled at its own rate: resampling keeps the frequency response, so the loudness too.
  juce::AudioBuffer<float> levelled(file.samples);
  const double loudness = responseLoudnessDb(levelled, file.sampleRate);
  // Written as !(>) so a NaN loudness is rejected too.
  if (!(loudness > kQuietestLoudnessDb))
    throw std::runtime_error("has almost no sound in the guitar's range");
  // Example: a loudness of -20 dB gives a gain of 10^(20/20) = 10, moving the response to 0 dB.
  levelled.applyGain(static_cast<float>(std::pow(10.0, -loudness / 20.0)));
  return std::make_unique<CabinetResponse>(resampleResponse(levelled, file.sampleRate, hostRate), file.name);
}
