#pragma once

#include <cstddef>
#include <new>

namespace nam
{

// A std::allocator for vectors that SIMD kernels read in whole registers: storage starts on
// an `Alignment`-byte boundary, so that no register-wide load of an aligned run straddles two
// cache lines.
template <typename T, std::size_t Alignment>
struct AlignedAllocator
{
  using value_type = T;
  template <typename U>
  struct rebind
  {
    using other = AlignedAllocator<U, Alignment>;
  };

  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, Alignment>&) noexcept
  {
  }

  T* allocate(const std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{Alignment})); }
  void deallocate(T* const p, const std::size_t n) noexcept
  {
    ::operator delete(p, n * sizeof(T), std::align_val_t{Alignment});
  }

  template <typename U>
  bool operator==(const AlignedAllocator<U, Alignment>&) const noexcept
  {
    return true;
  }
};

} // namespace nam
