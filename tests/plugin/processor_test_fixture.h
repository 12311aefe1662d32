#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "PluginProcessor.h"

namespace hollowgrit::test
{

// Tests that create processors: JUCE is initialised once per suite, and parameters are
// set by plain value through the host-facing path.
class ProcessorTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  static void TearDownTestSuite() { juce_.reset(); }

  static void set(DuskrowAudioProcessor& p, const char* id, const float plain)
  {
    auto* parameter = p.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
  }

  // Both pedals bypassed and the gate off: only gains, filters, delays and meters remain.
  static void bypassPedalsAndGate(DuskrowAudioProcessor& p)
  {
    set(p, "pedalABypass", 1.0f);
    set(p, "pedalBBypass", 1.0f);
    set(p, "gateActive", 0.0f);
  }

private:
  static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

// The left output for a band-limited click: a 20 ms burst of three incommensurate tones
// under 1 kHz, centred at 0.1 s, unambiguous in time at every rate.
inline std::vector<float> renderToneBurst(DuskrowAudioProcessor& p, const double rate, const int block,
                                          const double seconds = 0.25)
{
  constexpr double pi = 3.14159265358979323846;
  const int total = static_cast<int>(seconds * rate);
  const double centre = 0.1 * rate, width = 0.02 * rate;
  std::vector<float> out;
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer midi;
  for (int start = 0; start < total; start += block)
  {
    for (int i = 0; i < block; ++i)
    {
      const double t = (start + i - centre) / width;
      const double envelope = std::abs(t) < 1.0 ? 0.5 + 0.5 * std::cos(pi * t) : 0.0;
      const double s = (start + i) / rate;
      const auto x = static_cast<float>(envelope * (0.3 * std::sin(2 * pi * 311.0 * s)
                                                    + 0.2 * std::sin(2 * pi * 523.0 * s)
                                                    + 0.1 * std::sin(2 * pi * 797.0 * s)));
      buffer.setSample(0, i, x);
      buffer.setSample(1, i, x);
    }
    p.processBlock(buffer, midi);
    out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
  }
  return out;
}

} // namespace hollowgrit::test
