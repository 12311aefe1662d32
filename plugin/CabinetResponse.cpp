#include "CabinetResponse.h"

CabinetResponse::CabinetResponse(const juce::AudioBuffer<float>& response, juce::String displayName)
: name(std::move(displayName))
{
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
  convolvers[static_cast<std::size_t>(channel)].process(samples, samples, n);
}

void CabinetResponse::reset() noexcept
{
  for (auto& convolver : convolvers)
    convolver.reset();
}
