// The fixed-rate island: pass-through at 48 kHz, queue arithmetic and latency at other
// rates, block-size independence, and never overfeeding the inner model.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "island/FixedRateNamIsland.h"
#include "island/ResamplingNAM.h"
#include "support/counting_allocator.h"

namespace
{
using tallowmere_sound::FixedRateNamIsland;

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

TEST(FixedRateIsland, LatencyDependsOnlyOnTheHostRate)
{
  const std::pair<double, int> cases[] = {{22050.0, 11}, {44100.0, 19}, {88200.0, 39}, {96000.0, 42}, {192000.0, 82}};
  for (const auto& [rate, latency] : cases)
  {
    FixedRateNamIsland island;
    island.prepare(rate, 512);
    EXPECT_TRUE(island.isActive());
    EXPECT_EQ(island.getLatencySamples(), latency) << rate;
    EXPECT_EQ(FixedRateNamIsland::modelLatencySamples(rate), latency) << rate;
  }
}

TEST(FixedRateIsland, FirstBlockAt44100FeedsTheModel552SamplesAndProducesOutput)
{
  FixedRateNamIsland island;
  island.prepare(44100.0, 512);
  ProbeModel model;
  model.SetMaxBufferSize(island.getMaxModelFrames());
  std::vector<double> block(512, 0.5);
  island.process(model, block.data(), block.data(), 512);
  ASSERT_EQ(model.calls.size(), 1u);
  EXPECT_EQ(model.calls.front(), 552);
  // Past the primed zeros and the interpolator's start, the model's output comes through.
  EXPECT_GT(std::abs(block[511]), 0.5);
}

TEST(FixedRateIsland, OneSampleBlockAfterPrepareYieldsOneSample)
{
  FixedRateNamIsland island;
  island.prepare(44100.0, 512);
  ProbeModel model;
  model.SetMaxBufferSize(island.getMaxModelFrames());
  double in = 0.3, out = 123.0;
  island.process(model, &in, &out, 1);
  EXPECT_TRUE(std::isfinite(out));
  EXPECT_NE(out, 123.0);
  EXPECT_TRUE(model.calls.empty()) << "one sample is not enough queued input for the model yet";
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

TEST(FixedRateIsland, ResampledSignalKeepsItsLevelAndArrivesOneLatencyLate)
{
  for (const double rate : {44100.0, 88200.0, 96000.0})
  {
    FixedRateNamIsland island;
    island.prepare(rate, 256);
    nam::DSP identity(1, 1, 48000.0);
    identity.SetMaxBufferSize(island.getMaxModelFrames());
    const int n = static_cast<int>(rate / 2);
    const auto input = tone(n, 1000.0, rate);
    const auto output = runInBlocks(island, identity, input, {256});
    // The settled output is the input delayed, within the converters' and filters' small
    // phase and level error. The reported latency is exact below 48 kHz; above it the
    // signal path measures one sample shorter at 1 kHz.
    const auto misfit = [&](const int shift) {
      double error = 0.0, energy = 0.0;
      for (int i = n / 2; i < n; ++i)
      {
        const double e = output[static_cast<std::size_t>(i)] - input[static_cast<std::size_t>(i - shift)];
        error += e * e;
        energy += input[static_cast<std::size_t>(i)] * input[static_cast<std::size_t>(i)];
      }
      return error / energy;
    };
    const int latency = island.getLatencySamples();
    const int measured = rate < 48000.0 ? latency : latency - 1;
    EXPECT_LT(misfit(measured), 1e-3) << rate;
    EXPECT_LT(misfit(measured), misfit(measured - 1)) << rate;
    EXPECT_LT(misfit(measured), misfit(measured + 1)) << rate;
  }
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
  for (const double rate : {44100.0, 96000.0, 48000.0})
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
