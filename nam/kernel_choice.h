#pragma once

namespace nam::detail
{

// Which SIMD kernels the models built on the calling thread use: the widest the processor
// supports (default), or the portable baseline (to test and measure it on any machine).
enum class KernelChoice
{
  Widest,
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

} // namespace nam::detail
