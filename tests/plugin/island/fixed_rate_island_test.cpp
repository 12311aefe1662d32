// The fixed-rate island: pass-through at the model's rate; at other rates, tones keep their
// level with nothing else beside them and arrive exactly the reported latency late, at every
// pair of rates from 8 to 384 kHz; block-size independence, and never overfeeding the inner
// model.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "island/FixedRateNamIsland.h"
#include "island/ResamplingNAM.h"
#include "support/counting_allocator.h"

namespace
{
using tallowmere_sound::FixedRateNamIsland;
constexpr double kPi = 3.14159265358979323846;

// A stateful, non-linear stand-in model that records how it is driven.
class ProbeModel : public nam::DSP
{
public:
  ProbeModel()
  : nam::DSP(1, 1, 48000.0)
  {
  }
  void process(double** input, double** output, const int n) override
  {
    calls.push_back(n);
    largest = std::max(largest, n);
    overfed = overfed || n > _max_buffer_size;
    for (int i = 0; i < n; ++i)
    {
      state = 0.9 * state + 0.1 * input[0][i];
      output[0][i] = std::tanh(3.0 * input[0][i]) + state;
    }
  }
  std::vector<int> calls;
  int largest = 0;
  bool overfed = false;
  double state = 0.0;
};

std::vector<double> tone(const int n, const double frequency, const double rate)
{
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    x[static_cast<std::size_t>(i)] = 0.4 * std::sin(2.0 * 3.14159265358979 * frequency * i / rate)
                                     + 0.1 * std::sin(2.0 * 3.14159265358979 * 3.1 * frequency * i / rate);
  return x;
}

std::vector<double> runInBlocks(FixedRateNamIsland& island, nam::DSP& model, std::vector<double> signal,
                                const std::vector<int>& blocks)
{
  std::size_t start = 0;
  for (std::size_t b = 0; start < signal.size(); ++b)
  {
    const int n = std::min(blocks[b % blocks.size()], static_cast<int>(signal.size() - start));
    island.process(model, signal.data() + start, signal.data() + start, n);
    start += static_cast<std::size_t>(n);
  }
  return signal;
}

TEST(FixedRateIsland, AtTheModelRateEqualsTheModelSampleForSample)
{
  for (const double rate : {48000.0, 47999.6, 48000.4})
  {
    FixedRateNamIsland island;
    island.prepare(rate, 256);
    EXPECT_FALSE(island.isActive());
    EXPECT_EQ(island.getLatencySamples(), 0);
    ProbeModel viaIsland, direct;
    viaIsland.SetMaxBufferSize(256);
    direct.SetMaxBufferSize(1000);
    const auto input = tone(1000, 440.0, 48000.0);
    const auto out = runInBlocks(island, viaIsland, input, {1000});
    std::vector<double> expected = input;
    double* p = expected.data();
    direct.process(&p, &p, 1000);
    EXPECT_EQ(out, expected) << rate;
    EXPECT_EQ(viaIsland.largest, 256) << "chunks are cut at the prepared block size";
  }
}

TEST(FixedRateIsland, RateZeroOrBelowIsTreatedAsTheModelRate)
{
  for (const double rate : {0.0, -44100.0, 1.0})
  {
    FixedRateNamIsland island;
    island.prepare(rate, 64);
    EXPECT_FALSE(island.isActive()) << rate;
    EXPECT_EQ(island.getLatencySamples(), 0) << rate;
  }
}

TEST(FixedRateIsland, OneSampleBlockAfterPrepareYieldsOneSample)
{
  FixedRateNamIsland island;
  island.prepare(44100.0, 512);
  ProbeModel model;
  model.SetMaxBufferSize(island.getMaxModelFrames());
  double in = 0.3, out = 123.0;
  island.process(model, &in, &out, 1);
  EXPECT_EQ(out, 0.0) << "nothing arrives before the latency";
  EXPECT_TRUE(model.calls.empty()) << "one sample is not enough queued input for the model yet";
}

TEST(FixedRateIsland, EachHostBlockReachesTheModelAsOneWholeBlock)
{
  // The model runs on every model sample the block's input completes, in one call.
  for (const double rate : {44100.0, 96000.0, 192000.0})
  {
    FixedRateNamIsland island;
    island.prepare(rate, 512);
    ProbeModel model;
    model.SetMaxBufferSize(island.getMaxModelFrames());
    constexpr int blocks = 40;
    runInBlocks(island, model, tone(512 * blocks, 300.0, rate), {512});
    EXPECT_LE(model.calls.size(), static_cast<std::size_t>(blocks)) << rate;
    EXPECT_GE(model.calls.size(), static_cast<std::size_t>(blocks - 1)) << rate;
    long frames = 0;
    for (const int n : model.calls)
      frames += n;
    // Every model sample up to the input's last sample, less the filter's look-ahead.
    const double expected = 512.0 * blocks * 48000.0 / rate;
    EXPECT_LE(frames, expected + 1.0) << rate;
    EXPECT_GE(frames, expected - island.getLatencySamples() * 48000.0 / rate) << rate;
    EXPECT_FALSE(model.overfed) << rate;
  }
}

TEST(FixedRateIsland, ZeroLengthOrNullCallsChangeNothing)
{
  FixedRateNamIsland island;
  island.prepare(44100.0, 512);
  ProbeModel model;
  double sample = 0.25;
  island.process(model, &sample, &sample, 0);
  island.process(model, nullptr, &sample, 8);
  island.process(model, &sample, nullptr, 8);
  EXPECT_TRUE(model.calls.empty());
  EXPECT_EQ(sample, 0.25);
}

TEST(FixedRateIsland, VaryingBlockSizesMatchOneLongCall)
{
  for (const double rate : {44100.0, 96000.0, 48000.0})
  {
    const auto input = tone(6000, 330.0, rate);
    FixedRateNamIsland a, b;
    a.prepare(rate, 512);
    b.prepare(rate, 512);
    ProbeModel ma, mb;
    ma.SetMaxBufferSize(a.getMaxModelFrames());
    mb.SetMaxBufferSize(b.getMaxModelFrames());
    // The island works in chunks of its prepared block, so one long call is 512-chunks.
    const auto whole = runInBlocks(a, ma, input, {6000});
    const auto pieces = runInBlocks(b, mb, input, {512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 368});
    EXPECT_EQ(whole, pieces) << rate;
  }
}

// A tone through an island with an identity model, measured over one settled second
// holding whole cycles: its gain, the energy of everything else against it, and how many
// host samples off the reported latency it arrives.
struct ToneMeasure
{
  double gainDb, everythingElseDb, delayError;
};

ToneMeasure measureTone(const double hostRate, const double modelRate, const double frequency, const int block = 512)
{
  FixedRateNamIsland island;
  island.prepare(hostRate, block, modelRate);
  nam::DSP identity(1, 1, modelRate);
  identity.SetMaxBufferSize(island.getMaxModelFrames());
  constexpr double level = 0.25; // -12 dBFS
  const auto settle = static_cast<int>(hostRate / 4), length = static_cast<int>(hostRate);
  std::vector<double> signal(static_cast<std::size_t>(settle + length));
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = level * std::sin(2.0 * kPi * frequency * static_cast<double>(i) / hostRate);
  const auto out = runInBlocks(island, identity, signal, {block});
  // Least squares against the input's own sine and cosine, delayed by the reported latency.
  const int latency = island.getLatencySamples();
  double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
  for (int i = settle; i < settle + length; ++i)
  {
    const double phase = 2.0 * kPi * frequency * (i - latency) / hostRate;
    const double s = std::sin(phase), c = std::cos(phase), y = out[static_cast<std::size_t>(i)];
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += y * s;
    yc += y * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double residual = 0.0;
  for (int i = settle; i < settle + length; ++i)
  {
    const double phase = 2.0 * kPi * frequency * (i - latency) / hostRate;
    const double e = out[static_cast<std::size_t>(i)] - a * std::sin(phase) - b * std::cos(phase);
    residual += e * e;
  }
  const double amplitude = std::hypot(a, b);
  // y = A sin(phase - d): a lag of d radians is d / (2 pi f) seconds.
  const double lag = -std::atan2(b, a) / (2.0 * kPi * frequency) * hostRate;
  return {20.0 * std::log10(amplitude / level), 10.0 * std::log10(residual / (0.5 * amplitude * amplitude * length)),
          lag};
}

TEST(FixedRateIsland, TonesKeepTheirLevelAloneAndArriveExactlyTheReportedLatencyLate)
{
  // The profiles' 48 kHz at the usual host rates, and a 44.1 kHz capture in a 48 kHz host.
  const std::pair<double, double> pairs[] = {
    {44100.0, 48000.0}, {88200.0, 48000.0}, {96000.0, 48000.0}, {192000.0, 48000.0}, {48000.0, 44100.0}};
  for (const auto& [host, model] : pairs)
    for (const double tone : {1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 20000.0})
    {
      SCOPED_TRACE(std::to_string(tone) + " Hz at " + std::to_string(host) + " Hz, model at " + std::to_string(model));
      const auto m = measureTone(host, model, tone);
      EXPECT_NEAR(m.gainDb, 0.0, 0.1);
      if (tone <= 18000.0)
        EXPECT_LT(m.everythingElseDb, -90.0);
      EXPECT_NEAR(m.delayError, 0.0, 0.02);
    }
}

TEST(FixedRateIsland, EveryPairOfRatesConvertsCleanlyWithItsReportedLatency)
{
  // Whole and odd rates from 8 to 384 kHz both ways, among them ratios whose exact form
  // needs more filter phases than the tables hold (47998 against 48000). A tone at a fifth
  // of the lower rate (at most 15 kHz) keeps its level, stays clean and arrives exactly the
  // reported latency late; one near the top of the band (20 kHz, or 43 % of a lower rate)
  // keeps its level. The latency is the one the processor reports before any model exists.
  const double rates[] = {8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 47998.0, 48000.0, 88200.0, 96000.0,
                          176400.0, 192000.0, 352800.0, 384000.0};
  for (const double model : {8000.0, 44100.0, 48000.0, 96000.0, 384000.0})
    for (const double host : rates)
    {
      if (std::abs(host - model) <= 0.5)
        continue;
      SCOPED_TRACE(std::to_string(host) + " Hz host, model at " + std::to_string(model));
      const double lower = std::min(host, model);
      const auto m = measureTone(host, model, std::round(std::min(0.2 * lower, 15000.0)), 256);
      EXPECT_NEAR(m.gainDb, 0.0, 0.1);
      EXPECT_LT(m.everythingElseDb, -90.0);
      EXPECT_NEAR(m.delayError, 0.0, 0.02);
      EXPECT_NEAR(measureTone(host, model, std::round(std::min(0.43 * lower, 20000.0)), 256).gainDb, 0.0, 0.1);
      FixedRateNamIsland island;
      island.prepare(host, 256, model);
      EXPECT_EQ(island.getLatencySamples(), FixedRateNamIsland::modelLatencySamples(host, model));
    }
}

TEST(FixedRateIsland, TheLatencyIsShortAndAlmostAWholeNumberOfModelSamples)
{
  // Within 1.5 ms; and close to whole model samples too, so a pedal after this one samples
  // the signal at the instants it would at the model's own rate.
  const std::pair<double, double> pairs[] = {
    {44100.0, 48000.0}, {88200.0, 48000.0}, {96000.0, 48000.0}, {192000.0, 48000.0}, {48000.0, 44100.0}};
  for (const auto& [host, model] : pairs)
  {
    SCOPED_TRACE(std::to_string(host) + " Hz host, model at " + std::to_string(model));
    const int latency = FixedRateNamIsland::modelLatencySamples(host, model);
    EXPECT_GT(latency, 0);
    EXPECT_LE(latency / host, 1.5e-3);
    const double inModelSamples = latency * model / host;
    EXPECT_LT(std::abs(inModelSamples - std::round(inModelSamples)), 0.05) << inModelSamples;
  }
}

TEST(FixedRateIsland, NonFiniteInputIsSilencedInsteadOfSmeared)
{
  FixedRateNamIsland island;
  island.prepare(44100.0, 256);
  nam::DSP identity(1, 1, 48000.0);
  identity.SetMaxBufferSize(island.getMaxModelFrames());
  auto signal = tone(44100, 440.0, 44100.0);
  signal[1000] = std::numeric_limits<double>::quiet_NaN();
  signal[3000] = std::numeric_limits<double>::infinity();
  const auto out = runInBlocks(island, identity, signal, {256});
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const double x) { return std::isfinite(x); }));
  EXPECT_EQ(island.takeNonFiniteModelSamples(), 0);
}

