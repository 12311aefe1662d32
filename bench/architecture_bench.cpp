// Throughput of the other architectures at 48 kHz (part of nam_bench).
//
//   BM_LinearDirect/R/N  an R-tap impulse response applied directly, blocks of N frames
//   BM_LinearFFT/R/N     the same response as a zero-latency partitioned FFT convolution
//   BM_LSTM/L/H/N        L stacked cells of hidden size H, blocks of N frames (N = 1: one
//                        sample per call), fast tanh, on the widest kernels (as loaded)
//   BM_LSTMAvx2/L/H/N    the same on at most the AVX2/FMA kernels (as on processors
//                        without AVX-512)
//   BM_LSTMBaseline/L/H/N  the same on the portable baseline kernels
//   BM_LSTMExact/L/H/N   the widest kernels with the exact tanh and logistic
// Counters: samples_per_s and realtime_factor (seconds of audio per second of compute); the
// direct Linear path and the LSTM also report multiply_adds (one per tap per sample; one per
// gate or projection weight per sample), to set against BM_PeakFma.

#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "nam/activations.h"
#include "nam/linear.h"
#include "nam/lstm.h"
#include "nam/lstm_kernels.h"
#include "run_model.h"

namespace
{
std::vector<float> random_weights(const std::size_t count, const float scale)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> weights(count);
  for (float& w : weights)
    w = dist(rng);
  return weights;
}

void run_linear(benchmark::State& state, const nam::LinearImplementation implementation)
{
  const int taps = static_cast<int>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  nam::Linear model(1, 1, taps, false, random_weights(static_cast<std::size_t>(taps), 0.01f), kBenchSampleRate,
                    implementation);
  run_model_blocks(state, model, block);
}

void BM_LinearDirect(benchmark::State& state)
{
  run_linear(state, nam::LinearImplementation::Direct);
  const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(state.range(1));
  state.counters["multiply_adds"] =
    benchmark::Counter(samples * static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinearDirect)
  ->ArgsProduct({{2048, 8192}, {64, 512}})
  ->Unit(benchmark::kMicrosecond);

void BM_LinearFFT(benchmark::State& state)
{
  run_linear(state, nam::LinearImplementation::FFT);
}
BENCHMARK(BM_LinearFFT)
  ->ArgsProduct({{2048, 8192}, {64, 512}})
  ->Unit(benchmark::kMicrosecond);

// Cells: 4H x (n + H) weights, 4H biases, the initial h and c; then an H -> 1 projection.
std::size_t lstm_weight_count(const int layers, const int hidden)
{
  std::size_t count = 0;
  for (int l = 0; l < layers; ++l)
  {
    const int n = l == 0 ? 1 : hidden;
    count += static_cast<std::size_t>(4 * hidden * (n + hidden) + 4 * hidden + 2 * hidden);
  }
  return count + static_cast<std::size_t>(hidden) + 1;
}

// Gate weights of every cell and the projection's weights: one multiply-add each per sample.
double lstm_multiply_adds_per_sample(const int layers, const int hidden)
{
  double count = hidden;
  for (int l = 0; l < layers; ++l)
    count += 4.0 * hidden * ((l == 0 ? 1 : hidden) + hidden);
  return count;
}

void run_lstm(benchmark::State& state, const bool fast)
{
  const int layers = static_cast<int>(state.range(0));
  const int hidden = static_cast<int>(state.range(1));
  const int block = static_cast<int>(state.range(2));
  if (fast)
    nam::activations::Activation::enable_fast_tanh();
  else
    nam::activations::Activation::disable_fast_tanh();
  nam::lstm::LSTM model(1, 1, layers, 1, hidden, random_weights(lstm_weight_count(layers, hidden), 0.2f),
                        kBenchSampleRate);
  run_model_blocks(state, model, block);
  nam::activations::Activation::enable_fast_tanh();
  const auto samples = static_cast<double>(state.iterations()) * block;
  state.counters["multiply_adds"] =
    benchmark::Counter(samples * lstm_multiply_adds_per_sample(layers, hidden), benchmark::Counter::kIsRate);
  state.SetLabel(nam::lstm::detail::SelectKernels().name);
}

// The four shapes of the comparison, one sample per call and blocks of 64 and 512.
void lstm_shapes(benchmark::internal::Benchmark* b)
{
  for (const auto& [layers, hidden] : {std::pair{1, 16}, {1, 32}, {2, 16}, {1, 40}})
    for (const int block : {1, 64, 512})
      b->Args({layers, hidden, block});
  b->Unit(benchmark::kMicrosecond);
}

void BM_LSTM(benchmark::State& state)
{
  run_lstm(state, true);
}
BENCHMARK(BM_LSTM)->Apply(lstm_shapes);

void BM_LSTMAvx2(benchmark::State& state)
{
  const nam::lstm::detail::ScopedKernelChoice avx2(nam::lstm::detail::KernelChoice::UpToAvx2);
  run_lstm(state, true);
}
BENCHMARK(BM_LSTMAvx2)->Apply(lstm_shapes);

void BM_LSTMBaseline(benchmark::State& state)
{
  const nam::lstm::detail::ScopedKernelChoice baseline(nam::lstm::detail::KernelChoice::Baseline);
  run_lstm(state, true);
}
BENCHMARK(BM_LSTMBaseline)->Apply(lstm_shapes);

void BM_LSTMExact(benchmark::State& state)
{
  run_lstm(state, false);
}
BENCHMARK(BM_LSTMExact)->Apply(lstm_shapes);
} // namespace
