/*
 * Counts heap traffic for tests by replacing every global operator new and delete and, outside
 * sanitizer builds, the C allocation functions, feeding process-wide atomic counters and
 * per-thread counts. operator new goes through counted_new or counted_aligned_new, which count the
 * call and the request and then call malloc or aligned_alloc, so the same block is counted again
 * at the malloc level; every operator delete ends in free. Under a sanitizer the malloc-level
 * counts come from the sanitizer's malloc and free hooks instead. AllocationCounter snapshots the
 * globals when built and reports differences, while ThreadAllocationCounter does the same with the
 * calling thread's counts alone.
 */
#include "support/counting_allocator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace
{
// operator new calls of every form, counted before the allocation, so a call that then throws
// bad_alloc still counts.
std::atomic<std::size_t> g_new_calls{0};
std::atomic<std::size_t> g_heap_allocations{0};
// Largest single size asked for at either level; AllocationCounter zeroes it on construction and
// merges the earlier value back on destruction.
std::atomic<std::size_t> g_largest_request{0};
std::atomic<std::size_t> g_heap_frees{0};
// The calling thread's own counts (static TLS: no allocation to reach them).
thread_local std::size_t t_heap_allocations = 0;
thread_local std::size_t t_heap_frees = 0;

void note_allocation()
{
  g_heap_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_heap_allocations;
}

// A null pointer returns early, so free(nullptr) and deleting a null pointer leave the free counts
// unchanged.
void note_free(const void* pointer)
{
  if (pointer == nullptr)
    return;
  g_heap_frees.fetch_add(1, std::memory_order_relaxed);
  ++t_heap_frees;
}

// Signed: a block allocated before counting began (or through an entry point not counted) may be
// freed while counting.
std::atomic<std::int64_t> g_live_bytes{0};
std::atomic<std::int64_t> g_peak_live_bytes{0};

// Lock-free maximum: a failed compare_exchange_weak reloads seen, so the loop retries only while
// value still beats what another thread stored, and a spurious failure just loops again.
template <typename T>
void raise_to(std::atomic<T>& maximum, const T value)
{
  T seen = maximum.load(std::memory_order_relaxed);
  while (value > seen && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed))
  {
  }
}

void note_request(const std::size_t size)
{
  raise_to(g_largest_request, size);
}

// fetch_add returns the total before this block, so adding bytes again gives the total just after
// it: 100 live plus a 32-byte block gives a candidate peak of 132.
void note_block(const std::size_t size)
{
  const auto bytes = static_cast<std::int64_t>(size);
  raise_to(g_peak_live_bytes, g_live_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void note_release(const std::size_t size)
{
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

void* counted_new(std::size_t size)
{
  g_new_calls.fetch_add(1, std::memory_order_relaxed);
  note_request(size);
  // malloc(0) may return null, which would look like failure; one byte yields a distinct non-null
  // pointer.
  if (size == 0)
    size = 1;
  if (void* p = std::malloc(size))
    return p;
  throw std::bad_alloc();
}

void* counted_aligned_new(std::size_t size, const std::align_val_t alignment)
{
  g_new_calls.fetch_add(1, std::memory_order_relaxed);
  note_request(size);
  const auto align = static_cast<std::size_t>(alignment);
  // The size is rounded up to a multiple of the alignment: size 100 with alignment 64 gives (100 +
  // 63) / 64 * 64 = 128, and size 0 becomes 1 and then 64.
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded))
    return p;
  throw std::bad_alloc();
}
} // namespace

// Malloc-level counting. Under a sanitizer the sanitizer owns malloc, so its hook
// interface is used; otherwise the C allocation entry points are interposed and forwarded
// to glibc's own implementation.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* pointer);
namespace
{
void on_malloc(const volatile void*, const std::size_t size)
{
  note_allocation();
  note_request(size);
  note_block(size);
}
void on_free(const volatile void* pointer)
{
  note_free(const_cast<const void*>(pointer));
  if (pointer != nullptr)
    note_release(__sanitizer_get_allocated_size(pointer));
}
// Initialising a namespace-scope constant installs the hooks during static initialisation, before
// main runs.
const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
} // namespace
#else
#include <malloc.h>

extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