TEST(FixedRateIsland, ModelOutputThatIsNotANumberIsCountedAndSilenced)
{
  class Broken : public nam::DSP
  {
  public:
    Broken()
    : nam::DSP(1, 1, 48000.0)
    {
    }
    void process(double** input, double** output, const int n) override
    {
      for (int i = 0; i < n; ++i)
        output[0][i] = input[0][i] > 0.3 ? std::numeric_limits<double>::quiet_NaN() : input[0][i];
    }
  } model;
  FixedRateNamIsland island;
  island.prepare(96000.0, 256);
  model.SetMaxBufferSize(island.getMaxModelFrames());
  auto signal = tone(9600, 100.0, 96000.0);
  const auto out = runInBlocks(island, model, signal, {256});
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const double x) { return std::isfinite(x); }));
  EXPECT_GT(island.takeNonFiniteModelSamples(), 0);
  EXPECT_EQ(island.takeNonFiniteModelSamples(), 0) << "taking the count clears it";
}

TEST(FixedRateIsland, NeverHandsTheModelMoreThanItWasPreparedFor)
{
  // At 22050 Hz with 512-sample blocks the queue can yield 1116 frames against a nominal 1115.
  for (const double rate : {22050.0, 44100.0, 32000.0, 11025.0})
  {
    ResamplingNAM wrapper(std::make_unique<ProbeModel>(), rate);
    wrapper.Reset(rate, 512);
    auto* probe = dynamic_cast<ProbeModel*>(wrapper.model.get());
    auto input = tone(rate > 20000 ? 40000 : 20000, 200.0, rate);
    for (std::size_t start = 0; start + 512 <= input.size(); start += 512)
      wrapper.process(input.data() + start, input.data() + start, 512);
    EXPECT_FALSE(probe->overfed) << rate << ": largest " << probe->largest;
    EXPECT_GE(probe->largest, static_cast<int>(std::ceil(512 * 48000.0 / rate))) << rate;
  }
}

