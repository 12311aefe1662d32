#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

// An on/off host parameter that holds exactly 0 or 1. A host may set any normalised value;
// the switch keeps the position it means (on from 0.5) and reports that position back, so
// what the host reads equals what the saved state restores. A non-finite value counts as
// the default position. Texts are those of juce::AudioParameterBool ("On"/"Off").
class SwitchParameter : public juce::RangedAudioParameter
{
public:
  SwitchParameter(const juce::ParameterID& parameterId, const juce::String& parameterName, bool defaultOn);

  bool get() const noexcept { return value.load() >= 0.5f; }
  const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
  float getValue() const override { return value.load(); }
  void setValue(float newValue) override;
  float getDefaultValue() const override { return defaultValue; }
  int getNumSteps() const override { return 2; }
  bool isDiscrete() const override { return true; }
  bool isBoolean() const override { return true; }
  juce::String getText(float normalisedValue, int maximumLength) const override;
  float getValueForText(const juce::String& text) const override;

  // The position a normalised value means.
  float snapped(float normalisedValue) const noexcept;

  const juce::NormalisableRange<float> range{0.0f, 1.0f, 1.0f};
  const float defaultValue;
  std::atomic<float> value;
};
