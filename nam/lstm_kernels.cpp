#include "lstm_kernels.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "kernel_choice.h"
#include "lstm_gate_math.h"
#include "vector_memory.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

// This file is built without fused multiply-adds by contraction (-ffp-contract=off): the fast
// gate functions must round like the scalar fast tanh. The matrix-vector products fuse
// explicitly through Isa::madd, and the kernels' entry points are flattened so that each
// instruction set's madd and splat are inlined into its own entry points, the only callers
// whose target allows them. The helper lambdas are always inlined for the same reason: a
// lambda left out of line has the default target and calls the madd instead.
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
  static constexpr int registers = 16;
  // x - 0 is x for every x (x + 0 is not, for x = -0), so this compiles to a plain broadcast.
  static vec splat(const float x) { return x - vec{}; }
  // The x86-64 baseline has no fused multiply-add.
  static vec madd(const vec a, const vec b, const vec c) { return a * b + c; }
};

#if defined(__x86_64__) && defined(__clang__)
// Clang checks the vector calling convention of every call before it inlines, so a helper with
// a target of its own cannot be called from the templates below, which have none. Its helpers
// carry no target and ask for the contraction instead: inlined into the entry points, whose
// target has FMA, each multiply-add becomes one fused instruction.
template <int Bytes, int Registers>
struct ContractingIsa
{
  using vec = float __attribute__((vector_size(Bytes)));
  using ivec = std::int32_t __attribute__((vector_size(Bytes)));
  static constexpr int lanes = Bytes / static_cast<int>(sizeof(float));
  static constexpr int registers = Registers;
  static vec splat(const float x) { return x - vec{}; }
  static vec madd(const vec a, const vec b, const vec c)
  {
#pragma clang fp contract(fast)
    return a * b + c;
  }
};
using Avx2 = ContractingIsa<32, 16>;
using Avx512 = ContractingIsa<64, 32>;
#elif defined(__x86_64__) && defined(__GNUC__)
struct Avx2
{
  using vec = float __attribute__((vector_size(32)));
  using ivec = std::int32_t __attribute__((vector_size(32)));
  static constexpr int lanes = 8;
  static constexpr int registers = 16;
  [[gnu::target("avx2,fma")]] static vec splat(const float x) { return x - vec{}; }
  [[gnu::target("avx2,fma")]] static vec madd(const vec a, const vec b, const vec c)
  {
    return _mm256_fmadd_ps(a, b, c);
  }
};

struct Avx512
{
  using vec = float __attribute__((vector_size(64)));
  using ivec = std::int32_t __attribute__((vector_size(64)));
  static constexpr int lanes = 16;
  static constexpr int registers = 32;
  // GCC builds a 64-byte vector from x - 0 lane by lane.
  [[gnu::target("avx512f,avx512dq")]] static vec splat(const float x) { return _mm512_set1_ps(x); }
  [[gnu::target("avx512f,avx512dq")]] static vec madd(const vec a, const vec b, const vec c)
  {
    return _mm512_fmadd_ps(a, b, c);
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

// How many partial sums over interleaved columns a group of G chunks keeps: a multiply-add
// waits about 4 cycles for its accumulator and two issue per cycle, so 8 independent chains
// keep both units busy. Small groups split the columns to shorten the chain of dependent
// multiply-adds each step waits for, as far as the registers allow (8 stay for broadcasts,
// weights and sums).
template <typename Isa, int G>
constexpr int partial_sums()
{
  constexpr int by_registers = (Isa::registers - 8) / (4 * G);
  return by_registers < 1 ? 1 : (by_registers > 4 ? 4 : by_registers);
}

// The gate pre-activations of G chunks of hidden units from chunk q, accumulated in
// registers over every column: S partial sums over interleaved columns.
template <typename Isa, int G, int S>
[[gnu::always_inline]] inline void accumulate_chunks(const CellStep& s, const int q,
                                                     typename Isa::vec (&part)[S][G][4])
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
    {
      part[0][g][gate] = load<Isa>(s.bias + (q + g) * kColumn + gate * L);
      for (int p = 1; p < S; ++p)
        part[p][g][gate] = vec{};
    }
  }
  const auto column = [&](const int p, const long j, const float value) __attribute__((always_inline)) {
    const vec v = GateMath<Isa>::splat(value);
    for (int g = 0; g < G; ++g)
      for (int gate = 0; gate < 4; ++gate)
        part[p][g][gate] = Isa::madd(load<Isa>(w[g] + j * kColumn + gate * L), v, part[p][g][gate]);
  };
  // The columns of `count` values from column `first`. The first count % S go to the first
  // partial sums, each index spelled out so that the partial sums stay in registers.
  const auto columns_of = [&](const float* const values, const long count,
                              const long first) __attribute__((always_inline)) {
    long k = count % S;
    if (k > 0)
      column(0, first, values[0]);
    if constexpr (S > 2)
    {
      if (k > 1)
        column(1, first + 1, values[1]);
      if (k > 2)
        column(2, first + 2, values[2]);
    }
    for (; k < count; k += S)
      for (int p = 0; p < S; ++p)
        column(p, first + k + p, values[k + p]);
  };
  columns_of(s.x, s.n, 0);
  columns_of(s.h, s.hidden, s.n);
}

