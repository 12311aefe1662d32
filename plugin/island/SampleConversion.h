#pragma once

#include "SimdKernel.h"

namespace tallowmere_sound
{

// The island's conversions between the host's and the model's doubles and its own floats,
// in the vectors a kernel has (the results are the same in any).

// Copies n samples to float, non-finite ones (and those beyond float's range) as silence,
// and returns how many were.
int toFiniteFloats(const double* in, float* out, int n, SimdKernel kernel) noexcept;

void toDoubles(const float* in, double* out, int n, SimdKernel kernel) noexcept;

// As toFiniteFloats, dealing the samples in turn to even (in[0], in[2], ...) and odd.
int dealFiniteFloats(const double* in, int n, float* even, float* odd, SimdKernel kernel) noexcept;

} // namespace tallowmere_sound
