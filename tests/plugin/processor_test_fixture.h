#pragma once

#include <memory>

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

} // namespace hollowgrit::test