// The partial sums of one gate of chunk g, added in a fixed order.
template <typename Isa, int G, int S>
[[gnu::always_inline]] inline typename Isa::vec sum_of_parts(const typename Isa::vec (&part)[S][G][4], const int g,
                                                             const int gate)
{
  if constexpr (S == 4)
    return (part[0][g][gate] + part[1][g][gate]) + (part[2][g][gate] + part[3][g][gate]);
  else if constexpr (S == 3)
    return (part[0][g][gate] + part[1][g][gate]) + part[2][g][gate];
  else if constexpr (S == 2)
    return part[0][g][gate] + part[1][g][gate];
  else
    return part[0][g][gate];
}

// The new cell and hidden states of chunk q from its gate pre-activations (i, f, g, o).
template <typename Isa, bool Fast>
[[gnu::always_inline]] inline void update_chunk(const CellStep& s, const int q, const typename Isa::vec zi,
                                                const typename Isa::vec zf, const typename Isa::vec zg,
                                                const typename Isa::vec zo)
{
  using vec = typename Isa::vec;
  using gates = Gates<Isa, Fast>;
  constexpr int L = Isa::lanes;
  const vec i = gates::sigmoid_of_half(zi);
  const vec f = gates::sigmoid_of_half(zf);
  const vec candidate = gates::tanh(zg);
  const vec o = gates::sigmoid_of_half(zo);
  const vec c = f * load<Isa>(s.c + q * L) + candidate * i;
  store<Isa>(s.c + q * L, c);
  store<Isa>(s.h_next + q * L, gates::tanh(c) * o);
}

// One group of G chunks from chunk q: the products, then the non-linearities straight from
// the registers.
template <typename Isa, bool Fast, int G>
[[gnu::always_inline]] inline void step_group(const CellStep& s, const int q)
{
  constexpr int S = partial_sums<Isa, G>();
  typename Isa::vec part[S][G][4];
  accumulate_chunks<Isa, G, S>(s, q, part);
  // Unrolled at compile time: a loop over the chunks would keep the partial sums in memory.
  [&]<int... g>(std::integer_sequence<int, g...>) __attribute__((always_inline)) {
    (update_chunk<Isa, Fast>(s, q + g, sum_of_parts<Isa, G, S>(part, g, 0), sum_of_parts<Isa, G, S>(part, g, 1),
                             sum_of_parts<Isa, G, S>(part, g, 2), sum_of_parts<Isa, G, S>(part, g, 3)),
     ...);
  }(std::make_integer_sequence<int, G>{});
}

template <typename Isa, bool Fast>
[[gnu::always_inline]] inline void step_body(const CellStep& s)
{
  // Two or three chunks at a time: eight or twelve accumulators (more as partial sums where
  // the registers allow) hide the multiply-add latency. An odd count starts with three, so
  // only a single chunk runs alone.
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

[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::flatten]] void step_exact_avx512(const CellStep& s)
{
  step_body<Avx512, false>(s);
}
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::flatten]] void step_fast_avx512(const CellStep& s)
{
  step_body<Avx512, true>(s);
}
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::flatten]] void project_avx512(const Projection& p)
{
  project_body<Avx512>(p);
}
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::flatten]] void evaluate_avx512(const GateFunction function,
                                                                                 float* data, const long size)
{
  evaluate_body<Avx512>(function, data, size);
}
#endif
} // namespace

const LSTMKernels& SelectKernels()
{
  static const LSTMKernels baseline{
    "baseline", Sse2::lanes, step_exact_baseline, step_fast_baseline, project_baseline, evaluate_baseline};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const LSTMKernels avx2{"avx2+fma", Avx2::lanes, step_exact_avx2, step_fast_avx2, project_avx2, evaluate_avx2};
  static const LSTMKernels avx512{
    "avx512", Avx512::lanes, step_exact_avx512, step_fast_avx512, project_avx512, evaluate_avx512};
  const KernelChoice choice = nam::detail::CurrentKernelChoice();
  if (choice == KernelChoice::Widest && nam::detail::CpuHasAvx512())
    return avx512;
  if (choice != KernelChoice::Baseline && nam::detail::CpuHasAvx2Fma())
    return avx2;
#endif
  return baseline;
}

} // namespace nam::lstm::detail
