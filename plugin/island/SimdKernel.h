#pragma once

#include "nam/kernel_choice.h"

namespace tallowmere_sound
{

// The widest instructions the island's converters use on the calling thread, as the models'
// kernel choice allows and the processor runs.
enum class SimdKernel
{
  Baseline,
  Avx2,
  Avx512,
};

inline SimdKernel chosenSimdKernel()
{
  const auto choice = nam::detail::CurrentKernelChoice();
  if (choice == nam::detail::KernelChoice::Baseline || !nam::detail::CpuHasAvx2Fma())
    return SimdKernel::Baseline;
  return choice == nam::detail::KernelChoice::Widest && nam::detail::CpuHasAvx512() ? SimdKernel::Avx512
                                                                                    : SimdKernel::Avx2;
}

} // namespace tallowmere_sound
