/*
 * Resolves the per-platform folders for settings and presets, named after applicationName. On
 * Linux the presets folder sits inside the settings folder, so both follow XDG_CONFIG_HOME there.
 */
#include "UserFolders.h"

namespace user_folders
{
juce::File settings()
{
#if JUCE_MAC
  const auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Application Support");
#elif JUCE_LINUX || JUCE_BSD
  // JUCE looks for XDG_CONFIG_HOME in user-dirs.dirs only; the variable itself is what counts.
  const auto configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
  // An empty or relative XDG_CONFIG_HOME is ignored and ~/.config is used instead; a bare "config"
  // falls back the same way.
  const auto base = juce::File::isAbsolutePath(configHome)
                      ? juce::File(configHome)
                      : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
#else
  const auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
#endif
  return base.getChildFile(applicationName);
}

juce::File presets()
{
#if JUCE_MAC
  // On macOS presets go under the shared Audio/Presets tree in application data, separate from the
  // settings folder.
  return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
    .getChildFile("Audio/Presets/Tallowmere Sound")
    .getChildFile(applicationName);
#elif JUCE_LINUX || JUCE_BSD
  return settings().getChildFile("Presets");
#else
  return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
    .getChildFile(applicationName)
    .getChildFile("Presets");
#endif
}
} // namespace user_folders
