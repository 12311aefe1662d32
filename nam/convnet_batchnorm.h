#pragma once

#include "matrix.h"
#include "weights.h"

namespace nam::convnet
{

// A batch normalisation folded into one affine map per channel:
// y = x * scale + loc, scale = gamma / sqrt(var + eps), loc = beta - scale * mean.
// Weights, in order: dim means, dim variances, dim gammas, dim betas, one eps.
class BatchNorm
{
public:
  BatchNorm() = default;
  BatchNorm(int dim, weights_it& weights);

  // Row k of columns i_start ... i_end - 1, in place.
  void process_(Matrix& x, long i_start, long i_end) const;

private:
  Vector scale;
  Vector loc;
};

} // namespace nam::convnet
