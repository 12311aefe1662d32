// Throughput of the embedded-profile WaveNet at 48 kHz, against the machine's peak.
//
//   BM_PeakFma                   one core's multiply-add rate for the instruction set the
//                                fast path uses (independent FMAs in registers)
//   BM_PeakFma512                the same on AVX-512 registers (the LSTM's widest kernels)
//   BM_EmbeddedWaveNet/N         the model as loaded (fast path), blocks of N frames
//   BM_EmbeddedWaveNetBaseline/N the fast path restricted to the portable baseline kernels
//   BM_EmbeddedWaveNetGeneral/N  the straightforward general path
//   BM_PublicWaveNet/C1/C2/N/F   the two-array Tanh layout of published model files with
//                                c1 and c2 channels, as loaded; F 1: fast tanh (as in the
//                                plug-in), F 0: the exact tanh
//   BM_PublicWaveNetBaseline/... the same restricted to the portable baseline kernels
//   BM_PublicWaveNetGeneral/...  the same on the general path
// Counters: multiply_adds (per second, every convolution weight applied per sample),
// samples_per_s, and realtime_factor (seconds of audio per second of compute).

#include <vector>

#include <benchmark/benchmark.h>

#include "embedded_profile.h"
#include "public_layout.h"
#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "nam/kernel_choice.h"
#include "nam/wavenet/planar_layer_stack.h"
#include "run_model.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
using nam::wavenet::detail::KernelChoice;
using nam::wavenet::detail::ScopedFastPathDefault;
using nam::wavenet::detail::ScopedKernelChoice;

// Convolution weights (not biases) of the embedded layout: each is one multiply-add per sample.
double embedded_multiply_adds_per_sample()
{
  const std::vector<int> kernel_sizes = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
  double count = 3.0;        // rechannel 1 -> 3
  for (const int k : kernel_sizes)
    count += 9.0 * k + 3 + 9; // dilated conv, input mixin, layer 1x1
  return count + 3.0 * 16;  // head rechannel
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Ten independent accumulators hide the FMA latency; 8 lanes each.
[[gnu::target("avx2,fma")]] double peak_avx2_fma(const long iterations)
{
  __m256 acc[10];
  for (int i = 0; i < 10; ++i)
    acc[i] = _mm256_set1_ps(0.001f * i);
  const __m256 a = _mm256_set1_ps(0.9999f);
  const __m256 b = _mm256_set1_ps(0.0001f);
  for (long it = 0; it < iterations; ++it)
    for (int i = 0; i < 10; ++i)
      acc[i] = _mm256_fmadd_ps(acc[i], a, b);
  __m256 sum = acc[0];
  for (int i = 1; i < 10; ++i)
    sum = _mm256_add_ps(sum, acc[i]);
  float lanes[8];
  _mm256_storeu_ps(lanes, sum);
  return lanes[0];
}

// The same on AVX-512 registers (16 lanes), for kernels that use them.
[[gnu::target("avx512f")]] double peak_avx512(const long iterations)
{
  __m512 acc[10];
  for (int i = 0; i < 10; ++i)
    acc[i] = _mm512_set1_ps(0.001f * i);
  const __m512 a = _mm512_set1_ps(0.9999f);
  const __m512 b = _mm512_set1_ps(0.0001f);
  for (long it = 0; it < iterations; ++it)
    for (int i = 0; i < 10; ++i)
      acc[i] = _mm512_fmadd_ps(acc[i], a, b);
  __m512 sum = acc[0];
  for (int i = 1; i < 10; ++i)
    sum = _mm512_add_ps(sum, acc[i]);
  float lanes[16];
  _mm512_storeu_ps(lanes, sum);
  return lanes[0];
}
#endif

// The same with baseline SSE2 (no FMA: a multiply and an add per multiply-add).
double peak_sse2(const long iterations)
{
  __m128 acc[10];
  for (int i = 0; i < 10; ++i)
    acc[i] = _mm_set1_ps(0.001f * i);
  const __m128 a = _mm_set1_ps(0.9999f);
  const __m128 b = _mm_set1_ps(0.0001f);
  for (long it = 0; it < iterations; ++it)
    for (int i = 0; i < 10; ++i)
      acc[i] = _mm_add_ps(_mm_mul_ps(acc[i], a), b);
  __m128 sum = acc[0];
  for (int i = 1; i < 10; ++i)
    sum = _mm_add_ps(sum, acc[i]);
  return _mm_cvtss_f32(sum);
}

void BM_PeakFma(benchmark::State& state)
{
  const bool wide = std::string(nam::wavenet::detail::WidestKernelName()) == "avx2+fma";
  constexpr long kIterations = 1 << 16;
  for (auto _ : state)
  {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    benchmark::DoNotOptimize(wide ? peak_avx2_fma(kIterations) : peak_sse2(kIterations));
#else
    benchmark::DoNotOptimize(peak_sse2(kIterations));
#endif
  }
  const double lanes = wide ? 8.0 : 4.0;
  state.counters["multiply_adds"] =
    benchmark::Counter(static_cast<double>(state.iterations()) * kIterations * 10 * lanes, benchmark::Counter::kIsRate);
  state.SetLabel(nam::wavenet::detail::WidestKernelName());
}
BENCHMARK(BM_PeakFma);

void BM_PeakFma512(benchmark::State& state)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (!nam::detail::CpuHasAvx512())
  {
    state.SkipWithError("no AVX-512 on this processor");
    return;
  }
  constexpr long kIterations = 1 << 16;
  for (auto _ : state)
  {
    // Opaque to the compiler, so that the pure call is made every time.
    long iterations = kIterations;
    benchmark::DoNotOptimize(iterations);
    benchmark::DoNotOptimize(peak_avx512(iterations));
  }
  state.counters["multiply_adds"] =
    benchmark::Counter(static_cast<double>(state.iterations()) * kIterations * 10 * 16, benchmark::Counter::kIsRate);
#else
  state.SkipWithError("no AVX-512 on this processor");
#endif
}
BENCHMARK(BM_PeakFma512);

