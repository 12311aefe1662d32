/*
 * Lays a polyphase converter's taps out by output and computes outputs from that layout. prepare()
 * finds, for each group of `width` successive outputs, the span of inputs whose taps are non-zero.
 * It refuses layouts that are too large or too costly, then writes each output's row into its lane
 * of the group's vectors. pull() walks the period positions, calling the chosen group kernel once
 * per piece of a group and moving the input pointer on by firstTap differences.
 */
#include "LaneTable.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tallowmere_sound
{
namespace
{
// Floats a table may hold (128 kB): beyond that its groups no longer stay in the caches
// close to the core between blocks.
constexpr std::size_t kTableBudget = std::size_t{1} << 15;
// Rows of taps pay for their sums across registers and unaligned loads: a layout with up to
// this many times their multiplications still costs less.
constexpr int kMostMultiplicationsOverRows = 2;
// Sums in flight in a group's loop (a0 ... a3 below), input m adding to sum m % kSums.
constexpr int kSums = 4;

using Vec8 = float __attribute__((vector_size(32)));

// taps holds eight floats per input, one per lane; input m goes into sum m % kSums.
void groupBaseline(const float* taps, const int inputs, const float* x, float* out, const int first, const int count)
{
  Vec8 a0{}, a1{}, a2{}, a3{}, t[kSums];
  int m = 0;
  for (; m + kSums <= inputs; m += kSums)
  {
    std::memcpy(t, taps + 8 * m, sizeof t);
    a0 += x[m] * t[0];
    a1 += x[m + 1] * t[1];
    a2 += x[m + 2] * t[2];
    a3 += x[m + 3] * t[3];
  }
  // Only the last 0 to 3 inputs' vectors are copied. Lanes of t that are not copied keep older
  // values, but the conditions below never use them.
  std::memcpy(t, taps + 8 * m, static_cast<std::size_t>(inputs - m) * sizeof t[0]);
  a0 += m < inputs ? x[m] * t[0] : Vec8{};
  a1 += m + 1 < inputs ? x[m + 1] * t[1] : Vec8{};
  a2 += m + 2 < inputs ? x[m + 2] * t[2] : Vec8{};
  // The sums are always added in this order and the whole register is computed, so an output does
  // not depend on first or count.
  const Vec8 sum = (a0 + a1) + (a2 + a3);
  for (int lane = 0; lane < count; ++lane)
    out[lane] = sum[first + lane];
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// One input's vector of taps times that input, added to a sum.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256 termAvx2(const float* taps, const float* x, const int m,
                                                                       const __m256 a)
{
  // This is an aligned load. Each group holds inputs * 8 floats, a multiple of 32 bytes, so each
  // vector stays aligned if the table starts aligned.
  return _mm256_fmadd_ps(_mm256_set1_ps(x[m]), _mm256_load_ps(taps + 8 * m), a);
}

[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 termAvx512(const float* taps, const float* x, const int m,
                                                                        const __m512 a)
{
  return _mm512_fmadd_ps(_mm512_set1_ps(x[m]), _mm512_load_ps(taps + 16 * m), a);
}

[[gnu::target("avx2,fma")]] void groupAvx2(const float* taps, const int inputs, const float* x, float* out,
                                            const int first, const int count)
{
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  int m = 0;
  for (; m + kSums <= inputs; m += kSums)
  {
    a0 = termAvx2(taps, x, m, a0);
    a1 = termAvx2(taps, x, m + 1, a1);
    a2 = termAvx2(taps, x, m + 2, a2);
    a3 = termAvx2(taps, x, m + 3, a3);
  }
  a0 = m < inputs ? termAvx2(taps, x, m, a0) : a0;
  a1 = m + 1 < inputs ? termAvx2(taps, x, m + 1, a1) : a1;
  a2 = m + 2 < inputs ? termAvx2(taps, x, m + 2, a2) : a2;
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
  if (count == 8)
    _mm256_storeu_ps(out, sum);
  else
  {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Lane i takes sum[first + i]. For example, first = 5 and count = 3 put sum[5..7] in lanes 0
    // to 2. Lanes i >= count wrap their index but are masked out of the store.
    const __m256 due = _mm256_permutevar8x32_ps(sum, _mm256_add_epi32(lanes, _mm256_set1_epi32(first)));
    _mm256_maskstore_ps(out, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes), due);
  }
}

[[gnu::target("avx512f")]] void groupAvx512(const float* taps, const int inputs, const float* x, float* out,
                                             const int first, const int count)
{
  __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  int m = 0;
  for (; m + kSums <= inputs; m += kSums)
  {
    a0 = termAvx512(taps, x, m, a0);
    a1 = termAvx512(taps, x, m + 1, a1);
    a2 = termAvx512(taps, x, m + 2, a2);
    a3 = termAvx512(taps, x, m + 3, a3);
  }
  a0 = m < inputs ? termAvx512(taps, x, m, a0) : a0;
  a1 = m + 1 < inputs ? termAvx512(taps, x, m + 1, a1) : a1;
  a2 = m + 2 < inputs ? termAvx512(taps, x, m + 2, a2) : a2;
  const __m512 sum = _mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3));
  if (count == 16)
    _mm512_storeu_ps(out, sum);
  else
  {
    // due marks lanes first to first + count - 1, which the compress packs into the low lanes. For
    // example, first = 4 and count = 3 give due = 0b1110000 and store mask 0b111.
    const auto due = static_cast<__mmask16>(((1u << count) - 1u) << first);
    _mm512_mask_storeu_ps(out, static_cast<__mmask16>((1u << count) - 1u), _mm512_maskz_compress_ps(due, sum));
  }
}
#endif

