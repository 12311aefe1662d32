// The cabinet stage on its own: a response plays at no latency with the cuts at their ends,
// a new response takes over without a click, the cuts cut, and the stage lets go of the
// responses it no longer reads.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "CabinetStage.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr double kPi = 3.14159265358979323846;

juce::AudioBuffer<float> decayingNoise(const int channels, const int length, const unsigned int seed)
{
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal;
  juce::AudioBuffer<float> response(channels, length);
  for (int ch = 0; ch < channels; ++ch)
    for (int i = 0; i < length; ++i)
      response.setSample(ch, i, 0.3f * normal(generator) * std::exp(-8.0f * static_cast<float>(i) / length));
  return response;
}

// Runs a stereo signal through the stage in blocks; `responseAt(start)` gives each block's response.
template <typename ResponseAt>
std::array<std::vector<float>, 2> run(CabinetStage& stage, const std::array<std::vector<float>, 2>& input,
                                      const CabinetStage::Settings& settings, ResponseAt responseAt)
{
  auto output = input;
  for (std::size_t start = 0; start < input[0].size(); start += kBlock)
  {
    const int n = static_cast<int>(std::min<std::size_t>(kBlock, input[0].size() - start));
    float* channels[2] = {output[0].data() + start, output[1].data() + start};
    stage.process(channels, 2, n, settings, responseAt(start));
  }
  return output;
}

std::array<std::vector<float>, 2> sine(const double hz, const int length)
{
  std::vector<float> s(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * hz * i / kRate));
  return {s, s};
}

double rms(const std::vector<float>& v, const std::size_t from)
{
  double sum = 0.0;
  for (std::size_t i = from; i < v.size(); ++i)
    sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(v.size() - from));
}
} // namespace

TEST(CabinetStage, AnImpulseGivesEachChannelsResponseFromTheFirstSample)
{
  for (const int responseChannels : {1, 2})
  {
    SCOPED_TRACE(testing::Message() << responseChannels << "-channel response");
    const auto ir = decayingNoise(responseChannels, 6000, 4u);
    CabinetResponse response(ir, "TEST");
    CabinetStage stage;
    stage.prepare(kRate, kBlock);
    std::array<std::vector<float>, 2> impulse{std::vector<float>(8000, 0.0f), std::vector<float>(8000, 0.0f)};
    impulse[0][0] = impulse[1][0] = 1.0f;
    const auto out = run(stage, impulse, {true, CabinetStage::lowCutOff, CabinetStage::highCutOff},
                         [&](std::size_t) { return &response; });
    for (int ch = 0; ch < 2; ++ch)
    {
      const float* taps = ir.getReadPointer(std::min(ch, responseChannels - 1));
      double worst = 0.0;
      for (int i = 0; i < 8000; ++i)
        worst = std::max<double>(worst, std::abs(out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)]
                                         - (i < 6000 ? taps[i] : 0.0f)));
      EXPECT_LT(20.0 * std::log10(worst / ir.getMagnitude(0, 6000)), -100.0) << "channel " << ch;
    }
  }
}

TEST(CabinetStage, OffItLeavesTheSamplesAsTheyAreAndLetsGoOfItsResponses)
{
  CabinetResponse response(decayingNoise(1, 2000, 5u), "TEST");
  CabinetStage stage;
  stage.prepare(kRate, kBlock);
  const auto input = sine(440.0, 4000);
  run(stage, input, {true}, [&](std::size_t) { return &response; });
  EXPECT_TRUE(stage.isUsing(&response));
  EXPECT_EQ(run(stage, input, {false}, [&](std::size_t) { return &response; }), input);
  EXPECT_FALSE(stage.isUsing(&response));
}

TEST(CabinetStage, ANewResponseTakesOverWithoutAClickAndTheOldOneIsReleasedAfterTheFade)
{
  // Two cabinets of different level and colour; the swap lands mid-tone.
  CabinetResponse first(decayingNoise(1, 3000, 6u), "FIRST");
  auto louder = decayingNoise(1, 3000, 7u);
  louder.applyGain(3.0f);
  CabinetResponse second(louder, "SECOND");
  CabinetStage stage;
  stage.prepare(kRate, kBlock);
  const int swapAt = 9600;
  const auto input = sine(220.0, 24000);
  const auto out = run(stage, input, {true}, [&](const std::size_t start) {
    return start < static_cast<std::size_t>(swapAt) ? &first : &second;
  });
  // A click is a step far beyond what the tone itself moves between samples after the swap.
  double steadyStep = 0.0, swapStep = 0.0;
  for (std::size_t i = 1; i < out[0].size(); ++i)
  {
    const double step = std::abs(out[0][i] - out[0][i - 1]);
    if (i > static_cast<std::size_t>(swapAt) + 2400)
      steadyStep = std::max(steadyStep, step);
    else if (i >= static_cast<std::size_t>(swapAt))
      swapStep = std::max(swapStep, step);
  }
  EXPECT_LE(swapStep, 1.05 * steadyStep);
  EXPECT_FALSE(stage.isUsing(&first)) << "released once the fade is over";
  EXPECT_TRUE(stage.isUsing(&second));
}

TEST(CabinetStage, TheCutsCutAndAreOutOfThePathAtTheirEnds)
{
  // The tone's level against the stage without cuts: second-order Butterworth slopes,
  // |H|^2 = r^4 / (1 + r^4) with r = f / fc for the low cut and fc / f for the high cut, in
  // the frequencies of the bilinear transform the digital filters come from.
  const auto warped = [](const double hz) { return std::tan(kPi * hz / kRate); };
  const auto butterworthDb = [](const double r) { return 10.0 * std::log10(std::pow(r, 4) / (1.0 + std::pow(r, 4))); };
  struct Case
  {
    double hz;
    float lowCut, highCut;
  };
  for (const auto& c : {Case{50.0, 400.0f, CabinetStage::highCutOff}, Case{10000.0, CabinetStage::lowCutOff, 2000.0f},
                        Case{1000.0, 100.0f, 8000.0f}, Case{3000.0, 250.0f, 6000.0f}})
  {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, cuts " << c.lowCut << " / " << c.highCut);
    juce::AudioBuffer<float> unit(1, 1);
    unit.setSample(0, 0, 1.0f);
    CabinetResponse response(unit, "UNIT");
    CabinetStage plain, cut;
    plain.prepare(kRate, kBlock);
    cut.prepare(kRate, kBlock);
    const auto input = sine(c.hz, 24000);
    const auto through = run(plain, input, {true}, [&](std::size_t) { return &response; });
    const auto filtered = run(cut, input, {true, c.lowCut, c.highCut}, [&](std::size_t) { return &response; });
    EXPECT_EQ(through, input) << "a unit response with the cuts at their ends changes nothing";
    const double expectedDb =
      (c.lowCut > CabinetStage::lowCutOff ? butterworthDb(warped(c.hz) / warped(c.lowCut)) : 0.0)
      + (c.highCut < CabinetStage::highCutOff ? butterworthDb(warped(c.highCut) / warped(c.hz)) : 0.0);
    EXPECT_NEAR(20.0 * std::log10(rms(filtered[0], 12000) / rms(through[0], 12000)), expectedDb, 0.3);
  }
}
