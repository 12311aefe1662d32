// The whole chain around the pedals: measured responses of the tight and EQ controls, and
// the constant 2 x L delay whatever the pedals' bypass states.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <nlohmann/json.hpp>

#include "PluginProcessor.h"
#include "processor_test_fixture.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;

class Chain : public hollowgrit::test::ProcessorTest
{
protected:
  // Gain in dB of the processor at one frequency, from the settled half of a sine. Low
  // frequencies stay at 80 Hz and above, where the 20 Hz DC blocker is flat.
  static double gainDb(DuskrowAudioProcessor& p, const double frequency, const double rate = 48000.0)
  {
    p.prepareToPlay(rate, 512);
    const int total = static_cast<int>(rate / 2) / 512 * 512;
    double inEnergy = 0.0, outEnergy = 0.0;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    for (int start = 0; start < total; start += 512)
    {
      for (int i = 0; i < 512; ++i)
      {
        const auto x = static_cast<float>(0.1 * std::sin(2.0 * kPi * frequency * (start + i) / rate));
        block.setSample(0, i, x);
        block.setSample(1, i, x);
        if (start >= total / 2)
          inEnergy += static_cast<double>(x) * x;
      }
      p.processBlock(block, midi);
      if (start >= total / 2)
        for (int i = 0; i < 512; ++i)
          outEnergy += static_cast<double>(block.getSample(0, i)) * block.getSample(0, i);
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
  }
};

TEST_F(Chain, ToneTiltsTheShelvesBySixDecibels)
{
  struct Case
  {
    float tone;
    double frequency, expectedDb, tolerance;
  };
  const Case cases[] = {
    {100.0f, 80.0, -6.0, 0.4},  {100.0f, 16000.0, 6.0, 0.3}, {-100.0f, 80.0, 6.0, 0.4},
    {-100.0f, 16000.0, -6.0, 0.3}, {0.0f, 80.0, 0.0, 0.05},  {0.0f, 16000.0, 0.0, 0.05},
  };
  for (const auto& c : cases)
  {
    DuskrowAudioProcessor p;
    bypassPedalsAndGate(p);
    set(p, "tone", c.tone);
    EXPECT_NEAR(gainDb(p, c.frequency), c.expectedDb, c.tolerance) << c.tone << " at " << c.frequency;
  }
}

TEST_F(Chain, MidPeaksAt850HzAndTightCutsAt600Hz)
{
  {
    DuskrowAudioProcessor p;
    bypassPedalsAndGate(p);
    set(p, "mid", 8.0f);
    EXPECT_NEAR(gainDb(p, 850.0), 8.0, 0.05);
    EXPECT_NEAR(gainDb(p, 60.0), 0.0, 0.3);
  }
  {
    DuskrowAudioProcessor p;
    bypassPedalsAndGate(p);
    set(p, "tight", 0.6f);
    // A Butterworth-like high-pass is 3 dB down at its cut-off.
    EXPECT_NEAR(gainDb(p, 600.0), -3.0, 0.1);
    EXPECT_LT(gainDb(p, 100.0), -28.0);
  }
}

TEST_F(Chain, AClickArrivesTwiceTheIslandLatencyLateInEveryBypassCombination)
{
  const std::pair<double, int> rates[] = {{44100.0, 38}, {48000.0, 0}, {88200.0, 78}, {96000.0, 84}};
  for (const auto& [rate, latency] : rates)
    for (const bool aBypassed : {false, true})
      for (const bool bBypassed : {false, true})
      {
        DuskrowAudioProcessor p;
        set(p, "gateActive", 0.0f);
        set(p, "pedalABypass", aBypassed ? 1.0f : 0.0f);
        set(p, "pedalBBypass", bBypassed ? 1.0f : 0.0f);
        set(p, "pedalAMix", 0.0f);
        p.prepareToPlay(rate, 256);
        ASSERT_EQ(p.getLatencySamples(), latency);
        if (!bBypassed && p.arePedalBModelsLoaded())
          continue; // an active Pedal B outputs only its model's response, not a delayed click
        juce::AudioBuffer<float> block(2, 256);
        juce::MidiBuffer midi;
        int arrival = -1;
        for (int start = 0; start < 1024 && arrival < 0; start += 256)
        {
          block.clear();
          if (start == 0)
          {
            block.setSample(0, 10, 1.0f);
            block.setSample(1, 10, 1.0f);
          }
          p.processBlock(block, midi);
          for (int i = 0; i < 256 && arrival < 0; ++i)
            if (std::abs(block.getSample(0, i)) > 0.5f)
              arrival = start + i;
        }
        EXPECT_EQ(arrival, 10 + latency) << rate << " A bypassed " << aBypassed << " B bypassed " << bBypassed;
      }
}

// An identity model in both pedal slots, so the wet path can be compared with the dry one.
const std::string& identityDocument()
{
  static const std::string text = nlohmann::json{{"version", "0.5.4"},
                                                 {"architecture", "Linear"},
                                                 {"config", {{"receptive_field", 1}, {"bias", false}}},
                                                 {"weights", {1.0}},
                                                 {"sample_rate", 48000}}
                                    .dump();
  return text;
}

// Left output of Pedal A alone, wet (mix 1) or bypassed, for the tone burst.
std::vector<float> renderClick(const double rate, const int block, const bool wet)
{
  DuskrowAudioProcessor p([](int, int& size) {
    size = static_cast<int>(identityDocument().size());
    return identityDocument().data();
  });
  p.parameters.getParameter("gateActive")->setValueNotifyingHost(0.0f);
  p.parameters.getParameter("pedalBBypass")->setValueNotifyingHost(1.0f);
  p.parameters.getParameter("pedalABypass")->setValueNotifyingHost(wet ? 0.0f : 1.0f);
  p.parameters.getParameter("pedalAMix")->setValueNotifyingHost(1.0f);
  p.prepareToPlay(rate, block);
  return hollowgrit::test::renderToneBurst(p, rate, block);
}

TEST_F(Chain, TheWetPathLinesUpWithTheDryPathAtEveryRateAndBlockSize)
{
  // A misaligned wet path is heard as a slapback against the dry one. Low rates once
  // delivered the wet signal a whole block late.
  for (const double rate : {8000.0, 9600.0, 11025.0, 12000.0, 12500.0, 13000.0, 22050.0, 44100.0, 88200.0, 192000.0})
  {
    double offsetOfSingleSamples = 0.0;
    for (const int block : {1, 64, 512, 4096})
    {
      SCOPED_TRACE(std::to_string(rate) + " Hz, blocks of " + std::to_string(block));
      const auto wet = renderClick(rate, block, true);
      const auto dry = renderClick(rate, block, false);
      const auto misfit = [&](const int lag) {
        double error = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < dry.size(); ++i)
        {
          const long j = static_cast<long>(i) - lag;
          const double reference = j >= 0 && j < static_cast<long>(dry.size()) ? dry[static_cast<std::size_t>(j)] : 0.0;
          error += (wet[i] - reference) * (wet[i] - reference);
          energy += static_cast<double>(dry[i]) * dry[i];
        }
        return error / energy;
      };
      // Where each burst's energy sits in time; their difference is the wet path's offset.
      const auto centroid = [](const std::vector<float>& x) {
        double moment = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
          moment += static_cast<double>(i) * x[i] * x[i];
          energy += static_cast<double>(x[i]) * x[i];
        }
        return moment / energy;
      };
      const double offset = centroid(wet) - centroid(dry);
      const int best = static_cast<int>(std::lround(offset));
      const double bestMisfit = misfit(best);
      // The converters' and filters' phase leaves a fraction of a sample (up to 1.2 at
      // 88.2 kHz); the block size changes nothing.
      EXPECT_LE(std::abs(offset), 1.5);
      EXPECT_LT(bestMisfit, 0.05);
      if (block == 1)
        offsetOfSingleSamples = offset;
      EXPECT_NEAR(offset, offsetOfSingleSamples, 1e-9);
    }
  }
}
} // namespace
