// What the fixed-rate island costs against the embedded profile it carries: the island with
// a model that does nothing (its converters alone) at each host rate, and the default
// profile's model alone at its own 48 kHz; the island also on the AVX2 kernels, for the
// AVX-512 ones' gain. Counters: core_percent (share of one core for one
// channel in real time) and, for the island, profile_percent (its cost as a share of the
// profile's median over its repetitions in the same run, so that one slow spell in the
// profile's runs moves no island's share).

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "island/FixedRateNamIsland.h"
#include "nam/kernel_choice.h"

namespace
{
constexpr double kModelRate = 48000.0;

std::vector<double> riffLike(const int n, const double rate)
{
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    x[static_cast<std::size_t>(i)] = 0.2 * std::sin(2.0 * 3.14159265358979 * 110.0 * i / rate)
                                     + 0.05 * std::sin(2.0 * 3.14159265358979 * 330.0 * i / rate);
  return x;
}

// Seconds of CPU per second of audio over the timed loop.
double coreShare(const benchmark::State& state, const int block, const double rate, const std::clock_t start)
{
  const double cpuSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  const double audioSeconds = static_cast<double>(state.iterations()) * block / rate;
  return audioSeconds > 0.0 ? cpuSeconds / audioSeconds : 0.0;
}

// The profile's shares of a core at 48 kHz for each block size, one per repetition.
std::vector<double> profileShares[2];

int blockIndex(const int block)
{
  return block <= 64 ? 0 : 1;
}

double medianProfileShare(const int block)
{
  auto shares = profileShares[blockIndex(block)];
  if (shares.empty())
    return 0.0;
  const auto middle = shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2);
  std::nth_element(shares.begin(), middle, shares.end());
  return *middle;
}

// A model that hands its input back untouched, costing nothing.
class PassThrough : public nam::DSP
{
public:
  PassThrough()
  : nam::DSP(1, 1, kModelRate)
  {
  }
  void process(double**, double**, int) override {}
};

void BM_ProfileAlone(benchmark::State& state)
{
  const int block = static_cast<int>(state.range(0));
  const DuskrowAudioProcessor processor;
  const auto wrapped = processor.loadProfileByIndex(16, kModelRate, block);
  if (!wrapped || !wrapped->model)
  {
    state.SkipWithError("the default profile is not embedded yet");
    return;
  }
  auto& model = *wrapped->model;
  auto input = riffLike(block, kModelRate);
  std::vector<double> output(input.size());
  double* in = input.data();
  double* out = output.data();
  const std::clock_t start = std::clock();
  for (auto _ : state)
  {
    model.process(&in, &out, block);
    benchmark::DoNotOptimize(out);
  }
  const double share = coreShare(state, block, kModelRate, start);
  profileShares[blockIndex(block)].push_back(share);
  state.counters["core_percent"] = 100.0 * share;
}

// The island on the kernels a choice allows (the widest the processor runs, or at most AVX2).
void runIsland(benchmark::State& state, const nam::detail::KernelChoice choice)
{
  const double rate = static_cast<double>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  tallowmere_sound::FixedRateNamIsland island;
  {
    const nam::detail::ScopedKernelChoice scoped(choice);
    island.prepare(rate, block, kModelRate);
  }
  PassThrough model;
  model.SetMaxBufferSize(std::max(block, island.getMaxModelFrames()));
  const auto source = riffLike(block, rate);
  std::vector<double> io(source.size());
  const std::clock_t start = std::clock();
  for (auto _ : state)
  {
    std::copy(source.begin(), source.end(), io.begin());
    island.process(model, io.data(), io.data(), block);
    benchmark::DoNotOptimize(io.data());
  }
  const double share = coreShare(state, block, rate, start);
  state.counters["core_percent"] = 100.0 * share;
  const double profile = medianProfileShare(block);
  if (profile > 0.0)
    state.counters["profile_percent"] = 100.0 * share / profile;
}

void BM_Island(benchmark::State& state)
{
  runIsland(state, nam::detail::KernelChoice::Widest);
}

void BM_IslandUpToAvx2(benchmark::State& state)
{
  runIsland(state, nam::detail::KernelChoice::UpToAvx2);
}

BENCHMARK(BM_ProfileAlone)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Island)
  ->ArgsProduct({{44100, 88200, 96000, 192000}, {64, 512}})
  ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IslandUpToAvx2)
  ->ArgsProduct({{44100, 88200, 96000, 192000}, {64, 512}})
  ->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
  const juce::ScopedJuceInitialiser_GUI juce;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
