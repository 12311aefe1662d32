/*
 * Holds the calling thread's kernel choice, which ScopedKernelChoice sets and then restores when
 * it is destroyed. It also probes the processor's SIMD features.
 */
#include "kernel_choice.h"

namespace nam::detail
{
namespace
{
// Thread-local, so a scoped choice on one thread leaves models built on other threads unaffected.
thread_local KernelChoice gKernelChoice = KernelChoice::Widest;
}

ScopedKernelChoice::ScopedKernelChoice(const KernelChoice choice)
: _previous(gKernelChoice)
{
  gKernelChoice = choice;
}

ScopedKernelChoice::~ScopedKernelChoice()
{
  gKernelChoice = _previous;
}

KernelChoice CurrentKernelChoice()
{
  return gKernelChoice;
}

bool CpuHasAvx2Fma()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // A function-local static, so the processor is probed on the first call and later calls return
  // the stored answer.
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
#else
  return false;
#endif
}

bool CpuHasAvx512()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return has;
#else
  return false;
#endif
}

} // namespace nam::detail
