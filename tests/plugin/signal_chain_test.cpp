// The signal chain driven directly, without a processor, parameters or threads.

#include <atomic>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include "ModelBuilder.h"
#include "SignalChain.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Holds per-channel meter values for the chain to report into, starting at -60 dB. levels() passes
// these arrays to SignalChain::Levels, so the test can read them after a run.
struct LevelValues
{
  std::atomic<float> inputPeakDb[2]{-60.0f, -60.0f};
  std::atomic<float> outputPeakDb[2]{-60.0f, -60.0f};
  std::atomic<float> inputRmsDb[2]{-60.0f, -60.0f};
  std::atomic<float> outputRmsDb[2]{-60.0f, -60.0f};
  SignalChain::Levels levels() { return {inputPeakDb, outputPeakDb, inputRmsDb, outputRmsDb}; }
};

// Neutral controls: no gate, no tight, flat EQ, unity gains.
SignalChain::Settings neutral()
{
  // Fields not set here keep the defaults of SignalChain::Settings.
  SignalChain::Settings settings;
  settings.gateOn = false;
  settings.pedalABypassed = true;
  settings.pedalBBypassed = true;
  return settings;
}

float sample(const int channel, const int i)
{
  // A 220 Hz sine at 0.4 on the left and 0.25 on every other channel. The phase comes from the
  // absolute sample index, so it continues across blocks.
  return static_cast<float>((channel == 0 ? 0.4 : 0.25) * std::sin(2.0 * 3.14159265358979 * 220.0 * i / kRate));
}

// Four blocks through a freshly prepared chain; returns the first k channels' outputs.
std::vector<std::vector<float>> run(const SignalChain::Settings& settings, const int k,
                                    const SignalChain::PedalModels& pedalA = {}, LevelValues* levels = nullptr)
{
  // Used when the caller passes no LevelValues.
  LevelValues own;
  SignalChain chain((levels != nullptr ? *levels : own).levels());
  chain.prepare(kRate, kBlock, k, settings);
  // One output beyond the largest k used. Its first sample is set to 1.0 in every block, so the
  // chain has to clear it each time.
  const int outputs = 3;
  std::vector<std::vector<float>> out(static_cast<std::size_t>(k));
  juce::AudioBuffer<float> buffer(outputs, kBlock);
  for (int start = 0; start < 4 * kBlock; start += kBlock)
  {
    buffer.clear();
    for (int ch = 0; ch < k; ++ch)
      for (int i = 0; i < kBlock; ++i)
        buffer.setSample(ch, i, sample(ch, start + i));
    buffer.setSample(outputs - 1, 0, 1.0f);
    // Pedal B gets no models, and the final argument is null.
    chain.process(buffer, k, kBlock, outputs, settings, pedalA, {}, nullptr);
    EXPECT_EQ(buffer.getMagnitude(outputs - 1, 0, kBlock), 0.0f) << "an output beyond the chain's channels is cleared";
    for (int ch = 0; ch < k; ++ch)
      out[static_cast<std::size_t>(ch)].insert(out[static_cast<std::size_t>(ch)].end(), buffer.getReadPointer(ch),
                                               buffer.getReadPointer(ch) + kBlock);
  }
  return out;
}

TEST(SignalChain, StereoChannelsRunAsTwoMonoChainsAndTheMetersReadTheLevelsGiven)
{
  auto settings = neutral();
  settings.tight = 0.2f;
  settings.tone = 40.0f;
  settings.mid = 5.0f;
  settings.gateOn = true;
  LevelValues values;
  const auto stereo = run(settings, 2, {}, &values);
  // The left channel of a stereo run equals a mono run, so the channels do not interact. They
  // still differ from each other because their amplitudes differ.
  EXPECT_EQ(stereo[0], run(settings, 1)[0]);
  EXPECT_NE(stereo[0], stereo[1]);
  // A 0.4 sine peaks at -8 dB, a 0.25 one at -12 dB.
  EXPECT_NEAR(values.inputPeakDb[0].load(), 20.0 * std::log10(0.4), 0.05);
  EXPECT_NEAR(values.inputPeakDb[1].load(), 20.0 * std::log10(0.25), 0.05);
  EXPECT_GT(values.outputRmsDb[0].load(), -60.0f);
}

TEST(SignalChain, PedalAMixesItsModelWithItsDelayedDry)
{
  // A model that halves its input, at 48 kHz: no island, no delay on either path.
  const std::string halving = R"({"version": "0.5.4", "architecture": "Linear", "sample_rate": 48000,
    "config": {"receptive_field": 1, "bias": false}, "weights": [0.5]})";
  const auto dry = run(neutral(), 1)[0];
  const auto atMix = [&](const double mix) {
    // The model is built again for each mix, so every run starts from a fresh model state. The
    // second model slot is left null.
    auto built = model_builder::build({halving, kRate, kBlock});
    EXPECT_TRUE(built.ok()) << built.error;
    auto settings = neutral();
    settings.pedalABypassed = false;
    settings.pedalAMix = mix;
    return run(settings, 1, {built.models[0].get(), nullptr})[0];
  };
  // Mix 0 reproduces the bypassed output exactly.
  EXPECT_EQ(atMix(0.0), dry);
  const auto wet = atMix(1.0);
  const auto half = atMix(0.5);
  double largestWet = 0.0, largestHalf = 0.0;
  for (std::size_t i = 0; i < dry.size(); ++i)
  {
    // The fully wet output should be half the dry signal. The half mix should be the average of
    // dry and wet, which shows the mix is linear.
    largestWet = std::max(largestWet, std::abs(wet[i] - 0.5 * dry[i]));
    largestHalf = std::max(largestHalf, std::abs(half[i] - 0.5 * (dry[i] + wet[i])));
  }
  // Against a 0.4 peak: the filters after the pedals round each signal their own way.
  EXPECT_LT(largestWet, 1e-3);
  EXPECT_LT(largestHalf, 1e-3);
}

} // namespace
