#include "lstm_kernels.h"

#include <cstdint>
#include <cstring>

#include "kernel_choice.h"
#include "lstm_gate_math.h"
#include "vector_memory.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

// This file is built without fused multiply-adds by contraction (-ffp-contract=off): the fast
// gate functions must round like the scalar fast tanh. The matrix-vector products fuse
// explicitly through Isa::madd, and the kernels' entry points are flattened so that the AVX2
// madd is inlined into the AVX2 entry points, the only callers whose target allows it.
namespace nam::lstm::detail
{
namespace
{
using nam::detail::load;
using nam::detail::store;


struct Sse2
{
  using vec = float __attribute__((vector_size(16)));
  using ivec = std::int32_t __attribute__((vector_size(16)));
  static constexpr int lanes = 4;
  // The x86-64 baseline has no fused multiply-add.
  static vec madd(const vec a, const vec b, const vec c) { return a * b + c; }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
struct Avx2
{
  using vec = float __attribute__((vector_size(32)));
  using ivec = std::int32_t __attribute__((vector_size(32)));
  static constexpr int lanes = 8;
  [[gnu::target("avx2,fma")]] static vec madd(const vec a, const vec b, const vec c)
  {
    return _mm256_fmadd_ps(a, b, c);
  }
};
#endif

template <typename Isa, bool Fast>
struct Gates
{
  using vec = typename Isa::vec;
  [[gnu::always_inline]] static vec sigmoid_of_half(const vec half_z)
  {
    if constexpr (Fast)
      return GateMath<Isa>::fast_sigmoid_of_half(half_z);
    else
      return GateMath<Isa>::exact_sigmoid_of_half(half_z);
  }
  [[gnu::always_inline]] static vec tanh(const vec z)
  {
    if constexpr (Fast)
      return GateMath<Isa>::fast_tanh(z);
    else
      return GateMath<Isa>::exact_tanh(z);
  }
};

// The gate pre-activations of G chunks of hidden units from chunk q, accumulated in
// registers over every column.
template <typename Isa, int G>
[[gnu::always_inline]] inline void accumulate_chunks(const CellStep& s, const int q,
                                                     typename Isa::vec (&acc)[G][4])
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  constexpr int kColumn = 4 * L; // one column of one chunk: i, f, g, o
  const long columns = s.n + s.hidden;
  const float* w[G];
  for (int g = 0; g < G; ++g)
  {
    w[g] = s.weights + (q + g) * columns * kColumn;
    for (int gate = 0; gate < 4; ++gate)
      acc[g][gate] = load<Isa>(s.bias + (q + g) * kColumn + gate * L);
  }
  for (long j = 0; j < columns; ++j)
  {
    const vec v = GateMath<Isa>::splat(s.xh[j]);
    for (int g = 0; g < G; ++g)
      for (int gate = 0; gate < 4; ++gate)
        acc[g][gate] = Isa::madd(load<Isa>(w[g] + j * kColumn + gate * L), v, acc[g][gate]);
  }
}

// The new cell and hidden states of chunk q from its gate pre-activations z (i, f, g, o).
template <typename Isa, bool Fast>
[[gnu::always_inline]] inline void update_chunk(const CellStep& s, const int q, const typename Isa::vec (&z)[4])
{
  using vec = typename Isa::vec;
  using gates = Gates<Isa, Fast>;
  constexpr int L = Isa::lanes;
  const vec i = gates::sigmoid_of_half(z[0]);
  const vec f = gates::sigmoid_of_half(z[1]);
  const vec candidate = gates::tanh(z[2]);
  const vec o = gates::sigmoid_of_half(z[3]);
  const vec c = f * load<Isa>(s.c + q * L) + candidate * i;
  store<Isa>(s.c + q * L, c);
  store<Isa>(s.h_next + q * L, gates::tanh(c) * o);
}

// One group of G chunks from chunk q: the products, then the non-linearities straight from
// the registers.
template <typename Isa, bool Fast, int G>
[[gnu::always_inline]] inline void step_group(const CellStep& s, const int q)
{
  typename Isa::vec acc[G][4];
  accumulate_chunks<Isa, G>(s, q, acc);
  for (int g = 0; g < G; ++g)
    update_chunk<Isa, Fast>(s, q + g, acc[g]);
}

template <typename Isa, bool Fast>
[[gnu::always_inline]] inline void step_body(const CellStep& s)
{
  // Two or three chunks at a time: eight or twelve independent accumulators hide the
  // multiply-add latency. An odd count starts with three, so only a single chunk runs alone.
  int q = 0;
  if (s.chunks % 2 == 1 && s.chunks > 1)
  {
    step_group<Isa, Fast, 3>(s, 0);
    q = 3;
  }
  for (; q + 2 <= s.chunks; q += 2)
    step_group<Isa, Fast, 2>(s, q);
  if (q < s.chunks)
    step_group<Isa, Fast, 1>(s, q);
}

template <typename Isa>
[[gnu::always_inline]] inline void project_body(const Projection& p)
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  for (int o = 0; o < p.outputs; ++o)
  {
    const float* row = p.weights + static_cast<long>(o) * p.padded;
    vec acc{};
    for (int k = 0; k < p.padded; k += L)
      acc = Isa::madd(load<Isa>(row + k), load<Isa>(p.h + k), acc);
    float lanes[L];
    store<Isa>(lanes, acc);
    float sum = p.bias[o];
    for (const float lane : lanes)
      sum += lane;
    p.out[o] = sum;
  }
}

template <typename Isa, typename F>
[[gnu::always_inline]] inline void apply_in_registers(float* data, const long size, F&& f)
{
  constexpr int L = Isa::lanes;
  long i = 0;
  for (; i + L <= size; i += L)
    store<Isa>(data + i, f(load<Isa>(data + i)));
  if (i == size)
    return;
  float tail[L] = {};
  const auto rest = static_cast<std::size_t>(size - i) * sizeof(float);
  std::memcpy(tail, data + i, rest);
  store<Isa>(tail, f(load<Isa>(tail)));
  std::memcpy(data + i, tail, rest);
}

template <typename Isa>
[[gnu::always_inline]] inline void evaluate_body(const GateFunction function, float* data, const long size)
{
  using math = GateMath<Isa>;
  using vec = typename Isa::vec;
  switch (function)
  {
    case GateFunction::FastTanh: apply_in_registers<Isa>(data, size, [](vec x) { return math::fast_tanh(x); }); break;
    case GateFunction::FastSigmoid:
      apply_in_registers<Isa>(data, size, [](vec x) { return math::fast_sigmoid_of_half(0.5f * x); });
      break;
    case GateFunction::ExactTanh: apply_in_registers<Isa>(data, size, [](vec x) { return math::exact_tanh(x); }); break;
    case GateFunction::ExactSigmoid:
      apply_in_registers<Isa>(data, size, [](vec x) { return math::exact_sigmoid_of_half(0.5f * x); });
      break;
  }
}

[[gnu::flatten]] void step_exact_baseline(const CellStep& s)
{
  step_body<Sse2, false>(s);
}
[[gnu::flatten]] void step_fast_baseline(const CellStep& s)
{
  step_body<Sse2, true>(s);
}
[[gnu::flatten]] void project_baseline(const Projection& p)
{
  project_body<Sse2>(p);
}
[[gnu::flatten]] void evaluate_baseline(const GateFunction function, float* data, const long size)
{
  evaluate_body<Sse2>(function, data, size);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2,fma"), gnu::flatten]] void step_exact_avx2(const CellStep& s)
{
  step_body<Avx2, false>(s);
}
[[gnu::target("avx2,fma"), gnu::flatten]] void step_fast_avx2(const CellStep& s)
{
  step_body<Avx2, true>(s);
}
[[gnu::target("avx2,fma"), gnu::flatten]] void project_avx2(const Projection& p)
{
  project_body<Avx2>(p);
}
[[gnu::target("avx2,fma"), gnu::flatten]] void evaluate_avx2(const GateFunction function, float* data,
                                                               const long size)
{
  evaluate_body<Avx2>(function, data, size);
}
#endif
} // namespace

const LSTMKernels& SelectKernels()
{
  static const LSTMKernels baseline{
    "baseline", Sse2::lanes, step_exact_baseline, step_fast_baseline, project_baseline, evaluate_baseline};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const LSTMKernels wide{"avx2+fma", Avx2::lanes, step_exact_avx2, step_fast_avx2, project_avx2, evaluate_avx2};
  if (nam::detail::CurrentKernelChoice() == KernelChoice::Widest && nam::detail::CpuHasAvx2Fma())
    return wide;
#endif
  return baseline;
}

} // namespace nam::lstm::detail
