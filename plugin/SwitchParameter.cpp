/*
 * Implements the on/off parameter: every value the host sets passes through snapped, so the stored
 * value is only ever 0 or 1, and getText reports the same position the stored value holds.
 */
#include "SwitchParameter.h"

#include <cmath>

SwitchParameter::SwitchParameter(const juce::ParameterID& parameterId, const juce::String& parameterName,
                                 const bool defaultOn)
: juce::RangedAudioParameter(parameterId, parameterName)
, defaultValue(defaultOn ? 1.0f : 0.0f)
, value(defaultValue)
{
}

float SwitchParameter::snapped(const float normalisedValue) const noexcept
{
  // NaN or infinity falls back to the default position rather than to off; otherwise 0.5 snaps to
  // 1 and 0.49 snaps to 0.
  if (!std::isfinite(normalisedValue))
    return defaultValue;
  return normalisedValue >= 0.5f ? 1.0f : 0.0f;
}

void SwitchParameter::setValue(const float newValue)
{
  value = snapped(newValue);
}

juce::String SwitchParameter::getText(const float normalisedValue, int) const
{
  return snapped(normalisedValue) >= 0.5f ? "On" : "Off";
}

float SwitchParameter::getValueForText(const juce::String& text) const
{
  const auto lower = text.trim().toLowerCase();
  // Matching runs on the trimmed, lower-cased text, so " ON " is on; any other text counts as on
  // when its leading integer is non-zero ("2" is on, "abc" reads as 0 and is off).
  for (const char* on : {"on", "yes", "true"})
    if (lower == on)
      return 1.0f;
  for (const char* off : {"off", "no", "false"})
    if (lower == off)
      return 0.0f;
  return text.getIntValue() != 0 ? 1.0f : 0.0f;
}
