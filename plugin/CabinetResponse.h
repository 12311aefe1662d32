#pragma once

#include <array>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

#include "ImpulseResponseFile.h"
#include "dsp/PartitionedConvolver.h"

// A cabinet's impulse response made ready to play at one host rate: a zero-latency convolver
// per channel, left to left and right to right; a mono response runs on both. Built off the
// audio thread; the audio thread only processes and resets it.
class CabinetResponse
{
public:
  // `response` is at the host rate, one or two channels.
  CabinetResponse(const juce::AudioBuffer<float>& response, juce::String displayName);
  // A user's response at the host rate, levelled to the built-in cabinets' loudness.
  static std::unique_ptr<CabinetResponse> fromUserResponse(const ImpulseResponseFile& file, double hostRate);

  void process(int channel, float* samples, int n) noexcept;
  void reset() noexcept;
  int getLength() const noexcept { return convolvers[0].getResponseLength(); }

  const juce::String name;

  // The direct part's length: the convolution benchmark's cheapest for a 1 s response in
  // host blocks of 64 (1.4 % of a core for stereo at 48 kHz, against 1.8 % at 256).
  static constexpr int partitionSize = 512;

private:
  std::array<PartitionedConvolver, 2> convolvers;
};
