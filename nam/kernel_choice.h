#pragma once

namespace nam::detail
{

// Which SIMD kernels the models built on the calling thread use: the widest the processor
// supports (default), at most AVX2 with FMA, or the portable baseline (to test and measure
// each on any machine that has it).
enum class KernelChoice
{
  Widest,
  UpToAvx2,
  Baseline,
};

class ScopedKernelChoice
{
public:
  explicit ScopedKernelChoice(KernelChoice choice);
  ~ScopedKernelChoice();
  ScopedKernelChoice(const ScopedKernelChoice&) = delete;
  ScopedKernelChoice& operator=(const ScopedKernelChoice&) = delete;

private:
  KernelChoice _previous;
};

// The calling thread's choice.
KernelChoice CurrentKernelChoice();

// Whether this processor runs AVX2 with FMA (always false off x86-64).
bool CpuHasAvx2Fma();

// Whether this processor runs the AVX-512 foundation and DQ instructions (always false off
// x86-64).
bool CpuHasAvx512();

} // namespace nam::detail
