#pragma once

#include <cstddef>
#include <new>

namespace tallowmere_sound
{

// Storage starting on a cache line (64 bytes), so that vectors of up to 64 bytes read from
// multiples of 64 bytes into it are aligned loads.
template <typename T>
struct CacheAlignedAllocator
{
  using value_type = T;
  static constexpr std::align_val_t alignment{64};

  CacheAlignedAllocator() = default;
  template <typename U>
  CacheAlignedAllocator(const CacheAlignedAllocator<U>&) noexcept
  {
  }

  T* allocate(const std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, alignment); }

  template <typename U>
  bool operator==(const CacheAlignedAllocator<U>&) const noexcept
  {
    return true;
  }
  template <typename U>
  bool operator!=(const CacheAlignedAllocator<U>&) const noexcept
  {
    return false;
  }
};

} // namespace tallowmere_sound
