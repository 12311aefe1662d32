#pragma once

#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

namespace hollowgrit::tools
{

// The plain value a text gives for a parameter, as the command line writes it: a number in
// the parameter's range; for a choice (a profile) its code in any letter case or a whole
// index; for a switch on/off, true/false or 1/0 in any letter case. Throws
// std::invalid_argument with a one-line message saying what the parameter takes.
float plain_value_for(const juce::RangedAudioParameter& parameter, const std::string& text);

} // namespace hollowgrit::tools
