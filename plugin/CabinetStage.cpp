/*
 * Runs the cabinet on the audio thread: process() takes the response it is handed each block,
 * follow() starts a crossfade when that response changes, convolve() mixes old and new while the
 * fade lasts, and the low and high cuts run last. current and fadingOut are what the stage reads;
 * their atomic mirrors let the owner ask isUsing() from another thread. prepare() must come before
 * process(), since it sizes the fade scratch to the block size and lets go of every response.
 */
#include "CabinetStage.h"

#include <algorithm>

#include <juce_dsp/juce_dsp.h>

void CabinetStage::prepare(const double rate, const int maxBlockSize)
{
  // A rate of zero or less falls back to 48 kHz so the fade length and the filter designs stay
  // finite.
  sampleRate = rate > 0.0 ? rate : 48000.0;
  // At 48 kHz this is 0.02 * 48000 = 960 samples; at least 1, so the division in convolve() never
  // divides by zero.
  fadeLength = std::max(1, juce::roundToInt(fadeSeconds * sampleRate));
  for (auto& scratch : fadeScratch)
    scratch.assign(static_cast<std::size_t>(std::max(1, maxBlockSize)), 0.0f);
  // -1 matches no setting, so the next updateCuts() designs both filters again for the new rate.
  lastLowCutHz = lastHighCutHz = -1.0f;
  wasOn = false;
  // A new preparation may bring new responses; the old ones may be gone.
  letGo();
}

bool CabinetStage::isUsing(const CabinetResponse* response) const noexcept
{
  // A null pointer never counts as in use, even though both mirrors can hold null.
  return response != nullptr && (currentInUse.load() == response || fadingOutInUse.load() == response);
}

void CabinetStage::letGo() noexcept
{
  current = fadingOut = nullptr;
  currentInUse = nullptr;
  fadingOutInUse = nullptr;
}

// A response that replaces a playing one fades in from its own silence; the old one fades out.
void CabinetStage::follow(CabinetResponse* response) noexcept
{
  // The same response as before starts no fade and no reset; a null after a null does nothing.
  if (response == current)
    return;
  // Cleared so the incoming response starts from its own silence, not from what it last rang with.
  if (response != nullptr)
    response->reset();
  // A response that was still fading out is dropped at once here; its mirror is overwritten below,
  // so its owner may free it.
  fadingOut = current;
  fadePosition = 0;
  current = response;
  fadingOutInUse = fadingOut;
  currentInUse = current;
}

void CabinetStage::updateCuts(const Settings& settings) noexcept
{
  using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
  // At 48 kHz the guard is 21600 Hz: the low cut is clamped below it, and a high cut at or above
  // it is switched off.
  const float nyquistGuard = static_cast<float>(0.45 * sampleRate);
  if (settings.lowCutHz != lastLowCutHz)
  {
    lastLowCutHz = settings.lowCutHz;
    // At exactly lowCutOff (20 Hz) the cut is out of the path; coefficients are designed only when
    // it is on.
    lowCutActive = settings.lowCutHz > lowCutOff;
    if (lowCutActive)
      for (auto& filter : lowCut)
        filter.setCoefficients(Designs::makeHighPass(sampleRate, std::min(settings.lowCutHz, nyquistGuard)));
  }
  if (settings.highCutHz != lastHighCutHz)
  {
    lastHighCutHz = settings.highCutHz;
    // At 32 kHz the guard is 14400 Hz, so a 19000 Hz high cut is switched off rather than designed
    // that close to Nyquist.
    highCutActive = settings.highCutHz < highCutOff && settings.highCutHz < nyquistGuard;
    if (highCutActive)
      for (auto& filter : highCut)
        filter.setCoefficients(Designs::makeLowPass(sampleRate, settings.highCutHz));
  }
}

void CabinetStage::convolve(float* samples, const int channel, const int n) noexcept
{
  const auto c = static_cast<std::size_t>(channel);
  if (fadingOut != nullptr)
  {
    // The scratch was sized in prepare(), so n must not exceed the prepared block size.
    float* old = fadeScratch[c].data();
    std::copy(samples, samples + n, old);
    fadingOut->process(channel, old, n);
    // With a null current the dry input stays in samples, so the fade goes from the old response
    // to the unconvolved signal.
    if (current != nullptr)
      current->process(channel, samples, n);
    // An equal-gain crossfade: both responses play the same input, so they are correlated.
    for (int i = 0; i < n; ++i)
    {
      // fadePosition advances only after every channel, so both channels share one ramp; e.g.
      // fadeLength 960, fadePosition 900, i 30 gives 0.96, and the last block is clamped at 1.
      const float in = std::min(1.0f, static_cast<float>(fadePosition + i) / static_cast<float>(fadeLength));
      samples[i] = in * samples[i] + (1.0f - in) * old[i];
    }
  }
  else if (current != nullptr)
  {
    current->process(channel, samples, n);
  }
}

void CabinetStage::process(float* const* channels, const int k, const int n, const Settings& settings,
                           CabinetResponse* response) noexcept
{
  // Off leaves the samples untouched; the cuts are not run either.
  if (!settings.on)
  {
    wasOn = false;
    letGo();
    return;
  }
  if (!wasOn)
  {
    // Switched on: nothing of the last time it was on rings on.
    for (auto* filters : {&lowCut, &highCut})
      for (auto& filter : *filters)
        filter.reset();
    // Switching on takes the response without a fade, since nothing played before; follow() then
    // finds it already current.
    if (response != nullptr)
      response->reset();
    current = response;
    currentInUse = current;
    wasOn = true;
  }
  follow(response);
  updateCuts(settings);
  for (int ch = 0; ch < k; ++ch)
  {
    float* samples = channels[ch];
    convolve(samples, ch, n);
    if (lowCutActive)
      for (int i = 0; i < n; ++i)
        samples[i] = lowCut[static_cast<std::size_t>(ch)].process(samples[i]);
    if (highCutActive)
      for (int i = 0; i < n; ++i)
        samples[i] = highCut[static_cast<std::size_t>(ch)].process(samples[i]);
  }
  // The fade advances once per block, after all channels, by the block's length.
  if (fadingOut != nullptr)
  {
    fadePosition += n;
    if (fadePosition >= fadeLength)
    {
      // Fade done: the old response is no longer read, and clearing its mirror lets isUsing()
      // release it.
      fadingOut = nullptr;
      fadingOutInUse = nullptr;
    }
  }
}
