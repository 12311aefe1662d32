/*
 * Converts blocks of doubles to floats, zeroing any sample that is not a finite float (so doubles
 * beyond float's range count too) and returning how many were zeroed. It can also split
 * interleaved input into even and odd samples the same way, or widen floats back to doubles. Each
 * public function picks an AVX-512, AVX2 or plain loop by its SimdKernel; the AVX2 versions are
 * the plain loops built for AVX2. The vector passes only keep a flag, and countNonFinite gives the
 * exact count afterwards, only when that flag is set.
 */
#include "SampleConversion.h"

#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tallowmere_sound
{
namespace
{
[[gnu::always_inline]] inline bool finite(const float x)
{
  // NaN fails this comparison and either infinity exceeds the largest float, so both count as not
  // finite.
  return std::abs(x) <= std::numeric_limits<float>::max();
}

// Samples that are not finite floats are rare: a second pass counts them only when there are.
int countNonFinite(const double* in, const int n)
{
  int count = 0;
  for (int i = 0; i < n; ++i)
    count += finite(static_cast<float>(in[i])) ? 0 : 1;
  return count;
}

// Without branches, so that it vectorises.
[[gnu::always_inline]] inline int finiteFloatsLoop(const double* in, float* out, const int n)
{
  int dropped = 0;
  for (int i = 0; i < n; ++i)
  {
    const auto x = static_cast<float>(in[i]);
    const bool kept = finite(x);
    dropped |= kept ? 0 : 1;
    out[i] = kept ? x : 0.0f;
  }
  // The first pass only records whether any sample was dropped; the second pass counts them.
  return dropped != 0 ? countNonFinite(in, n) : 0;
}

// One stride at a time, so that each loop vectorises.
[[gnu::always_inline]] inline int dealFiniteLoop(const double* in, const int n, float* even, float* odd)
{
  int dropped = 0;
  // With odd n the even side gets one more sample: n = 5 writes even[0..2] and odd[0..1].
  for (int k = 0; 2 * k < n; ++k)
  {
    const auto x = static_cast<float>(in[2 * k]);
    const bool kept = finite(x);
    dropped |= kept ? 0 : 1;
    even[k] = kept ? x : 0.0f;
  }
  for (int k = 0; 2 * k + 1 < n; ++k)
  {
    const auto x = static_cast<float>(in[2 * k + 1]);
    const bool kept = finite(x);
    dropped |= kept ? 0 : 1;
    odd[k] = kept ? x : 0.0f;
  }
  return dropped != 0 ? countNonFinite(in, n) : 0;
}

[[gnu::always_inline]] inline void doublesLoop(const float* in, double* out, const int n)
{
  for (int i = 0; i < n; ++i)
    out[i] = static_cast<double>(in[i]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] int finiteFloatsAvx2(const double* in, float* out, const int n)
{
  return finiteFloatsLoop(in, out, n);
}

[[gnu::target("avx2")]] void doublesAvx2(const float* in, double* out, const int n)
{
  doublesLoop(in, out, n);
}

// Eight samples a step, the last few under a mask: the island converts blocks of a few dozen
// samples, where a scalar tail would cost as much as the rest.
[[gnu::target("avx512f,avx512vl,avx512dq"), gnu::always_inline]] inline __mmask8
finiteEight(const __m512d samples, float* out, const __mmask8 due)
{
  const __m256 x = _mm512_cvtpd_ps(samples);
  // Clearing the sign bit gives |x|; the ordered comparison is false for NaN, so NaN is not kept.
  const __mmask8 kept = _mm256_cmp_ps_mask(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x),
                                           _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
  _mm256_mask_storeu_ps(out, due, _mm256_maskz_mov_ps(kept, x));
  // Returns the lanes that were due but not kept, so masked-off tail lanes never count as dropped.
  return _kandn_mask8(kept, due);
}

[[gnu::target("avx512f,avx512vl,avx512dq")]] int finiteFloatsAvx512(const double* in, float* out, const int n)
{
  __mmask8 dropped = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8)
    dropped = _kor_mask8(dropped, finiteEight(_mm512_loadu_pd(in + i), out + i, 0xFF));
  if (i < n)
  {
    // One bit for each remaining sample: three left gives 0b111.
    const auto due = static_cast<__mmask8>((1u << (n - i)) - 1u);
    // The masked load reads nothing past n, and the masked store writes nothing past it.
    dropped = _kor_mask8(dropped, finiteEight(_mm512_maskz_loadu_pd(due, in + i), out + i, due));
  }
  return dropped != 0 ? countNonFinite(in, n) : 0;
}

[[gnu::target("avx512f,avx512vl,avx512dq")]] int dealFiniteAvx512(const double* in, const int n, float* even, float* odd)
{
  // Indices 0 to 7 pick from a and 8 to 15 from b, so one permute gathers in[2k], in[2k+2] and so
  // on across both loads.
  const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  __mmask8 dropped = 0;
  int k = 0;
  // Each step takes sixteen inputs; fewer than sixteen left go to the scalar loop below.
  for (; 2 * k + 16 <= n; k += 8)
  {
    const __m512d a = _mm512_loadu_pd(in + 2 * k), b = _mm512_loadu_pd(in + 2 * k + 8);
    dropped = _kor_mask8(dropped, finiteEight(_mm512_permutex2var_pd(a, evens, b), even + k, 0xFF));
    dropped = _kor_mask8(dropped, finiteEight(_mm512_permutex2var_pd(a, odds, b), odd + k, 0xFF));
  }
  const int rest = dealFiniteLoop(in + 2 * k, n - 2 * k, even + k, odd + k);
  // If the vector part dropped anything, the whole block is recounted; otherwise only the tail's
  // count applies.
  return dropped != 0 ? countNonFinite(in, n) : rest;
}

[[gnu::target("avx2")]] int dealFiniteAvx2(const double* in, const int n, float* even, float* odd)
{
  return dealFiniteLoop(in, n, even, odd);
}

[[gnu::target("avx512f,avx512vl")]] void doublesAvx512(const float* in, double* out, const int n)
{
  int i = 0;
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(out + i, _mm512_cvtps_pd(_mm256_loadu_ps(in + i)));
  if (i < n)
  {
    const auto due = static_cast<__mmask8>((1u << (n - i)) - 1u);
    _mm512_mask_storeu_pd(out + i, due, _mm512_cvtps_pd(_mm256_maskz_loadu_ps(due, in + i)));
  }
}
#endif
} // namespace

int toFiniteFloats(const double* in, float* out, const int n, const SimdKernel kernel) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Callers pass a kernel the processor supports; these paths execute those instructions
  // unchecked.
  if (kernel == SimdKernel::Avx512)
    return finiteFloatsAvx512(in, out, n);
  if (kernel == SimdKernel::Avx2)
    return finiteFloatsAvx2(in, out, n);
#endif
  return finiteFloatsLoop(in, out, n);
}

void toDoubles(const float* in, double* out, const int n, const SimdKernel kernel) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kernel == SimdKernel::Avx512)
    return doublesAvx512(in, out, n);
  if (kernel == SimdKernel::Avx2)
    return doublesAvx2(in, out, n);
#endif
  doublesLoop(in, out, n);
}

int dealFiniteFloats(const double* in, const int n, float* even, float* odd, const SimdKernel kernel) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (kernel == SimdKernel::Avx512)
    return dealFiniteAvx512(in, n, even, odd);
  if (kernel == SimdKernel::Avx2)
    return dealFiniteAvx2(in, n, even, odd);
#endif
  return dealFiniteLoop(in, n, even, odd);
}

} // namespace tallowmere_sound
