// The whole chain around the pedals: measured responses of the tight and EQ controls, and
// where a click arrives against the reported latency, whatever the pedals' bypass states.

#include <algorithm>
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

// An identity model in every profile slot, so each pedal's wet path is its input passed
// through its island and can be set against its dry path.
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

const char* identityProfile(int, int& size)
{
  size = static_cast<int>(identityDocument().size());
  return identityDocument().data();
}

std::unique_ptr<DuskrowAudioProcessor> identityBoard(const bool aBypassed, const bool bBypassed, const float mix)
{
  auto p = std::make_unique<DuskrowAudioProcessor>(identityProfile);
  for (const auto& [id, value] : {std::pair{"gateActive", 0.0f}, std::pair{"pedalABypass", aBypassed ? 1.0f : 0.0f},
                                  std::pair{"pedalBBypass", bBypassed ? 1.0f : 0.0f}, std::pair{"pedalAMix", mix}})
  {
    auto* parameter = p->parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
  }
  return p;
}

double energy(const std::vector<float>& x)
{
  double sum = 0.0;
  for (const float v : x)
    sum += static_cast<double>(v) * v;
  return sum;
}

// A host rate and the latency the board reports there: two islands' worth.
struct RateCase
{
  double rate;
  int latency;
};

class ChainAtRate : public Chain, public ::testing::WithParamInterface<RateCase>
{
};

INSTANTIATE_TEST_SUITE_P(HostRates, ChainAtRate,
                         ::testing::Values(RateCase{44100.0, 114}, RateCase{48000.0, 0}, RateCase{88200.0, 136},
                                           RateCase{96000.0, 128}, RateCase{192000.0, 328}),
                         [](const ::testing::TestParamInfo<RateCase>& param) {
                           return std::to_string(static_cast<int>(param.param.rate));
                         });

TEST_P(ChainAtRate, EveryBypassCombinationDelaysTheBoardByTheReportedLatency)
{
  // With both pedals out the board is its dry paths: a click comes out exactly the reported
  // latency late, at any mix. With either or both pedals in, at full or half mix, the wet
  // paths must line up with that exactly (to a fiftieth of a sample) and keep the click's
  // level, or the blend combs and the host's compensation is off.
  const auto [rate, latency] = GetParam();
  constexpr int at = 64, length = 2048, block = 256;
  const auto click = hollowgrit::test::gaussianClick(rate, length, at);
  std::vector<float> dry;
  struct Wet
  {
    std::string name;
    double offset, level;
  };
  std::vector<Wet> wets;
  for (const float mix : {1.0f, 0.5f})
    for (const bool aBypassed : {true, false})
      for (const bool bBypassed : {true, false})
      {
        const std::string name = std::string(mix == 1.0f ? "full mix" : "half mix") + (aBypassed ? ", A out" : ", A in")
                                 + (bBypassed ? ", B out" : ", B in");
        SCOPED_TRACE(name);
        const auto p = identityBoard(aBypassed, bBypassed, mix);
        p->prepareToPlay(rate, block);
        ASSERT_TRUE(p->waitForPendingModelLoads(20000));
        ASSERT_TRUE(p->arePedalAModelsLoaded() && p->arePedalBModelsLoaded());
        ASSERT_EQ(p->getLatencySamples(), latency);
        const auto out = hollowgrit::test::renderSignal(*p, click, block);
        if (aBypassed && bBypassed)
        {
          if (dry.empty())
            dry = out;
          EXPECT_EQ(out, dry) << "the mix changes nothing while Pedal A is out";
          // A unit impulse on a fresh board: nothing before the reported latency, the
          // impulse at it (the low cuts take their few thousandths off).
          const auto fresh = identityBoard(true, true, mix);
          fresh->prepareToPlay(rate, block);
          std::vector<float> impulse(static_cast<std::size_t>(length), 0.0f);
          impulse[at] = 1.0f;
          const auto delayed = hollowgrit::test::renderSignal(*fresh, impulse, block);
          EXPECT_TRUE(std::all_of(delayed.begin(), delayed.begin() + at + latency, [](const float x) { return x == 0.0f; }));
          EXPECT_NEAR(delayed[static_cast<std::size_t>(at + latency)], 1.0f, 0.01f);
          continue;
        }
        // At the profiles' own rate the islands stand aside: the identity is the dry signal.
        if (rate == 48000.0)
          EXPECT_EQ(out, dry);
        const double level = energy(out) / energy(dry);
        if (mix == 1.0f)
          EXPECT_NEAR(level, 1.0, 0.01) << "the converters keep the click's level";
        wets.push_back({name, hollowgrit::test::arrivalDelay(dry, out, 64), level});
      }
  ASSERT_EQ(wets.size(), 6u);
  for (const Wet& wet : wets)
  {
    EXPECT_NEAR(wet.offset, 0.0, 0.02) << wet.name;
    EXPECT_NEAR(wet.level, 1.0, 0.01) << wet.name;
  }
}

TEST_P(ChainAtRate, TheReportedLatencyIsWhereAClickArrives)
{
  // Both pedals in at full mix with identity models: the host moves the output back by the
  // reported latency, so the click must arrive exactly that late. The board's 20 Hz DC
  // blocker alone moves the click's peak 0.017 samples earlier at 48 kHz, in proportion to
  // the rate elsewhere.
  const auto [rate, latency] = GetParam();
  constexpr int at = 64, length = 2048, block = 256;
  const auto p = identityBoard(false, false, 1.0f);
  p->prepareToPlay(rate, block);
  ASSERT_TRUE(p->waitForPendingModelLoads(20000));
  ASSERT_EQ(p->getLatencySamples(), latency);
  const auto click = hollowgrit::test::gaussianClick(rate, length, at);
  const double arrival = hollowgrit::test::arrivalDelay(click, hollowgrit::test::renderSignal(*p, click, block), 400);
  EXPECT_NEAR(arrival, latency - 0.017 * rate / 48000.0, 0.02);
}

// Left output of Pedal A alone, wet (mix 1) or bypassed, for the tone burst.
std::vector<float> renderClick(const double rate, const int block, const bool wet)
{
  DuskrowAudioProcessor p(identityProfile);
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
