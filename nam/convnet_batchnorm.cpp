/*
 * Folds batch-norm statistics into a per-channel scale and offset when the weights are loaded.
 * Applying it is then one multiply-add per value, in place, on columns [i_start, i_end).
 */
#include "convnet_batchnorm.h"

#include <cmath>

namespace nam::convnet
{

BatchNorm::BatchNorm(const int dim, weights_it& weights)
: scale(dim)
, loc(dim)
{
  Vector mean(dim), variance(dim), gamma(dim), beta(dim);
  // Reads mean, variance, gamma and beta, dim values each, then one eps: 4*dim+1 weights in all.
  for (Vector* values : {&mean, &variance, &gamma, &beta})
    for (int k = 0; k < dim; ++k)
      (*values)(k) = *(weights++);
  const float eps = *(weights++);
  for (int k = 0; k < dim; ++k)
  {
    // scale*x + loc then equals gamma*(x-mean)/sqrt(variance+eps) + beta.
    scale(k) = gamma(k) / std::sqrt(variance(k) + eps);
    loc(k) = beta(k) - scale(k) * mean(k);
  }
}

void BatchNorm::process_(Matrix& x, const long i_start, const long i_end) const
{
  auto columns = x.middleCols(i_start, i_end - i_start).array();
  columns.colwise() *= scale.array();
  columns.colwise() += loc.array();
}

} // namespace nam::convnet
