#pragma once

#include <vector>

#include "island/SimdKernel.h"

namespace hollowgrit::test
{

// The island's kernels this processor runs, the portable one first.
inline std::vector<tallowmere_sound::SimdKernel> simdKernelsHere()
{
  std::vector<tallowmere_sound::SimdKernel> kernels{tallowmere_sound::SimdKernel::Baseline};
  if (nam::detail::CpuHasAvx2Fma())
    kernels.push_back(tallowmere_sound::SimdKernel::Avx2);
  if (nam::detail::CpuHasAvx512())
    kernels.push_back(tallowmere_sound::SimdKernel::Avx512);
  return kernels;
}

} // namespace hollowgrit::test
