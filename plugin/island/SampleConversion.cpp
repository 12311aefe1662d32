#include "SampleConversion.h"

#include <cmath>
#include <limits>

#include "nam/kernel_choice.h"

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
#endif
} // namespace

int toFiniteFloats(const double* in, float* out, const int n) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (nam::detail::CpuHasAvx2Fma())
    return finiteFloatsAvx2(in, out, n);
#endif
  return finiteFloatsLoop(in, out, n);
}

void toDoubles(const float* in, double* out, const int n) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (nam::detail::CpuHasAvx2Fma())
    return doublesAvx2(in, out, n);
#endif
  doublesLoop(in, out, n);
}

} // namespace tallowmere_sound
