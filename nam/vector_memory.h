#pragma once

#include <cstring>

namespace nam::detail
{

// Unaligned loads and stores of an instruction set's register type (Isa::vec, a GCC vector
// type or a plain float), through memcpy so that no alignment or aliasing is assumed.
template <typename Isa>
[[gnu::always_inline]] inline typename Isa::vec load(const float* p)
{
  typename Isa::vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename Isa>
[[gnu::always_inline]] inline void store(float* p, const typename Isa::vec v)
{
  std::memcpy(p, &v, sizeof v);
}

} // namespace nam::detail
