#pragma once

#include <filesystem>

#include <juce_audio_processors/juce_audio_processors.h>

namespace hollowgrit::tools
{

// Reads a saved plug-in state as a host stores it (JUCE's binary wrapper around the
// parameter tree's XML) and checks that it is one the processor understands: a readable,
// complete wrapper whose root element is the processor's own state type, naming at least
// one of its parameters. The processor itself ignores a state it cannot decode and applies
// any other tree; a command line says so instead. Throws std::runtime_error with a one-line
// message.
juce::MemoryBlock read_saved_state(const std::filesystem::path& path, juce::AudioProcessorValueTreeState& parameters);

} // namespace hollowgrit::tools
