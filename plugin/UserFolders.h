#pragma once

#include <juce_core/juce_core.h>

// Where this user's HOLLOWGRIT files live, by each platform's convention.
namespace user_folders
{
// The folders' name, and the settings file's.
constexpr const char* applicationName = "HOLLOWGRIT";

// Settings (the recent files): $XDG_CONFIG_HOME/HOLLOWGRIT (~/.config/HOLLOWGRIT when unset)
// on Linux, ~/Library/Application Support/HOLLOWGRIT on macOS, the roaming application data
// folder elsewhere.
juce::File settings();
// The user's presets: the "Presets" folder of the settings folder on Linux,
// ~/Library/Audio/Presets/Tallowmere Sound/HOLLOWGRIT on macOS (where audio software keeps
// presets there), Documents/HOLLOWGRIT/Presets elsewhere.
juce::File presets();
} // namespace user_folders
