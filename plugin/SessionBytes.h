#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

// Bytes a session keeps inside an element's text (a model's document, an IR's samples):
// gzip-compressed, in JUCE's base 64.
juce::String compressForSession(const void* data, std::size_t size);
// Exactly `size` bytes back from such text; false when it is damaged (not base 64, not
// gzip, or shorter or longer than `size`).
bool expandFromSession(const juce::String& text, void* destination, std::size_t size);