void run_model(benchmark::State& state, nam::DSP& model)
{
  const int block = static_cast<int>(state.range(0));
  run_model_blocks(state, model, block);
  const auto samples = static_cast<double>(state.iterations()) * block;
  state.counters["multiply_adds"] =
    benchmark::Counter(samples * embedded_multiply_adds_per_sample(), benchmark::Counter::kIsRate);
}

std::unique_ptr<nam::DSP> load_embedded()
{
  nam::activations::Activation::enable_fast_tanh();
  return nam::get_dsp(embedded_profile_document(), nam::DspLoadOptions{false});
}

void BM_EmbeddedWaveNet(benchmark::State& state)
{
  auto model = load_embedded();
  run_model(state, *model);
  state.SetLabel(nam::wavenet::detail::WidestKernelName());
}
BENCHMARK(BM_EmbeddedWaveNet)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_EmbeddedWaveNetBaseline(benchmark::State& state)
{
  const ScopedKernelChoice baseline(KernelChoice::Baseline);
  auto model = load_embedded();
  run_model(state, *model);
}
BENCHMARK(BM_EmbeddedWaveNetBaseline)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_EmbeddedWaveNetGeneral(benchmark::State& state)
{
  const ScopedFastPathDefault general(false);
  auto model = load_embedded();
  run_model(state, *model);
}
BENCHMARK(BM_EmbeddedWaveNetGeneral)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

void run_public(benchmark::State& state)
{
  const PublicLayout layout{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  if (state.range(3) != 0)
    nam::activations::Activation::enable_fast_tanh();
  else
    nam::activations::Activation::disable_fast_tanh();
  auto model = nam::get_dsp(layout.document(), nam::DspLoadOptions{false});
  const int block = static_cast<int>(state.range(2));
  run_model_blocks(state, *model, block);
  const auto samples = static_cast<double>(state.iterations()) * block;
  state.counters["multiply_adds"] =
    benchmark::Counter(samples * layout.multiply_adds_per_sample(), benchmark::Counter::kIsRate);
}

void BM_PublicWaveNet(benchmark::State& state)
{
  run_public(state);
  state.SetLabel(nam::wavenet::detail::WidestKernelName());
}
BENCHMARK(BM_PublicWaveNet)
  ->ArgNames({"c1", "c2", "block", "fast_tanh"})
  ->ArgsProduct({{16}, {8}, {64, 512}, {1, 0}})
  ->Args({12, 6, 512, 1})
  ->Args({8, 4, 512, 1})
  ->ArgsProduct({{4}, {2}, {64, 512}, {1, 0}})
  ->Unit(benchmark::kMicrosecond);

void BM_PublicWaveNetBaseline(benchmark::State& state)
{
  const ScopedKernelChoice baseline(KernelChoice::Baseline);
  run_public(state);
}
BENCHMARK(BM_PublicWaveNetBaseline)
  ->ArgNames({"c1", "c2", "block", "fast_tanh"})
  ->Args({16, 8, 512, 1})
  ->Args({4, 2, 512, 1})
  ->Unit(benchmark::kMicrosecond);

void BM_PublicWaveNetGeneral(benchmark::State& state)
{
  const ScopedFastPathDefault general(false);
  run_public(state);
}
BENCHMARK(BM_PublicWaveNetGeneral)
  ->ArgNames({"c1", "c2", "block", "fast_tanh"})
  ->Args({16, 8, 512, 1})
  ->Args({4, 2, 512, 1})
  ->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