TEST(FixedRateIsland, ProcessingAllocatesNothingAfterPrepare)
{
  for (const double rate : {44100.0, 96000.0, 192000.0, 8000.0, 47998.0, 48000.0})
  {
    FixedRateNamIsland island;
    island.prepare(rate, 512);
    nam::DSP identity(1, 1, 48000.0);
    identity.SetMaxBufferSize(island.getMaxModelFrames());
    auto signal = tone(48000 * 3, 100.0, rate);
    const hollowgrit::test::AllocationCounter counter;
    for (std::size_t start = 0; start + 512 <= signal.size(); start += 512)
      island.process(identity, signal.data() + start, signal.data() + start, 512);
    EXPECT_EQ(counter.heap_allocations(), 0u) << rate;
  }
}

TEST(ResamplingNam, CarriesTheModelsMetadataAndTheHostRate)
{
  auto inner = std::make_unique<ProbeModel>();
  inner->SetLoudness(-17.25);
  inner->SetOutputLevel(12.0);
  ResamplingNAM wrapper(std::move(inner), 44100.0);
  EXPECT_DOUBLE_EQ(wrapper.GetLoudness(), -17.25);
  EXPECT_FALSE(wrapper.HasInputLevel());
  EXPECT_DOUBLE_EQ(wrapper.GetOutputLevel(), 12.0);
  EXPECT_DOUBLE_EQ(wrapper.GetExpectedSampleRate(), 44100.0);
  EXPECT_DOUBLE_EQ(wrapper.getEncapsulatedSampleRate(), 48000.0);
  EXPECT_FALSE(wrapper.model->GetPrewarmOnReset());

  ResamplingNAM empty(nullptr, 0.0);
  EXPECT_DOUBLE_EQ(empty.GetExpectedSampleRate(), 48000.0);
  double sample = 0.5;
  empty.process(&sample, &sample, 1);
  EXPECT_EQ(sample, 0.5);
}
} // namespace
