#pragma once

#include <cstdint>
#include <string>

#include <juce_audio_basics/juce_audio_basics.h>

// A cabinet impulse response the user gave, decoded: its samples at its own rate, as the
// board plays them (one or two channels, at most maxSeconds), with where it came from.
struct ImpulseResponseFile
{
  juce::AudioBuffer<float> samples;
  double sampleRate = 0.0;
  juce::String name; // the file name without extension
  juce::String path;
  bool truncated = false; // the file was longer than maxSeconds

  static constexpr double maxSeconds = 2.0;
  static constexpr double minRate = 8000.0;
  static constexpr double maxRate = 384000.0;
  static constexpr int maxChannels = 2;
  // Larger files are refused before reading: 2 s at 384 kHz in 64-bit stereo is 12 MB.
  static constexpr std::int64_t maxFileBytes = std::int64_t{64} << 20;
};

// Decodes a sound file's bytes (any format libsndfile reads). Throws std::runtime_error with
// a one-line reason when they are not a sound file, have more than two channels, a rate
// outside 8 to 384 kHz, no samples, a sample that is not a finite number, or only silence.
ImpulseResponseFile decodeImpulseResponse(const void* bytes, std::size_t size, const juce::String& path);
// Reads and decodes a file; the reason names the file.
ImpulseResponseFile readImpulseResponseFile(const juce::File& file);
// The note for a response cut to maxSeconds, empty for one that was not.
juce::String truncationNote(const ImpulseResponseFile& response);