// Live bytes are counted as the blocks glibc hands out, so that a free subtracts what its
// allocation added.
void* noted(void* pointer)
{
  if (pointer != nullptr)
    note_block(malloc_usable_size(pointer));
  return pointer;
}

void* malloc(std::size_t size)
{
  note_allocation();
  note_request(size);
  return noted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size)
{
  note_allocation();
  note_request(count * size);
  return noted(__libc_calloc(count, size));
}

void* realloc(void* pointer, std::size_t size)
{
  note_allocation();
  note_request(size);
  // The usable size is read before the call because a moved block can no longer be queried; it is
  // subtracted only when the old block is gone, that is on success or when size is zero, since a
  // failed realloc leaves the old block live.
  const std::size_t released = pointer != nullptr ? malloc_usable_size(pointer) : 0;
  void* moved = __libc_realloc(pointer, size);
  if (moved != nullptr || size == 0)
    note_release(released);
  return noted(moved);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
  note_allocation();
  note_request(size);
  return noted(__libc_memalign(alignment, size));
}

void free(void* pointer)
{
  note_free(pointer);
  // The block's size must be read before __libc_free returns it to glibc.
  if (pointer != nullptr)
    note_release(malloc_usable_size(pointer));
  __libc_free(pointer);
}
}
#endif

// Routing every form through counted_new keeps the new-call and largest-request counts in one
// place.
void* operator new(std::size_t size)
{
  return counted_new(size);
}
void* operator new[](std::size_t size)
{
  return counted_new(size);
}
// The nothrow forms turn counted_new's bad_alloc into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try
  {
    return counted_new(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  try
  {
    return counted_new(size);
  }
  catch (...)
  {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
  return counted_aligned_new(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
  return counted_aligned_new(size, alignment);
}
// Every delete form ends in std::free; the size and alignment arguments go unused because the
// released byte count is read from the block itself.
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete[](void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

namespace hollowgrit::test
{

// exchange zeroes the largest request so largest_request covers only this counter's lifetime, and
// sets the peak to the bytes live now so peak growth starts at zero.
AllocationCounter::AllocationCounter()
: _new_calls_at_start(g_new_calls.load())
, _heap_allocations_at_start(g_heap_allocations.load())
, _heap_frees_at_start(g_heap_frees.load())
, _previous_largest(g_largest_request.exchange(0))
, _live_bytes_at_start(g_live_bytes.load())
, _previous_peak(g_peak_live_bytes.exchange(_live_bytes_at_start))
{
}

// Restores the outer maxima while keeping what happened during this counter, so an enclosing
// counter still sees its own largest request and peak.
AllocationCounter::~AllocationCounter()
{
  const std::size_t largest = g_largest_request.load();
  g_largest_request.store(std::max(largest, _previous_largest));
  raise_to(g_peak_live_bytes, _previous_peak);
}

// With 1000 bytes live at construction and a peak of 1500 since, this returns 500; a negative
// difference is reported as 0.
std::size_t AllocationCounter::peak_growth() const
{
  return static_cast<std::size_t>(std::max<std::int64_t>(g_peak_live_bytes.load() - _live_bytes_at_start, 0));
}

std::size_t AllocationCounter::new_calls() const
{
  return g_new_calls.load() - _new_calls_at_start;
}

std::size_t AllocationCounter::heap_allocations() const
{
  return g_heap_allocations.load() - _heap_allocations_at_start;
}

std::size_t AllocationCounter::heap_frees() const
{
  return g_heap_frees.load() - _heap_frees_at_start;
}

// Read directly rather than as a difference, because the constructor reset the value to zero.
std::size_t AllocationCounter::largest_request() const
{
  return g_largest_request.load();
}

// Plain thread-locals need no atomics: only the owning thread ever changes them.
ThreadAllocationCounter::ThreadAllocationCounter()
: _heap_allocations_at_start(t_heap_allocations)
, _heap_frees_at_start(t_heap_frees)
{
}

std::size_t ThreadAllocationCounter::heap_allocations() const
{
  return t_heap_allocations - _heap_allocations_at_start;
}

std::size_t ThreadAllocationCounter::heap_frees() const
{
  return t_heap_frees - _heap_frees_at_start;
}

} // namespace hollowgrit::test
