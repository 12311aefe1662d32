#include "lstm_kernels.h"

#include <cstdint>
#include <cstring>

#include "lstm_gate_math.h"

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
thread_local KernelChoice gKernelChoice = KernelChoice::Widest;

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

template <typename Isa>
[[gnu::always_inline]] inline typename Isa::vec load(const float* p)
{
  typename Isa::vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename Isa>
[[gnu::always_inline]] inline void store(float* p, const typename Isa::vec v)
{
  std::memcpy(p, &v, sizeof v);
}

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

// G chunks of hidden units from chunk q: their four gates' pre-activations accumulate in
// registers over every column, then give the chunks' new cell and hidden states.
template <typename Isa, bool Fast, int G>
[[gnu::always_inline]] inline void step_chunks(const CellStep& s, const int q)
{
  using vec = typename Isa::vec;
  using gates = Gates<Isa, Fast>;
  constexpr int L = Isa::lanes;
  constexpr int kColumn = 4 * L; // one column of one chunk: i, f, g, o
  const long columns = s.n + s.hidden;
  vec acc[G][4];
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
  for (int g = 0; g < G; ++g)
  {
    const int offset = (q + g) * L;
    const vec i = gates::sigmoid_of_half(acc[g][0]);
    const vec f = gates::sigmoid_of_half(acc[g][1]);
    const vec candidate = gates::tanh(acc[g][2]);
    const vec o = gates::sigmoid_of_half(acc[g][3]);
    const vec c = f * load<Isa>(s.c + offset) + candidate * i;
    store<Isa>(s.c + offset, c);
    store<Isa>(s.h_next + offset, gates::tanh(c) * o);
  }
}

template <typename Isa, bool Fast>
[[gnu::always_inline]] inline void step_body(const CellStep& s)
{
  // Two chunks at a time: eight independent accumulators hide the multiply-add latency.
  constexpr int kGroup = 2;
  int q = 0;
  for (; q + kGroup <= s.chunks; q += kGroup)
    step_chunks<Isa, Fast, kGroup>(s, q);
  for (; q < s.chunks; ++q)
    step_chunks<Isa, Fast, 1>(s, q);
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
bool cpu_has_avx2_fma()
{
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
#endif
} // namespace

const LSTMKernels& SelectKernels()
{
  static const LSTMKernels baseline{
    "baseline", Sse2::lanes, step_exact_baseline, step_fast_baseline, project_baseline, evaluate_baseline};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const LSTMKernels wide{"avx2+fma", Avx2::lanes, step_exact_avx2, step_fast_avx2, project_avx2, evaluate_avx2};
  if (gKernelChoice == KernelChoice::Widest && cpu_has_avx2_fma())
    return wide;
#endif
  return baseline;
}

ScopedKernelChoice::ScopedKernelChoice(const KernelChoice choice)
: _previous(gKernelChoice)
{
  gKernelChoice = choice;
}

ScopedKernelChoice::~ScopedKernelChoice()
{
  gKernelChoice = _previous;
}

} // namespace nam::lstm::detail
