#pragma once

#include "matrix.h"
#include "weights.h"

namespace nam::convnet
{

// The pointwise linear head: out_channels x C weights (row-major in the file), then out_channels biases.
class _Head
{
public:
  _Head() = default;
  _Head(int in_channels, int out_channels, weights_it& weights);

  // Writes _weight * input columns i_start ... i_end - 1, plus the bias, into the first
  // i_end - i_start columns of output (resized only when it is too small).
  void process_(const Matrix& input, Matrix& output, long i_start, long i_end) const;

private:
  Matrix _weight; // out_channels x C
  Vector _bias; // out_channels
};

} // namespace nam::convnet
