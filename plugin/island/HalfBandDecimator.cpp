#include "HalfBandDecimator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "FloorDivision.h"
#include "SampleConversion.h"

namespace tallowmere_sound
{
namespace
{
// in[0], in[2], ... to even and in[1], in[3], ... to odd.
[[gnu::always_inline]] inline void dealLoop(const float* in, const int n, float* even, float* odd)
{
  for (int k = 0; 2 * k < n; ++k)
    even[k] = in[2 * k];
  for (int k = 0; 2 * k + 1 < n; ++k)
    odd[k] = in[2 * k + 1];
}

// out[i] = a c[i] + b out[i], each product rounded before the sum in every kernel.
[[gnu::always_inline]] inline void weighLoop(const float* c, const float a, float* out, const float b, const int n)
{
  for (int i = 0; i < n; ++i)
    out[i] = a * c[i] + b * out[i];
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx512f")]] void dealAvx512(const float* in, const int n, float* even, float* odd)
{
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  int k = 0;
  for (; 2 * k + 32 <= n; k += 16)
  {
    const __m512 a = _mm512_loadu_ps(in + 2 * k), b = _mm512_loadu_ps(in + 2 * k + 16);
    _mm512_storeu_ps(even + k, _mm512_permutex2var_ps(a, evens, b));
    _mm512_storeu_ps(odd + k, _mm512_permutex2var_ps(a, odds, b));
  }
  dealLoop(in + 2 * k, n - 2 * k, even + k, odd + k);
}

[[gnu::target("avx2")]] void dealAvx2(const float* in, const int n, float* even, float* odd)
{
  dealLoop(in, n, even, odd);
}

[[gnu::target("avx512f")]] void weighAvx512(const float* c, const float a, float* out, const float b, const int n)
{
  for (int i = 0; i < n; i += 16)
  {
    const auto due = static_cast<__mmask16>(n - i >= 16 ? 0xFFFF : (1u << (n - i)) - 1u);
    const __m512 sum = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(a), _mm512_maskz_loadu_ps(due, c + i)),
                                     _mm512_mul_ps(_mm512_set1_ps(b), _mm512_maskz_loadu_ps(due, out + i)));
    _mm512_mask_storeu_ps(out + i, due, sum);
  }
}

[[gnu::target("avx2")]] void weighAvx2(const float* c, const float a, float* out, const float b, const int n)
{
  weighLoop(c, a, out, b, n);
}
#endif

void deal(const float* in, const int n, float* even, float* odd, const SimdKernel kernel)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kernel == SimdKernel::Avx512)
    return dealAvx512(in, n, even, odd);
  if (kernel == SimdKernel::Avx2)
    return dealAvx2(in, n, even, odd);
#endif
  dealLoop(in, n, even, odd);
}

void weigh(const float* c, const float a, float* out, const float b, const int n, const SimdKernel kernel)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kernel == SimdKernel::Avx512)
    return weighAvx512(c, a, out, b, n);
  if (kernel == SimdKernel::Avx2)
    return weighAvx2(c, a, out, b, n);
#endif
  weighLoop(c, a, out, b, n);
}
} // namespace

void HalfBandDecimator::prepare(const std::int64_t offset, const PolyphaseResampler::Filter& filter, const int maxPush,
                                const int backlog)
{
  // Output j sits on input 2 (j + q) + centreParity, sample j + q of the centre stream.
  const std::int64_t q = floorDiv(offset, 2);
  centreParity = static_cast<int>(offset - 2 * q);

  // The same filter in the side stream's samples (half as many), placed half a sample from
  // the outputs, which a step of 2 / 2 does: side sample k is input 2 k + 1 - centreParity.
  PolyphaseResampler::Filter sideFilter = filter;
  sideFilter.cutoff = 2.0 * filter.cutoff;
  sideFilter.halfWidth = 0.5 * filter.halfWidth;
  const int sideMaxPush = maxPush / 2 + 1;
  side.prepare(2, 2, 2 * q + 2 * centreParity - 1, sideFilter, sideMaxPush, backlog / 2 + 1);

  // The side filter passes DC at unity; the two streams share the whole filter's unity.
  double sideSum = 0.0;
  for (double u = 1.0; u < filter.halfWidth; u += 2.0)
    sideSum += 2.0 * PolyphaseResampler::tap(filter, u);
  const double centreTap = PolyphaseResampler::tap(filter, 0.0);
  centreWeight = static_cast<float>(centreTap / (centreTap + sideSum));
  sideWeight = static_cast<float>(sideSum / (centreTap + sideSum));

  // Silence before the first input.
  centreStart = std::min<std::int64_t>(0, q);
  centreSize = static_cast<std::size_t>(-centreStart);
  nextCentre = q;
  received = 0;
  centre.assign(static_cast<std::size_t>(2 * (sideMaxPush + backlog / 2 + side.reach() + 2) + PolyphaseResampler::historySlack) + centreSize, 0.0f);
  largestPush = std::max(1, maxPush);
  kernel = chosenSimdKernel();
}

void HalfBandDecimator::push(const float* in, const int n) noexcept
{
  pushPieces(in, n);
}

int HalfBandDecimator::pushDoubles(const double* in, const int n) noexcept
{
  return pushPieces(in, n);
}

template <typename Sample>
int HalfBandDecimator::pushPieces(const Sample* in, const int n) noexcept
{
  int dropped = 0;
  for (int at = 0; at < n; at += largestPush)
    dropped += pushPiece(in + at, std::min(largestPush, n - at));
  return dropped;
}

template <typename Sample>
int HalfBandDecimator::pushPiece(const Sample* in, const int n) noexcept
{
  // Inputs on the outputs' positions go to the centre stream, the others to the side one's
  // history, in place.
  const int firstCentre = static_cast<int>((received + centreParity) % 2);
  const int centreCount = (n - firstCentre + 1) / 2;
  const int sideCount = n - centreCount;
  if (centreSize + static_cast<std::size_t>(centreCount) > centre.size())
  {
    // Drop what no output reads any more.
    const auto drop = static_cast<std::size_t>(
      std::clamp<std::int64_t>(nextCentre - centreStart, 0, static_cast<std::int64_t>(centreSize)));
    std::memmove(centre.data(), centre.data() + drop, (centreSize - drop) * sizeof(float));
    centreSize -= drop;
    centreStart += static_cast<std::int64_t>(drop);
  }
  assert(centreSize + static_cast<std::size_t>(centreCount) <= centre.size()); // the backlog promised in prepare()
  float* const centreSlot = centre.data() + centreSize;
  float* const sideSlot = side.inputSlot(sideCount);
  float* const even = firstCentre == 0 ? centreSlot : sideSlot;
  float* const odd = firstCentre == 0 ? sideSlot : centreSlot;
  int dropped = 0;
  if constexpr (std::is_same_v<Sample, double>)
    dropped = dealFiniteFloats(in, n, even, odd, kernel);
  else
    deal(in, n, even, odd, kernel);
  centreSize += static_cast<std::size_t>(centreCount);
  side.pushWritten(sideCount);
  received += n;
  return dropped;
}

void HalfBandDecimator::pull(float* out, const int count) noexcept
{
  if (count <= 0)
    return;
  side.pull(out, count);
  // An output's side sum needs inputs beyond its own position, so its centre sample is in.
  weigh(centre.data() + (nextCentre - centreStart), centreWeight, out, sideWeight, count, kernel);
  nextCentre += count;
}

} // namespace tallowmere_sound
