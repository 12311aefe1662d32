#include "PolyphaseResampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "FloorDivision.h"
#include "SampleConversion.h"

namespace tallowmere_sound
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kShortestReach = 8.0;
// Kaiser's estimates: a window of (A - 7.95) / (2.285 * 2 pi * transition) samples reaches
// A dB, with beta = 0.1102 (A - 8.7) above 50 dB.
constexpr double kKaiserOffsetDb = 7.95;
constexpr double kKaiserSlope = 2.285;
constexpr double kBetaSlope = 0.1102;
constexpr double kBetaOffsetDb = 8.7;

// The zeroth-order modified Bessel function of the first kind, from its power series.
double besselI0(const double x)
{
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
  {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

// GCC's and clang's generic vectors: one AVX2 register, or two SSE2 ones on the baseline.
using Vec8 = float __attribute__((vector_size(32)));
using Vec4 = float __attribute__((vector_size(16)));
constexpr int kLanes = 8;

[[gnu::always_inline]] inline Vec8 load8(const float* p)
{
  Vec8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline Vec4 halvesAdded(const Vec8 v)
{
  return __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
}

// (a0 + a1, a2 + a3, b0 + b1, b2 + b3)
[[gnu::always_inline]] inline Vec4 pairsAdded(const Vec4 a, const Vec4 b)
{
  return __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

// Where the next output reads: its oldest input in the history, and its phase.
struct Cursor
{
  std::int64_t offset, phase;
};

[[gnu::always_inline]] inline void step(Cursor& at, const std::int64_t whole, const std::int64_t part,
                                      const std::int64_t den)
{
  at.offset += whole;
  at.phase += part;
  if (at.phase >= den)
  {
    at.phase -= den;
    ++at.offset;
  }
}

// Four outputs at a time, each with its own accumulator so their sums overlap; the four
// totals are added across in one go. Rows are whole vectors of taps.
[[gnu::always_inline]] inline Cursor pullLoop(const float* table, const int stride, const int tapCount,
                                              const float* history, Cursor at,
                                              const std::int64_t whole, const std::int64_t part,
                                              const std::int64_t den, float* out, const int count)
{
  // A whole step (a decimation by an integer) uses one row for every output, and an
  // interpolation by two or more often reads one stretch of input for two or four outputs:
  // either is then loaded once for all of them.
  const bool onePhase = part == 0;
  int o = 0;
  for (; o + 4 <= count; o += 4)
  {
    const float* taps[4];
    const float* x[4];
    for (int b = 0; b < 4; ++b)
    {
      taps[b] = table + at.phase * stride;
      x[b] = history + at.offset;
      step(at, whole, part, den);
    }
    Vec8 a0{}, a1{}, a2{}, a3{};
    if (onePhase)
      for (int k = 0; k < tapCount; k += kLanes)
      {
        const Vec8 t = load8(taps[0] + k);
        a0 += t * load8(x[0] + k);
        a1 += t * load8(x[1] + k);
        a2 += t * load8(x[2] + k);
        a3 += t * load8(x[3] + k);
      }
    else if (x[0] == x[3])
      // Four phases of one position, as an interpolation by four or more has them.
      for (int k = 0; k < tapCount; k += kLanes)
      {
        const Vec8 v = load8(x[0] + k);
        a0 += load8(taps[0] + k) * v;
        a1 += load8(taps[1] + k) * v;
        a2 += load8(taps[2] + k) * v;
        a3 += load8(taps[3] + k) * v;
      }
    else if (x[0] == x[1] && x[2] == x[3])
      // Two phases each of two positions: an interpolation by two.
      for (int k = 0; k < tapCount; k += kLanes)
      {
        const Vec8 v = load8(x[0] + k), w = load8(x[2] + k);
        a0 += load8(taps[0] + k) * v;
        a1 += load8(taps[1] + k) * v;
        a2 += load8(taps[2] + k) * w;
        a3 += load8(taps[3] + k) * w;
      }
    else
      for (int k = 0; k < tapCount; k += kLanes)
      {
        a0 += load8(taps[0] + k) * load8(x[0] + k);
        a1 += load8(taps[1] + k) * load8(x[1] + k);
        a2 += load8(taps[2] + k) * load8(x[2] + k);
        a3 += load8(taps[3] + k) * load8(x[3] + k);
      }
    const Vec4 sums = pairsAdded(pairsAdded(halvesAdded(a0), halvesAdded(a1)),
                                 pairsAdded(halvesAdded(a2), halvesAdded(a3)));
    std::memcpy(out + o, &sums, sizeof sums);
  }
  for (; o < count; ++o)
  {
    const float* taps = table + at.phase * stride;
    const float* x = history + at.offset;
    Vec8 a{};
    for (int k = 0; k < tapCount; k += kLanes)
      a += load8(taps + k) * load8(x + k);
    const Vec4 h = halvesAdded(a);
    out[o] = (h[0] + h[1]) + (h[2] + h[3]);
    step(at, whole, part, den);
  }
  return at;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight floats in the low half of a register, zeros above.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 half(const float* p)
{
  return _mm512_zextps256_ps512(_mm256_loadu_ps(p));
}

// The low halves of x and y plus their high halves: eight partial sums of each.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 pairs(const __m512 x, const __m512 y)
{
  return _mm512_add_ps(_mm512_shuffle_f32x4(x, y, 0x44), _mm512_shuffle_f32x4(x, y, 0xEE));
}

// The totals of eight accumulators, in order.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256 totals(const __m512 (&a)[8])
{
  const __m512 s01 = pairs(a[0], a[1]), s23 = pairs(a[2], a[3]), s45 = pairs(a[4], a[5]), s67 = pairs(a[6], a[7]);
  // Quarter j of q holds four partial sums of a[j], of r those of a[j + 4].
  const __m512 q = _mm512_add_ps(_mm512_shuffle_f32x4(s01, s23, 0x88), _mm512_shuffle_f32x4(s01, s23, 0xDD));
  const __m512 r = _mm512_add_ps(_mm512_shuffle_f32x4(s45, s67, 0x88), _mm512_shuffle_f32x4(s45, s67, 0xDD));
  const __m512 t = _mm512_add_ps(_mm512_shuffle_ps(q, r, 0x88), _mm512_shuffle_ps(q, r, 0xDD));
  const __m512 u = _mm512_add_ps(t, _mm512_permute_ps(t, 0xB1));
  return _mm512_castps512_ps256(
    _mm512_permutexvar_ps(_mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 14, 10, 6, 2, 12, 8, 4, 0), u));
}

// Eight outputs' sums, each with its own row; each run of Share outputs reads one stretch of
// input.
template <int Chunks, bool HalfChunk, int Share>
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline void
accumulate(__m512 (&a)[8], const float* const (&taps)[8], const float* const (&x)[8], const int chunks)
{
#pragma GCC unroll 8
  for (int k = 0; k < chunks; ++k)
    for (int b = 0; b < 8; b += Share)
    {
      const __m512 v = _mm512_loadu_ps(x[b] + 16 * k);
      for (int s = b; s < b + Share; ++s)
        a[s] = _mm512_fmadd_ps(_mm512_load_ps(taps[s] + 16 * k), v, a[s]);
    }
  if (HalfChunk)
    for (int b = 0; b < 8; b += Share)
    {
      const __m512 v = half(x[b] + 16 * chunks);
      for (int s = b; s < b + Share; ++s)
        a[s] = _mm512_fmadd_ps(half(taps[s] + 16 * chunks), v, a[s]);
    }
}

// As pullLoop, eight outputs at a time with sixteen taps a register and a row's last eight
// taps, if it has them, in half of one. Chunks is the row's length in whole registers, fixed
// for the lengths the plans make so that the loops unroll (0: any length, taken from
// tapCount).
template <int Chunks, bool HalfChunk>
[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::always_inline]] inline Cursor
pullAvx512Rows(const float* table, const int stride, const int tapCount, const float* history, Cursor at,
               const std::int64_t whole, const std::int64_t part, const std::int64_t den, float* out, const int count)
{
  constexpr int kGroup = 8;
  const int chunks = Chunks > 0 ? Chunks : tapCount / 16;
  const bool onePhase = part == 0;
  int o = 0;
  for (; o + kGroup <= count; o += kGroup)
  {
    const float* taps[kGroup];
    const float* x[kGroup];
    for (int b = 0; b < kGroup; ++b)
    {
      taps[b] = table + at.phase * stride;
      x[b] = history + at.offset;
      step(at, whole, part, den);
    }
    __m512 a[kGroup];
    for (auto& acc : a)
      acc = _mm512_setzero_ps();
    if (onePhase)
    {
#pragma GCC unroll 8
      for (int k = 0; k < chunks; ++k)
      {
        const __m512 t = _mm512_load_ps(taps[0] + 16 * k);
        for (int b = 0; b < kGroup; ++b)
          a[b] = _mm512_fmadd_ps(t, _mm512_loadu_ps(x[b] + 16 * k), a[b]);
      }
      if (HalfChunk)
      {
        const __m512 t = half(taps[0] + 16 * chunks);
        for (int b = 0; b < kGroup; ++b)
          a[b] = _mm512_fmadd_ps(t, half(x[b] + 16 * chunks), a[b]);
      }
    }
    // Two or four phases at one position (an interpolation) load their stretch of input once.
    else if (x[0] == x[3] && x[4] == x[7])
      accumulate<Chunks, HalfChunk, 4>(a, taps, x, chunks);
    else if (x[0] == x[1] && x[2] == x[3] && x[4] == x[5] && x[6] == x[7])
      accumulate<Chunks, HalfChunk, 2>(a, taps, x, chunks);
    else
      accumulate<Chunks, HalfChunk, 1>(a, taps, x, chunks);
    _mm256_storeu_ps(out + o, totals(a));
  }
  for (; o < count; ++o)
  {
    const float* taps = table + at.phase * stride;
    const float* x = history + at.offset;
    __m512 a[kGroup] = {};
    for (int k = 0; k < chunks; ++k)
      a[0] = _mm512_fmadd_ps(_mm512_load_ps(taps + 16 * k), _mm512_loadu_ps(x + 16 * k), a[0]);
    if (HalfChunk)
      a[0] = _mm512_fmadd_ps(half(taps + 16 * chunks), half(x + 16 * chunks), a[0]);
    out[o] = _mm256_cvtss_f32(totals(a));
    step(at, whole, part, den);
  }
  return at;
}

[[gnu::target("avx512f,avx512dq,avx2,fma"), gnu::noinline]] Cursor pullRows(const float* table, const int stride, const int tapCount,
                                                              const float* history, const Cursor at,
                                                              const std::int64_t whole, const std::int64_t part,
                                                              const std::int64_t den, float* out, const int count)
{
  // The lengths the plans make at the usual rates; the rest take the general loop.
  switch (tapCount)
  {
  case 32:
    return pullAvx512Rows<2, false>(table, stride, tapCount, history, at, whole, part, den, out, count);
  case 48:
    return pullAvx512Rows<3, false>(table, stride, tapCount, history, at, whole, part, den, out, count);
  case 56:
    return pullAvx512Rows<3, true>(table, stride, tapCount, history, at, whole, part, den, out, count);
  case 64:
    return pullAvx512Rows<4, false>(table, stride, tapCount, history, at, whole, part, den, out, count);
  case 112:
    return pullAvx512Rows<7, false>(table, stride, tapCount, history, at, whole, part, den, out, count);
  default:
    return tapCount % 16 == 0
             ? pullAvx512Rows<0, false>(table, stride, tapCount, history, at, whole, part, den, out, count)
             : pullAvx512Rows<0, true>(table, stride, tapCount, history, at, whole, part, den, out, count);
  }
}

#endif

// The vectors the stream kernels below are written in: GCC's and clang's generic vectors of
// eight floats (two SSE2 registers on x86-64, NEON elsewhere, one AVX2 register) or sixteen
// (one AVX-512 register), compiled for each kernel's instructions where the kernel's wrapper
// inlines them, multiply-adds fused where the instructions have them. No vector passes by
// value through a call, which clang refuses outside the instructions' target.
using Vec16 = float __attribute__((vector_size(64)));

// a[k] to out[2 k], b[k] to out[2 k + 1]; n a multiple of 16.
void interleavePortable(const float* a, const float* b, float* out, const int n)
{
  for (int k = 0; k < n; ++k)
  {
    out[2 * k] = a[k];
    out[2 * k + 1] = b[k];
  }
}

struct PortableVectors
{
  using V = Vec8;
  static constexpr auto interleave = interleavePortable;
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void interleaveAvx2(const float* a, const float* b, float* out, const int n)
{
  for (int k = 0; k < n; k += 8)
  {
    const __m256 x = _mm256_loadu_ps(a + k), y = _mm256_loadu_ps(b + k);
    // Pairs from the low and high halves of each lane, then the lanes put in order.
    const __m256 low = _mm256_unpacklo_ps(x, y), high = _mm256_unpackhi_ps(x, y);
    _mm256_storeu_ps(out + 2 * k, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(out + 2 * k + 8, _mm256_permute2f128_ps(low, high, 0x31));
  }
}

[[gnu::target("avx512f")]] void interleaveAvx512(const float* a, const float* b, float* out, const int n)
{
  const __m512i low = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  const __m512i high = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
  for (int k = 0; k < n; k += 16)
  {
    const __m512 x = _mm512_loadu_ps(a + k), y = _mm512_loadu_ps(b + k);
    _mm512_storeu_ps(out + 2 * k, _mm512_permutex2var_ps(x, low, y));
    _mm512_storeu_ps(out + 2 * k + 16, _mm512_permutex2var_ps(x, high, y));
  }
}

struct Avx2Vectors
{
  using V = Vec8;
  static constexpr auto interleave = interleaveAvx2;
};

struct Avx512Vectors
{
  using V = Vec16;
  static constexpr auto interleave = interleaveAvx512;
};
#endif

// Floats in the widest vector a kernel loads.
constexpr int kWidestVector = 16;

// The largest whole interpolation factor computed phase by phase.
constexpr int kMostStreamedPhases = 8;

// A step of one on one row (a filter, as HalfBandDecimator's side stream has it, or a phase
// of a whole interpolation): a register's worth of successive outputs read as many
// successive inputs for each tap, so a register holds outputs rather than taps and no sums
// across registers are left. Two registers of outputs at a time keep four sums in flight.
// Rows have an even length.
template <typename V, std::size_t Registers>
[[gnu::always_inline]] inline void streamRegisters(const float* row, const int tapCount, const float* in, float* out)
{
  constexpr std::size_t w = sizeof(V) / sizeof(float);
  // Even taps' sums and odd taps' sums apart, so that two chains run at once per register.
  V even[Registers] = {}, odd[Registers] = {};
  for (int t = 0; t < tapCount; t += 2)
    for (std::size_t r = 0; r < Registers; ++r)
    {
      V x, y;
      std::memcpy(&x, in + t + r * w, sizeof x);
      std::memcpy(&y, in + t + 1 + r * w, sizeof y);
      even[r] += row[t] * x;
      odd[r] += row[t + 1] * y;
    }
  for (std::size_t r = 0; r < Registers; ++r)
  {
    const V sum = even[r] + odd[r];
    std::memcpy(out + r * w, &sum, sizeof sum);
  }
}

template <typename Ops>
[[gnu::always_inline]] inline void pullStream(const float* row, const int tapCount, const float* x, float* out,
                                              const int count)
{
  using V = typename Ops::V;
  constexpr int w = sizeof(V) / sizeof(float);
  int o = 0;
  for (; o + 4 * w <= count; o += 4 * w)
    streamRegisters<V, 4>(row, tapCount, x + o, out + o);
  for (; o + 2 * w <= count; o += 2 * w)
    streamRegisters<V, 2>(row, tapCount, x + o, out + o);
  for (; o + w <= count; o += w)
    streamRegisters<V, 1>(row, tapCount, x + o, out + o);
  if (o < count)
  {
    // The last few as a whole register's worth, so that each is the same number as when a
    // pull reaches past it; the lanes beyond read what lies past the inputs and are dropped.
    float lanes[sizeof(V) / sizeof(float)];
    streamRegisters<V, 1>(row, tapCount, x + o, lanes);
    std::memcpy(out + o, lanes, static_cast<std::size_t>(std::min(count - o, w)) * sizeof(float));
  }
}

// One output of a whole interpolation: on the input samples, that sample when the row is a
// unit one; otherwise its phase's stream.
template <typename Ops>
[[gnu::always_inline]] inline void pullOne(const float* streamRows, const int stride, const int streamTaps,
                                           const int unitTap, const int lead, const float* history, const Cursor& at,
                                           float* out)
{
  const float* x = history + at.offset;
  if (at.phase == 0 && unitTap >= 0)
    *out = x[unitTap];
  else
    pullStream<Ops>(streamRows + at.phase * stride, streamTaps, x + lead, out, 1);
}

// A step of one, or an interpolation by a whole factor up to kMostStreamedPhases, on the
// streams; any other step on the rows. Streams skip the zero taps every row starts with.
template <typename Ops, typename Rows>
[[gnu::always_inline]] inline Cursor pullWith(const float* table, const int stride, const int tapCount,
                                              const int unitTap, const int lead, const float* history, Cursor at,
                                              const std::int64_t whole, const std::int64_t part,
                                              const std::int64_t den, float* out, int count, const Rows& rows)
{
  const float* const streamRows = table + lead;
  const int streamTaps = tapCount - lead;
  if (whole == 1 && part == 0)
  {
    pullStream<Ops>(streamRows + at.phase * stride, streamTaps, history + at.offset + lead, out, count);
    at.offset += count;
    return at;
  }
  if (whole != 0 || part != 1 || den > kMostStreamedPhases)
    return rows(table, stride, tapCount, history, at, whole, part, den, out, count);

  // An interpolation by a whole factor: each phase is a stream of its own over the same
  // inputs (the first, on the input samples, just those when its row is a unit one), dealt
  // out in turn. Every output is the same number whichever way the pulls cut the phases.
  const int phases = static_cast<int>(den);
  for (; count > 0 && at.phase != 0; --count)
  {
    pullOne<Ops>(streamRows, stride, streamTaps, unitTap, lead, history, at, out++);
    step(at, whole, part, den);
  }
  float streams[kMostStreamedPhases][32];
  const float* phase[kMostStreamedPhases];
  for (int positions = 32; positions >= 16; positions -= 16)
    for (; count >= positions * phases; count -= positions * phases, out += positions * phases, at.offset += positions)
    {
      const float* x = history + at.offset;
      for (int r = 0; r < phases; ++r)
      {
        if (r == 0 && unitTap >= 0)
        {
          phase[0] = x + unitTap;
          continue;
        }
        pullStream<Ops>(streamRows + r * stride, streamTaps, x + lead, streams[r], positions);
        phase[r] = streams[r];
      }
      if (phases == 2)
        Ops::interleave(phase[0], phase[1], out, positions);
      else
        for (int k = 0; k < positions; ++k)
          for (int r = 0; r < phases; ++r)
            out[k * phases + r] = phase[r][k];
    }
  for (; count > 0; --count)
  {
    pullOne<Ops>(streamRows, stride, streamTaps, unitTap, lead, history, at, out++);
    step(at, whole, part, den);
  }
  return at;
}

Cursor rowsPortable(const float* table, const int stride, const int tapCount, const float* history, const Cursor at,
                    const std::int64_t whole, const std::int64_t part, const std::int64_t den, float* out,
                    const int count)
{
  return pullLoop(table, stride, tapCount, history, at, whole, part, den, out, count);
}

// The kernels' entry points take the cursor's two parts apart: a cursor passed whole on the
// stack is read back in one vector load that its two stores cannot forward to, a stall each call.
Cursor pullBaseline(const float* table, const int stride, const int tapCount, const int unitTap, const int lead,
                    const float* history, const std::int64_t offset, const std::int64_t phase,
                    const std::int64_t whole, const std::int64_t part,
                    const std::int64_t den, float* out, const int count)
{
  return pullWith<PortableVectors>(table, stride, tapCount, unitTap, lead, history, Cursor{offset, phase}, whole, part, den, out, count,
                                   rowsPortable);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2,fma"), gnu::noinline]] Cursor rowsAvx2(const float* table, const int stride, const int tapCount, const float* history,
                                             const Cursor at, const std::int64_t whole, const std::int64_t part,
                                             const std::int64_t den, float* out, const int count)
{
  return pullLoop(table, stride, tapCount, history, at, whole, part, den, out, count);
}

[[gnu::target("avx2,fma")]] Cursor pullAvx2(const float* table, const int stride, const int tapCount, const int unitTap,
                                             const int lead, const float* history, const std::int64_t offset,
                                             const std::int64_t phase, const std::int64_t whole, const std::int64_t part, const std::int64_t den,
                                             float* out, const int count)
{
  return pullWith<Avx2Vectors>(table, stride, tapCount, unitTap, lead, history, Cursor{offset, phase}, whole, part, den, out, count,
                               rowsAvx2);
}

[[gnu::target("avx512f,avx512dq,avx2,fma")]] Cursor pullAvx512(const float* table, const int stride, const int tapCount,
                                                                const int unitTap, const int lead, const float* history,
                                                                const std::int64_t offset, const std::int64_t phase,
                                                                const std::int64_t whole,
                                                                const std::int64_t part, const std::int64_t den,
                                                                float* out, const int count)
{
  return pullWith<Avx512Vectors>(table, stride, tapCount, unitTap, lead, history, Cursor{offset, phase}, whole, part, den, out, count,
                                 pullRows);
}
#endif
} // namespace

double PolyphaseResampler::attenuationOf(const Filter& filter)
{
  return filter.beta / kBetaSlope + kBetaOffsetDb;
}

double PolyphaseResampler::transitionOf(const Filter& filter)
{
  return (attenuationOf(filter) - kKaiserOffsetDb) / (kKaiserSlope * 2.0 * kPi * 2.0 * filter.halfWidth);
}

PolyphaseResampler::Filter PolyphaseResampler::design(const double passEdge, const double stopEdge,
                                                       const double attenuationDb)
{
  const double transition = stopEdge - passEdge;
  const double length = (attenuationDb - kKaiserOffsetDb) / (kKaiserSlope * 2.0 * kPi * transition);
  Filter filter;
  filter.cutoff = 0.5 * (passEdge + stopEdge);
  // The estimate falls short for the shortest windows: none reaches less than eight inputs.
  filter.halfWidth = std::max(0.5 * length, kShortestReach);
  filter.beta = attenuationDb > 50.0 ? kBetaSlope * (attenuationDb - kBetaOffsetDb)
                                     : 0.5842 * std::pow(attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
  return filter;
}

double PolyphaseResampler::tap(const Filter& filter, const double u)
{
  if (std::abs(u) >= filter.halfWidth)
    return 0.0;
  const double x = 2.0 * filter.cutoff * u;
  // Exactly zero at the sinc's zeros: a filter cut at the input's Nyquist frequency then
  // keeps the input samples themselves in its phase on them (a unit row, see pull()), and
  // one cut at half of it has every other tap zero (see HalfBandDecimator).
  const double sinc = x == 0.0 ? 1.0 : x == std::round(x) ? 0.0 : std::sin(kPi * x) / (kPi * x);
  const double w = u / filter.halfWidth;
  return 2.0 * filter.cutoff * sinc * besselI0(filter.beta * std::sqrt(1.0 - w * w)) / besselI0(filter.beta);
}

void PolyphaseResampler::prepare(const std::int64_t stepNum, const std::int64_t stepDen, const std::int64_t offset,
                                 const Filter& filter, const int maxPush, const int backlog)
{
  num = std::max<std::int64_t>(1, stepNum);
  den = std::max<std::int64_t>(1, stepDen);
  whole = num / den;
  part = num % den;
  reachAhead = static_cast<int>(std::ceil(filter.halfWidth));
  // Row r covers inputs index + reach - tapCount + 1 ... index + reach for an output at
  // index + r / den: 2 * reach taps hold the whole window, the rest are older zeros.
  kernel = chosenSimdKernel();
  tapCount = (2 * reachAhead + kLanes - 1) / kLanes * kLanes;
  // Each row starts on a cache line, so the AVX-512 kernel's loads of taps are aligned.
  rowStride = (tapCount + 15) / 16 * 16;
  const std::size_t tableSize = static_cast<std::size_t>(den) * static_cast<std::size_t>(rowStride);
  table.assign(tableSize, 0.0f);
  for (std::int64_t r = 0; r < den; ++r)
  {
    float* row = table.data() + r * rowStride;
    std::vector<double> taps(static_cast<std::size_t>(tapCount), 0.0);
    double sum = 0.0;
    for (int t = 0; t < tapCount; ++t)
    {
      // Distance from the output's position back to this tap's input, in input samples.
      const double u = static_cast<double>(r) / static_cast<double>(den) + reachAhead - 1 - (t - (tapCount - 2 * reachAhead));
      taps[static_cast<std::size_t>(t)] = tap(filter, u);
      sum += taps[static_cast<std::size_t>(t)];
    }
    // Every phase passes DC at exactly unity, so no phase pattern rides on a steady signal.
    for (int t = 0; t < tapCount; ++t)
      row[t] = static_cast<float>(taps[static_cast<std::size_t>(t)] / sum);
  }
  const float* firstRow = table.data();
  const auto nonZero = std::count_if(firstRow, firstRow + tapCount, [](const float t) { return t != 0.0f; });
  const auto one = std::find(firstRow, firstRow + tapCount, 1.0f);
  unitTap = den > 1 && nonZero == 1 && one != firstRow + tapCount ? static_cast<int>(one - firstRow) : -1;
  leadingZeros = tapCount;
  for (std::int64_t r = 0; r < den; ++r)
  {
    const float* row = table.data() + r * rowStride;
    leadingZeros = std::min(leadingZeros, static_cast<int>(std::find_if(row, row + tapCount, [](const float t) { return t != 0.0f; }) - row));
  }
  leadingZeros -= leadingZeros % 2;

  index = floorDiv(offset, den);
  phase = offset - index * den;
  received = 0;
  // Steps of one and whole interpolations have their streams.
  const bool streamed = num == den || (num == 1 && den <= kMostStreamedPhases);
  if (streamed)
    lanes = LaneTable{};
  else
    lanes.prepare(num, den, phase, table.data(), rowStride, tapCount, kernel);
  periodPosition = 0;
  // Silence before the first input, as far back as the first output reads.
  historyStart = std::min<std::int64_t>(0, index + reachAhead - tapCount + 1 - lanes.lookBehind());
  historyCapacity = static_cast<std::size_t>(2 * (tapCount + maxPush + backlog + num / den + 2) + historySlack - historyStart);
  // The streams' last outputs read up to a vector's worth past the inputs, a LaneTable's groups
  // their look-ahead.
  history.assign(historyCapacity + static_cast<std::size_t>(std::max(lanes.lookAhead(), kWidestVector)), 0.0f);
  historySize = static_cast<std::size_t>(-historyStart);
}

float* PolyphaseResampler::inputSlot(const int n) noexcept
{
  if (historySize + static_cast<std::size_t>(std::max(n, 0)) > historyCapacity)
  {
    // Drop what no output reads any more.
    const std::int64_t firstNeeded = index + reachAhead - tapCount + 1 - lanes.lookBehind();
    const auto drop = static_cast<std::size_t>(std::clamp<std::int64_t>(firstNeeded - historyStart, 0,
                                                                        static_cast<std::int64_t>(historySize)));
    std::memmove(history.data(), history.data() + drop, (historySize - drop) * sizeof(float));
    historySize -= drop;
    historyStart += static_cast<std::int64_t>(drop);
  }
  assert(historySize + static_cast<std::size_t>(std::max(n, 0)) <= historyCapacity); // the backlog promised in prepare()
  return history.data() + historySize;
}

void PolyphaseResampler::pushWritten(const int n) noexcept
{
  historySize += static_cast<std::size_t>(std::max(n, 0));
  received += std::max(n, 0);
}

template <typename Copy>
int PolyphaseResampler::pushBy(const int n, const Copy& copy) noexcept
{
  if (n <= 0)
    return 0;
  float* const slot = inputSlot(n);
  // Past what prepare() promised, the inputs that do not fit are lost rather than written
  // past the history.
  const auto room = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), historyCapacity - historySize));
  const int result = copy(slot, room);
  historySize += static_cast<std::size_t>(room);
  received += n;
  return result;
}

void PolyphaseResampler::push(const float* in, const int n) noexcept
{
  pushBy(n, [in](float* slot, const int count) {
    std::memcpy(slot, in, static_cast<std::size_t>(count) * sizeof(float));
    return 0;
  });
}

int PolyphaseResampler::pushDoubles(const double* in, const int n) noexcept
{
  return pushBy(n, [in, this](float* slot, const int count) { return toFiniteFloats(in, slot, count, kernel); });
}

int PolyphaseResampler::available() const noexcept
{
  // Output m steps ahead lies at index + floor((phase + m * num) / den) and reads up to
  // reach inputs past that.
  const std::int64_t slack = received - 1 - reachAhead - index;
  if (slack < 0)
    return 0;
  const std::int64_t count = ((slack + 1) * den - phase + num - 1) / num;
  return static_cast<int>(std::min<std::int64_t>(count, 1 << 30));
}

void PolyphaseResampler::pull(float* out, const int count) noexcept
{
  if (count <= 0)
    return;
  assert(count <= available());
  const Cursor start{index + reachAhead - tapCount + 1 - historyStart, phase};
  const float* samples = history.data();
  if (!lanes.empty())
  {
    index += lanes.pull(samples + start.offset, periodPosition, out, count);
    phase = (phase + count * num) % den;
    return;
  }
  const float* taps = table.data();
  Cursor end{};
  switch (kernel)
  {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  case SimdKernel::Avx512:
    end = pullAvx512(taps, rowStride, tapCount, unitTap, leadingZeros, samples, start.offset, start.phase, whole, part, den, out,
                     count);
    break;
  case SimdKernel::Avx2:
    end = pullAvx2(taps, rowStride, tapCount, unitTap, leadingZeros, samples, start.offset, start.phase, whole, part, den, out,
                     count);
    break;
#endif
  case SimdKernel::Baseline:
  default:
    end = pullBaseline(taps, rowStride, tapCount, unitTap, leadingZeros, samples, start.offset, start.phase, whole, part, den, out,
                     count);
  }
  index = end.offset - (reachAhead - tapCount + 1) + historyStart;
  phase = end.phase;
}

} // namespace tallowmere_sound
