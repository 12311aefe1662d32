#include "ResponseResampling.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "island/ConversionPlan.h"
#include "island/PolyphaseResampler.h"

namespace
{
using tallowmere_sound::ConversionPlan;
using tallowmere_sound::PolyphaseResampler;

// Offline, the filter may be as long as quality asks: no latency to keep short. Its -6 dB
// point sits at the lower rate's Nyquist frequency, as an ideal band-limited interpolation's
// does, with the transition 1 % of that rate to either side.
constexpr double kTransitionShare = 0.01;
constexpr double kAttenuationDb = 120.0;
} // namespace

juce::AudioBuffer<float> resampleResponse(const juce::AudioBuffer<float>& response, const double fromRate,
                                          const double toRate)
{
  const ConversionPlan plan = ConversionPlan::make(toRate, fromRate);
  if (!plan.active || response.getNumSamples() == 0)
    return response;
  // The plan's step is output (to) samples per input (from) sample; the resampler's is the
  // input's position per output.
  const std::int64_t inputStep = plan.stepDen;
  const std::int64_t outputStep = plan.stepNum;
  const double lower = std::min(fromRate, toRate);
  const auto filter = PolyphaseResampler::design((0.5 - kTransitionShare) * lower / fromRate,
                                                 (0.5 + kTransitionShare) * lower / fromRate, kAttenuationDb);

  const int length = response.getNumSamples();
  const auto outLength = static_cast<int>((static_cast<std::int64_t>(length) * outputStep + inputStep - 1) / inputStep);
  const double gain = static_cast<double>(inputStep) / static_cast<double>(outputStep);
  juce::AudioBuffer<float> result(response.getNumChannels(), outLength);
  for (int ch = 0; ch < response.getNumChannels(); ++ch)
  {
    PolyphaseResampler resampler;
    const int tail = static_cast<int>(std::ceil(filter.halfWidth)) + 1;
    resampler.prepare(inputStep, outputStep, 0, filter, length + tail, 0);
    resampler.push(response.getReadPointer(ch), length);
    // Silence after the response, so the outputs near its end see the whole window.
    const std::vector<float> silence(static_cast<std::size_t>(tail), 0.0f);
    resampler.push(silence.data(), tail);
    float* out = result.getWritePointer(ch);
    const int count = std::min(outLength, resampler.available());
    resampler.pull(out, count);
    std::fill(out + count, out + outLength, 0.0f);
    for (int i = 0; i < count; ++i)
      out[i] = static_cast<float>(gain * out[i]);
  }
  return result;
}
