// Throughput of the embedded-profile WaveNet at 48 kHz for several block sizes.
// Counters: samples per second, and the real-time factor (seconds of audio per second of compute).

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "embedded_profile.h"
#include "nam/activations.h"
#include "nam/get_dsp.h"

namespace
{
constexpr double kSampleRate = 48000.0;

void BM_EmbeddedWaveNet(benchmark::State& state)
{
  nam::activations::Activation::enable_fast_tanh();
  const int block = static_cast<int>(state.range(0));
  auto model = nam::get_dsp(embedded_profile_document(), nam::DspLoadOptions{false});
  model->Reset(kSampleRate, block);

  std::vector<double> input(static_cast<std::size_t>(block));
  std::vector<double> output(static_cast<std::size_t>(block));
  for (int t = 0; t < block; ++t)
    input[static_cast<std::size_t>(t)] = 0.3 * std::sin(2.0 * 3.14159265358979 * 220.0 * t / kSampleRate);
  double* in_ptr = input.data();
  double* out_ptr = output.data();

  for (auto _ : state)
  {
    model->process(&in_ptr, &out_ptr, block);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  const auto samples = static_cast<double>(state.iterations()) * block;
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["realtime_factor"] = benchmark::Counter(samples / kSampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbeddedWaveNet)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
