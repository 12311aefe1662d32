#include "PolyphaseResampler.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "nam/kernel_choice.h"

namespace tallowmere_sound
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// Rows are padded to whole groups of this many taps: one AVX2 register, two SSE2 ones.
constexpr int kLanes = 8;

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

std::int64_t floorDiv(const std::int64_t a, const std::int64_t b)
{
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// GCC's and clang's generic vectors: one AVX2 register, or two SSE2 ones on the baseline.
using Vec8 = float __attribute__((vector_size(32)));
using Vec4 = float __attribute__((vector_size(16)));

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
// totals are added across in one go.
[[gnu::always_inline]] inline Cursor pullLoop(const float* table, const int tapCount, const float* history, Cursor at,
                                              const std::int64_t whole, const std::int64_t part,
                                              const std::int64_t den, float* out, const int count)
{
  // A whole step (a decimation by an integer) uses one row for every output, and an
  // interpolation by two or more often reads one stretch of input for two or four outputs:
  // either is then loaded once for all of them.
  const bool onePhase = den == 1;
  int o = 0;
  for (; o + 4 <= count; o += 4)
  {
    const float* taps[4];
    const float* x[4];
    for (int b = 0; b < 4; ++b)
    {
      taps[b] = table + at.phase * tapCount;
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
    const float* taps = table + at.phase * tapCount;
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

Cursor pullBaseline(const float* table, const int tapCount, const float* history, const Cursor at,
                    const std::int64_t whole, const std::int64_t part, const std::int64_t den, float* out,
                    const int count)
{
  return pullLoop(table, tapCount, history, at, whole, part, den, out, count);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2,fma")]] Cursor pullAvx2(const float* table, const int tapCount, const float* history,
                                             const Cursor at, const std::int64_t whole, const std::int64_t part,
                                             const std::int64_t den, float* out, const int count)
{
  return pullLoop(table, tapCount, history, at, whole, part, den, out, count);
}
#endif
} // namespace

PolyphaseResampler::Filter PolyphaseResampler::design(const double passEdge, const double stopEdge,
                                                       const double attenuationDb)
{
  // Kaiser: a window of (A - 7.95) / (2.285 * 2 pi * transition) samples reaches A dB.
  const double transition = stopEdge - passEdge;
  const double length = (attenuationDb - 7.95) / (2.285 * 2.0 * kPi * transition);
  Filter filter;
  filter.cutoff = 0.5 * (passEdge + stopEdge);
  filter.halfWidth = 0.5 * length;
  filter.beta = attenuationDb > 50.0 ? 0.1102 * (attenuationDb - 8.7)
                                     : 0.5842 * std::pow(attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
  return filter;
}

void PolyphaseResampler::prepare(const std::int64_t stepNum, const std::int64_t stepDen, const std::int64_t offset,
                                 const Filter& filter, const int maxPush, const int backlog)
{
  num = std::max<std::int64_t>(1, stepNum);
  den = std::max<std::int64_t>(1, stepDen);
  reachAhead = static_cast<int>(std::ceil(filter.halfWidth));
  // Row r covers inputs index + reach - tapCount + 1 ... index + reach for an output at
  // index + r / den: 2 * reach taps hold the whole window, the rest are older zeros.
  tapCount = (2 * reachAhead + kLanes - 1) / kLanes * kLanes;
  table.assign(static_cast<std::size_t>(den) * static_cast<std::size_t>(tapCount), 0.0f);
  const double i0Beta = besselI0(filter.beta);
  for (std::int64_t r = 0; r < den; ++r)
  {
    float* row = table.data() + r * tapCount;
    std::vector<double> taps(static_cast<std::size_t>(tapCount), 0.0);
    double sum = 0.0;
    for (int t = 0; t < tapCount; ++t)
    {
      // Distance from the output's position back to this tap's input, in input samples.
      const double u = static_cast<double>(r) / static_cast<double>(den) + reachAhead - 1 - (t - (tapCount - 2 * reachAhead));
      if (std::abs(u) >= filter.halfWidth)
        continue;
      const double x = 2.0 * filter.cutoff * u;
      const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double w = u / filter.halfWidth;
      taps[static_cast<std::size_t>(t)] = 2.0 * filter.cutoff * sinc * besselI0(filter.beta * std::sqrt(1.0 - w * w)) / i0Beta;
      sum += taps[static_cast<std::size_t>(t)];
    }
    // Every phase passes DC at exactly unity, so no phase pattern rides on a steady signal.
    for (int t = 0; t < tapCount; ++t)
      row[t] = static_cast<float>(taps[static_cast<std::size_t>(t)] / sum);
  }

  index = floorDiv(offset, den);
  phase = offset - index * den;
  received = 0;
  // Silence before the first input, as far back as the first output reads.
  historyStart = std::min<std::int64_t>(0, index + reachAhead - tapCount + 1);
  const auto capacity = static_cast<std::size_t>(2 * (tapCount + maxPush + backlog + num / den + 2)
                                                 - historyStart);
  history.assign(capacity, 0.0f);
  historySize = static_cast<std::size_t>(-historyStart);

  wide = nam::detail::CurrentKernelChoice() != nam::detail::KernelChoice::Baseline && nam::detail::CpuHasAvx2Fma();
}

void PolyphaseResampler::push(const float* in, const int n) noexcept
{
  if (n <= 0)
    return;
  if (historySize + static_cast<std::size_t>(n) > history.size())
  {
    // Drop what no output reads any more.
    const std::int64_t firstNeeded = index + reachAhead - tapCount + 1;
    const auto drop = static_cast<std::size_t>(std::clamp<std::int64_t>(firstNeeded - historyStart, 0,
                                                                        static_cast<std::int64_t>(historySize)));
    std::memmove(history.data(), history.data() + drop, (historySize - drop) * sizeof(float));
    historySize -= drop;
    historyStart += static_cast<std::int64_t>(drop);
  }
  assert(historySize + static_cast<std::size_t>(n) <= history.size()); // the backlog promised in prepare()
  const std::size_t room = std::min(static_cast<std::size_t>(n), history.size() - historySize);
  std::memcpy(history.data() + historySize, in, room * sizeof(float));
  historySize += room;
  received += static_cast<std::int64_t>(n);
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
  Cursor end{};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide)
    end = pullAvx2(table.data(), tapCount, history.data(), start, num / den, num % den, den, out, count);
  else
#endif
    end = pullBaseline(table.data(), tapCount, history.data(), start, num / den, num % den, den, out, count);
  index = end.offset - (reachAhead - tapCount + 1) + historyStart;
  phase = end.phase;
}

} // namespace tallowmere_sound