// The first and last non-zero tap of a row, or an empty span.
struct Span
{
  int first, last;
};

Span nonZeroSpan(const float* row, const int tapCount)
{
  // An all-zero row leaves first > last.
  Span span{tapCount, -1};
  for (int t = 0; t < tapCount; ++t)
    if (row[t] != 0.0f)
    {
      span.first = std::min(span.first, t);
      span.last = t;
    }
  return span;
}
} // namespace

bool LaneTable::prepare(const std::int64_t num, const std::int64_t den, const std::int64_t firstPhase,
                        const float* rows, const int stride, const int tapCount, const SimdKernel kernel)
{
  *this = LaneTable{};
  const int lanes = kernel == SimdKernel::Avx512 ? 16 : 8;
  if (den < lanes || den > std::numeric_limits<int>::max() / 2)
    return false;
  const int positions = static_cast<int>(den);
  // Every group but the last is full; the last may have fewer than `lanes` outputs.
  const int groups = (positions + lanes - 1) / lanes;
  std::vector<int> tapOf(static_cast<std::size_t>(positions) + 1);
  for (int p = 0; p <= positions; ++p)
    tapOf[static_cast<std::size_t>(p)] = static_cast<int>((p * num + firstPhase) / den);
  // The phase of output p selects its row.
  const auto rowOf = [&](const int p) { return rows + ((p * num + firstPhase) % den) * stride; };

  // Each group's first input, and the most inputs any group reads.
  std::vector<int> start(static_cast<std::size_t>(groups));
  int inputs = 0;
  for (int g = 0; g < groups; ++g)
  {
    const int first = g * lanes, end = std::min(positions, first + lanes);
    int lowest = std::numeric_limits<int>::max(), highest = std::numeric_limits<int>::min();
    for (int p = first; p < end; ++p)
    {
      const Span span = nonZeroSpan(rowOf(p), tapCount);
      // This is how many inputs later p's first tap lies than the first tap of the group's first
      // output.
      const int shift = tapOf[static_cast<std::size_t>(p)] - tapOf[static_cast<std::size_t>(first)];
      lowest = std::min(lowest, shift + span.first);
      highest = std::max(highest, shift + span.last);
    }
    start[static_cast<std::size_t>(g)] = lowest;
    // inputs is the maximum over all groups, so every group has the same size and group g starts
    // at g * inputs * lanes.
    inputs = std::max(inputs, highest - lowest + 1);
  }
  const auto floatsPerGroup = static_cast<std::size_t>(inputs * lanes);
  const std::size_t tableSize = static_cast<std::size_t>(groups) * floatsPerGroup;
  // A table too large for the budget, or more than twice the multiplications of the rows, makes
  // prepare() return false and leaves the object empty.
  if (tableSize > kTableBudget || inputs > kMostMultiplicationsOverRows * tapCount)
    return false;

  table.assign(tableSize, 0.0f);
  groupStart.assign(static_cast<std::size_t>(positions), 0);
  for (int p = 0; p < positions; ++p)
  {
    const int g = p / lanes, lane = p - g * lanes;
    const int shift = tapOf[static_cast<std::size_t>(p)] - tapOf[static_cast<std::size_t>(g * lanes)];
    const int from = start[static_cast<std::size_t>(g)] - shift; // this output's tap for the group's first input
    groupStart[static_cast<std::size_t>(p)] = from;
    const float* row = rowOf(p);
    float* taps = table.data() + static_cast<std::size_t>(g) * floatsPerGroup;
    for (int m = 0; m < inputs; ++m)
    {
      const int t = from + m;
      // Inputs outside the row's window keep the zero from assign().
      if (t >= 0 && t < tapCount)
        taps[static_cast<std::size_t>(m * lanes + lane)] = row[t];
    }
    // A negative from means the group reads before this output's first tap. Inputs past tapCount
    // are read past its last tap.
    behind = std::max(behind, -from);
    ahead = std::max(ahead, from + inputs - tapCount);
  }
  firstTap = std::move(tapOf);
  width = lanes;
  widthShift = lanes == 16 ? 4 : 3;
  period = positions;
  inputsPerGroup = inputs;
  group = groupBaseline;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kernel == SimdKernel::Avx512)
    group = groupAvx512;
  else if (kernel == SimdKernel::Avx2)
    group = groupAvx2;
#endif
  return true;
}

std::int64_t LaneTable::pull(const float* x, int& position, float* out, int count) const noexcept
{
  std::int64_t moved = 0;
  while (count > 0)
  {
    const int p = position;
    // The shift and mask rely on width being 8 or 16.
    const int g = p >> widthShift, lane = p & (width - 1);
    // A piece ends at its group's end and at the period's end, so p + n indexes at most
    // firstTap[period].
    const int n = std::min({count, width - lane, period - p});
    const float* taps = table.data() + static_cast<std::size_t>(g * inputsPerGroup * width);
    // groupStart[p] moves from p's first tap to the group's first input. It may be negative,
    // within lookBehind().
    const float* from = x + moved + groupStart[static_cast<std::size_t>(p)];
    group(taps, inputsPerGroup, from, out, lane, n);
    out += n;
    count -= n;
    // moved adds up each piece's step in first taps, so the next piece's x + moved lies on its
    // first output's first tap.
    moved += firstTap[static_cast<std::size_t>(p + n)] - firstTap[static_cast<std::size_t>(p)];
    // At the period's end the position wraps to 0 and the next period continues from
    // tapOf[period].
    position = p + n == period ? 0 : p + n;
  }
  return moved;
}

} // namespace tallowmere_sound
