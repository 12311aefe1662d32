#pragma once

#include <Eigen/Dense>

namespace nam
{

// A signal block: one row per channel, one column per sample, column-major.
using Matrix = Eigen::MatrixXf;
using Vector = Eigen::VectorXf;
// Read-only and writable views of the first columns of a block (or any block with an outer stride).
using ConstBlockRef = Eigen::Ref<const Matrix, 0, Eigen::OuterStride<>>;
using BlockRef = Eigen::Ref<Matrix, 0, Eigen::OuterStride<>>;

} // namespace nam
