#pragma once

#include <cstdint>

#include "vector_activations.h"

namespace nam::lstm::detail
{

// The LSTM's gate non-linearities on whole SIMD registers. `Isa` names a float vector type
// `vec`, the integer vector `ivec` of the same width (GCC vector extensions), its broadcast
// `splat` and its multiply-add `madd`, so one body serves every instruction set. All inline:
// the cell kernels evaluate them in registers.
//
// Fast forms: the rational tanh approximation with the operations grouped exactly as the
// scalar ActivationFastTanh::fast_tanh groups them, so they give the same bits (as long as
// the compiler does not fuse multiply-adds here). Exact forms: exp and tanh to within a few
// units in the last place of the single-precision library functions; their polynomials use
// fused multiply-adds where the instruction set has them.
//
// The logistic takes half its argument, as the cell keeps its logistic gates halved.
template <typename Isa>
struct GateMath
{
  using vec = typename Isa::vec;
  using ivec = typename Isa::ivec;

  [[gnu::always_inline]] static vec splat(const float x) { return Isa::splat(x); }

  [[gnu::always_inline]] static vec madd(const vec a, const vec b, const vec c) { return Isa::madd(a, b, c); }

  [[gnu::always_inline]] static vec abs(const vec x) { return (vec)((ivec)x & 0x7fffffff); }

  // Sign bit of `from` on the magnitude `to`, which must be non-negative.
  [[gnu::always_inline]] static vec with_sign_of(const vec to, const vec from)
  {
    return (vec)((ivec)to | ((ivec)from & static_cast<std::int32_t>(0x80000000u)));
  }

  // The runtime's fast tanh, as the WaveNet kernels evaluate it.
  [[gnu::always_inline]] static vec fast_tanh(const vec x) { return nam::detail::vector_activations::fast_tanh(x); }

  // The logistic of z from z / 2: (fast_tanh(z / 2) + 1) / 2.
  [[gnu::always_inline]] static vec fast_sigmoid_of_half(const vec half_z) { return (fast_tanh(half_z) + 1.0f) * 0.5f; }

  // exp(x) = 2^n exp(r), n = round(x / ln 2), r = x - n ln 2 in two parts; exp(r) by a degree-6
  // polynomial. Arguments are clamped so that 2^n stays a normal number: below about -87 the
  // result is a tiny normal instead of a denormal or 0, above 88 it stays finite.
  [[gnu::always_inline]] static vec exp(vec x)
  {
    const vec low = splat(-87.3f);
    const vec high = splat(88.0f);
    x = x < low ? low : x;
    x = x > high ? high : x;
    // Adding 1.5 * 2^23 rounds to an integer, which then sits in the low mantissa bits.
    const vec round_magic = splat(12582912.0f);
    const vec shifted = madd(x, splat(1.44269504f), round_magic);
    const vec n = shifted - round_magic;
    const vec r = madd(n, splat(2.12194440e-4f), madd(n, splat(-0.693359375f), x));
    const vec r2 = r * r;
    vec p = madd(splat(1.9875691500e-4f), r, splat(1.3981999507e-3f));
    p = madd(p, r, splat(8.3334519073e-3f));
    p = madd(p, r, splat(4.1665795894e-2f));
    p = madd(p, r, splat(1.6666665459e-1f));
    p = madd(p, r, splat(5.0000001201e-1f));
    p = madd(p, r2, r + 1.0f);
    const ivec exponent = ((ivec)shifted - (ivec)round_magic + 127) << 23;
    return p * (vec)exponent;
  }

  // The logistic of z from z / 2: 1 / (exp(-z) + 1).
  [[gnu::always_inline]] static vec exact_sigmoid_of_half(const vec half_z)
  {
    return 1.0f / (exp(-2.0f * half_z) + 1.0f);
  }

  // An odd polynomial near 0, where 1 - 2 / (exp(2|x|) + 1) would cancel; that form elsewhere.
  [[gnu::always_inline]] static vec exact_tanh(const vec x)
  {
    const vec ax = abs(x);
    const vec x2 = x * x;
    vec p = madd(splat(-5.70498872745e-3f), x2, splat(2.06390887954e-2f));
    p = madd(p, x2, splat(-5.37397155531e-2f));
    p = madd(p, x2, splat(1.33314422036e-1f));
    p = madd(p, x2, splat(-3.33332819422e-1f));
    const vec near_zero = madd(p * x2, x, x);
    const vec far = with_sign_of(1.0f - 2.0f / (exp(ax + ax) + 1.0f), x);
    return ax < 0.625f ? near_zero : far;
  }
};

} // namespace nam::lstm::detail
