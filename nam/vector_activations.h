#pragma once

#include <limits>

// The element-wise activations on SIMD registers (GCC vector types of floats), for the
// WaveNet's planar kernels, which apply them while a layer's values are still in L1, and
// the LSTM's gates. Each computes
// the same formula as its scalar activation; the exact tanh and the exponential are
// polynomial evaluations accurate to a few units in the last place, and the rest use
// the scalar activations' own grouping of operations.
namespace nam::detail::vector_activations
{

template <typename V>
using Mask = decltype(V{} < V{});

template <typename V>
[[gnu::always_inline]] inline V splat(const float value)
{
  return V{} + value;
}

template <typename V>
[[gnu::always_inline]] inline V abs(const V x)
{
  return (V)((Mask<V>)x & std::numeric_limits<int>::max());
}

// e^x with the argument reduced to r in [-ln2/2, ln2/2] around n ln2 (ln2 split in two
// parts so n ln2 is exact), a degree-7 polynomial for e^r and 2^n built in the exponent bits.
// Beyond +-88.376 (where 2^n leaves the exponent's range) it is infinity or zero.
template <typename V>
[[gnu::always_inline]] inline V exp(const V x)
{
  using I = Mask<V>;
  constexpr float kLimit = 88.3762626647949f;
  const V clamped = x > kLimit ? splat<V>(kLimit) : (x < -kLimit ? splat<V>(-kLimit) : x);
  const V scaled = clamped * 1.44269504088896341f + 0.5f;
  V n = __builtin_convertvector(__builtin_convertvector(scaled, I), V);
  n = n > scaled ? n - 1.0f : n; // floor: the conversion truncates towards zero
  const V r = clamped - n * 0.693359375f + n * 2.12194440e-4f;
  V p = 1.9875691500e-4f * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * (r * r) + r + 1.0f;
  const I exponent = (__builtin_convertvector(n, I) + 127) << 23;
  const V result = p * (V)exponent;
  return x > kLimit ? splat<V>(std::numeric_limits<float>::infinity()) : (x < -kLimit ? V{} : result);
}

// An odd polynomial below |x| = 0.625, where 1 - 2 / (e^2|x| + 1) would lose digits to
// cancellation; that form above it, with |x| capped at 9, where tanh is 1 in float.
template <typename V>
[[gnu::always_inline]] inline V tanh(const V x)
{
  const V ax = abs(x);
  const V x2 = x * x;
  V p = -5.70498872745e-3f * x2 + 2.06390887954e-2f;
  p = p * x2 - 5.37397155531e-2f;
  p = p * x2 + 1.33314422036e-1f;
  p = p * x2 - 3.33332819422e-1f;
  const V small = p * x2 * x + x;
  const V e = exp(2.0f * (ax < 9.0f ? ax : splat<V>(9.0f)));
  const V large = 1.0f - 2.0f / (e + 1.0f);
  // A NaN fails every comparison and so takes the polynomial, which keeps it NaN.
  return ax >= 0.625f ? (x < 0.0f ? -large : large) : small;
}

template <typename V>
[[gnu::always_inline]] inline V fast_tanh(const V x)
{
  constexpr float A = 2.45550752f;
  constexpr float B = 0.821226656f;
  constexpr float C = 0.893229842f;
  constexpr float D = 2.44506645f;
  constexpr float E = 0.814642727f;
  const V ax = abs(x);
  const V x2 = x * x;
  const V numerator = ((B * ax + C) * x2 + (A * ax + A)) * x;
  const V denominator = abs(E * x * ax + x) * (x2 + D) + D;
  return numerator / denominator;
}

template <typename V>
[[gnu::always_inline]] inline V sigmoid(const V x)
{
  return 1.0f / (exp(-x) + 1.0f);
}

// The functions as objects, so a kernel template can take any of them.
struct Tanh
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return tanh(x);
  }
};

struct FastTanh
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return fast_tanh(x);
  }
};

struct Sigmoid
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return sigmoid(x);
  }
};

struct SiLU
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return sigmoid(x) * x;
  }
};

struct ReLU
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return x < 0.0f ? V{} : x;
  }
};

struct LeakyReLU
{
  float slope;
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return x > 0.0f ? x : x * slope;
  }
};

struct Hardtanh
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    const V lower = -1.0f < x ? x : splat<V>(-1.0f);
    return lower < 1.0f ? lower : splat<V>(1.0f);
  }
};

struct LeakyHardtanh
{
  float min_val;
  float max_val;
  float min_slope;
  float max_slope;
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    const V below = (x - min_val) * min_slope + min_val;
    const V above = (x - max_val) * max_slope + max_val;
    return x < min_val ? below : (x > max_val ? above : x);
  }
};

struct Softsign
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return x / (abs(x) + 1.0f);
  }
};

struct Hardswish
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    const V t = x + 3.0f;
    const V r = t < 0.0f ? V{} : (t < 6.0f ? t : splat<V>(6.0f));
    return r * x * 0.166666672f;
  }
};

} // namespace nam::detail::vector_activations
