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
// Without branches, so that it vectorises.
[[gnu::always_inline]] inline int finiteFloatsLoop(const double* in, float* out, const int n)
{
  int nonFinite = 0;
  for (int i = 0; i < n; ++i)
  {
    const auto x = static_cast<float>(in[i]);
    const bool finite = std::abs(x) <= std::numeric_limits<float>::max();
    nonFinite += finite ? 0 : 1;
    out[i] = finite ? x : 0.0f;
  }
  return nonFinite;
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
[[gnu::target("avx512f,avx512vl,avx512dq")]] int finiteFloatsAvx512(const double* in, float* out, const int n)
{
  const __m256 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
  int finite = 0;
  for (int i = 0; i < n; i += 8)
  {
    const auto due = static_cast<__mmask8>(n - i >= 8 ? 0xFF : (1u << (n - i)) - 1u);
    const __m256 x = _mm512_cvtpd_ps(_mm512_maskz_loadu_pd(due, in + i));
    const __mmask8 kept = _mm256_mask_cmp_ps_mask(due, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), largest, _CMP_LE_OQ);
    finite += __builtin_popcount(kept);
    _mm256_mask_storeu_ps(out + i, due, _mm256_maskz_mov_ps(kept, x));
  }
  return n - finite;
}

[[gnu::target("avx512f,avx512vl")]] void doublesAvx512(const float* in, double* out, const int n)
{
  for (int i = 0; i < n; i += 8)
  {
    const auto due = static_cast<__mmask8>(n - i >= 8 ? 0xFF : (1u << (n - i)) - 1u);
    _mm512_mask_storeu_pd(out + i, due, _mm512_cvtps_pd(_mm256_maskz_loadu_ps(due, in + i)));
  }
}
#endif
} // namespace

int toFiniteFloats(const double* in, float* out, const int n, const SimdKernel kernel) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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

} // namespace tallowmere_sound
