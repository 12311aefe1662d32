#pragma once

#include <cstddef>
#include <cstdint>

namespace hollowgrit::test
{

// Counts heap allocations (and frees) made while it lives: every global operator new (replaced
// in this test binary) and every C-level malloc/calloc/realloc, which is how Eigen
// allocates its matrices. Counting is process-wide, so keep other threads idle
// while a counter is open.
class AllocationCounter
{
public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // operator new / new[] calls (all forms) since construction.
  std::size_t new_calls() const;
  // malloc-level allocations since construction (operator new included).
  std::size_t heap_allocations() const;
  // The largest single request seen at either level since construction.
  std::size_t largest_request() const;
  // free() calls on a non-null pointer since construction (operator delete included).
  std::size_t heap_frees() const;
  // The most heap memory in use at any moment since construction, beyond what was in use then.
  std::size_t peak_growth() const;

private:
  std::size_t _new_calls_at_start;
  std::size_t _heap_allocations_at_start;
  std::size_t _heap_frees_at_start;
  std::size_t _previous_largest;
  std::int64_t _live_bytes_at_start;
  std::int64_t _previous_peak;
};

// Counts the heap allocations and frees (malloc level, operator new included) that the
// calling thread makes while it lives; other threads, a model loader say, may allocate
// meanwhile without being counted.
class ThreadAllocationCounter
{
public:
  ThreadAllocationCounter();
  ThreadAllocationCounter(const ThreadAllocationCounter&) = delete;
  ThreadAllocationCounter& operator=(const ThreadAllocationCounter&) = delete;

  std::size_t heap_allocations() const;
  std::size_t heap_frees() const;

private:
  std::size_t _heap_allocations_at_start;
  std::size_t _heap_frees_at_start;
};

} // namespace hollowgrit::test
