#include "support/counting_allocator.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<std::size_t> g_new_calls{0};
std::atomic<std::size_t> g_heap_allocations{0};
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

void note_free(const void* pointer)
{
  if (pointer == nullptr)
    return;
  g_heap_frees.fetch_add(1, std::memory_order_relaxed);
  ++t_heap_frees;
}

void note_request(const std::size_t size)
{
  std::size_t seen = g_largest_request.load(std::memory_order_relaxed);
  while (size > seen && !g_largest_request.compare_exchange_weak(seen, size, std::memory_order_relaxed))
  {
  }
}

void* counted_new(std::size_t size)
{
  g_new_calls.fetch_add(1, std::memory_order_relaxed);
  note_request(size);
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
namespace
{
void on_malloc(const volatile void*, const std::size_t size)
{
  note_allocation();
  note_request(size);
}
void on_free(const volatile void* pointer)
{
  note_free(const_cast<const void*>(pointer));
}
const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
} // namespace
#else
extern "C"
{
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size)
{
  note_allocation();
  note_request(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
  note_allocation();
  note_request(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size)
{
  note_allocation();
  note_request(size);
  return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
  note_allocation();
  note_request(size);
  return __libc_memalign(alignment, size);
}

void free(void* pointer)
{
  note_free(pointer);
  __libc_free(pointer);
}
}
#endif

void* operator new(std::size_t size)
{
  return counted_new(size);
}
void* operator new[](std::size_t size)
{
  return counted_new(size);
}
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

AllocationCounter::AllocationCounter()
: _new_calls_at_start(g_new_calls.load())
, _heap_allocations_at_start(g_heap_allocations.load())
, _heap_frees_at_start(g_heap_frees.load())
, _previous_largest(g_largest_request.exchange(0))
{
}

AllocationCounter::~AllocationCounter()
{
  const std::size_t largest = g_largest_request.load();
  g_largest_request.store(std::max(largest, _previous_largest));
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

std::size_t AllocationCounter::largest_request() const
{
  return g_largest_request.load();
}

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
