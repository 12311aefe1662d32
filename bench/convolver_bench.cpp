// The cabinet's convolution: a stereo one-second response at 48 kHz, host blocks of 64, for
// partition sizes from 64 to 1024. "core_share" is the share of one core the convolution
// takes in real time (seconds of processing per second of audio).

#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "dsp/PartitionedConvolver.h"

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

std::vector<float> decayingNoise(const int length, const unsigned int seed)
{
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal;
  std::vector<float> v(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i)
    v[static_cast<std::size_t>(i)] = normal(generator) * std::exp(-5.0f * static_cast<float>(i) / length);
  return v;
}

void StereoOneSecondResponse(benchmark::State& state)
{
  const int partition = static_cast<int>(state.range(0));
  const int length = static_cast<int>(kRate);
  PartitionedConvolver left, right;
  const auto irLeft = decayingNoise(length, 1u), irRight = decayingNoise(length, 2u);
  left.prepare(irLeft.data(), length, partition);
  right.prepare(irRight.data(), length, partition);
  auto input = decayingNoise(kBlock, 3u);
  std::vector<float> outLeft(kBlock), outRight(kBlock);
  for (auto _ : state)
  {
    left.process(input.data(), outLeft.data(), kBlock);
    right.process(input.data(), outRight.data(), kBlock);
    benchmark::DoNotOptimize(outLeft.data());
    benchmark::DoNotOptimize(outRight.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  // Seconds of audio per second of processing, inverted: the share of a core.
  state.counters["core_share"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(StereoOneSecondResponse)->RangeMultiplier(2)->Range(64, 1024);
} // namespace

BENCHMARK_MAIN();
