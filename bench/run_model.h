#pragma once

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "nam/dsp.h"

constexpr double kBenchSampleRate = 48000.0;

// Runs model over a 220 Hz sine in blocks of `block` frames at 48 kHz and reports
// samples_per_s and realtime_factor (seconds of audio per second of compute).
inline void run_model_blocks(benchmark::State& state, nam::DSP& model, const int block)
{
  model.Reset(kBenchSampleRate, block);
  std::vector<double> input(static_cast<std::size_t>(block));
  std::vector<double> output(static_cast<std::size_t>(block));
  for (int t = 0; t < block; ++t)
    input[static_cast<std::size_t>(t)] = 0.3 * std::sin(2.0 * 3.14159265358979 * 220.0 * t / kBenchSampleRate);
  double* in_ptr = input.data();
  double* out_ptr = output.data();
  for (auto _ : state)
  {
    model.process(&in_ptr, &out_ptr, block);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  const auto samples = static_cast<double>(state.iterations()) * block;
  state.counters["samples_per_s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
  state.counters["realtime_factor"] = benchmark::Counter(samples / kBenchSampleRate, benchmark::Counter::kIsRate);
}
