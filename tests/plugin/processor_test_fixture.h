#pragma once

#include <algorithm>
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

  // User models and IRs build on the loader thread: a test that plays one waits for it.
  static void prepareAndWait(DuskrowAudioProcessor& p, const double rate = 48000.0, const int block = 256)
  {
    p.prepareToPlay(rate, block);
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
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

// A band-limited click at sample `at`: a Gaussian pulse with a standard deviation of 30 us,
// whose spectrum is 71 dB down at 21.5 kHz, the converters' band edge, so a resampler passes
// it whole and only delays it. Its energy sits far above the board's 20 Hz DC blocker, which
// shifts its measured arrival by 0.017 samples at 48 kHz (in proportion at other rates).
inline std::vector<float> gaussianClick(const double rate, const int length, const int at)
{
  const double width = 30e-6 * rate;
  std::vector<float> click(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    click[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::exp(-0.5 * std::pow((i - at) / width, 2.0)));
  return click;
}

// Feeds a mono signal to both input channels in blocks; returns the left output.
inline std::vector<float> renderSignal(DuskrowAudioProcessor& p, const std::vector<float>& in, const int block)
{
  std::vector<float> out(in.size());
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer midi;
  for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t>(block))
  {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), in.size() - start));
    buffer.setSize(2, n, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
      buffer.copyFrom(ch, 0, in.data() + start, n);
    p.processBlock(buffer, midi);
    std::copy_n(buffer.getReadPointer(0), n, out.begin() + static_cast<std::ptrdiff_t>(start));
  }
  return out;
}

// How many samples later `out` carries what `in` holds, to a fraction of a sample: the
// peak of their cross-correlation within +-maxLag, refined by the Gaussian through its
// three highest values (exact for a Gaussian click delayed by any amount).
inline double arrivalDelay(const std::vector<float>& in, const std::vector<float>& out, const int maxLag)
{
  const auto correlation = [&](const int lag) {
    double sum = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
      const long j = static_cast<long>(i) - lag;
      if (j >= 0 && j < static_cast<long>(in.size()))
        sum += static_cast<double>(out[i]) * in[static_cast<std::size_t>(j)];
    }
    return sum;
  };
  int best = -maxLag;
  double peak = correlation(best);
  for (int lag = -maxLag + 1; lag <= maxLag; ++lag)
    if (const double value = correlation(lag); value > peak)
    {
      best = lag;
      peak = value;
    }
  const double before = correlation(best - 1), after = correlation(best + 1);
  if (before <= 0.0 || after <= 0.0)
    return best + 0.5 * (before - after) / (before - 2.0 * peak + after);
  const double a = std::log(before), b = std::log(peak), c = std::log(after);
  return best + 0.5 * (a - c) / (a - 2.0 * b + c);
}

} // namespace hollowgrit::test
