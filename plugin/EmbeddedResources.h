#pragma once

#include <array>

#include <juce_core/juce_core.h>

// The profile catalogue: index i is profile i of DuskrowAudioProcessor::getProfileNames().
extern const std::array<const char*, 20> profileResourceFiles;

// The embedded bytes of the resource whose original file name equals fileName exactly
// (case-sensitive), with size set to their count; null and 0 when there is none.
const char* getNamedResourceByOriginalFilename(const juce::String& fileName, int& size);
