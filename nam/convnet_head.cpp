/*
 * The constructor reads the head's weights row by row and then the biases, advancing the caller's
 * iterator past both; process_ applies that map to a range of columns.
 */
#include "convnet_head.h"

namespace nam::convnet
{

_Head::_Head(const int in_channels, const int out_channels, weights_it& weights)
: _weight(out_channels, in_channels)
, _bias(out_channels)
{
  for (int row = 0; row < out_channels; ++row)
    for (int column = 0; column < in_channels; ++column)
      _weight(row, column) = *(weights++);
  for (int row = 0; row < out_channels; ++row)
    _bias(row) = *(weights++);
}

void _Head::process_(const Matrix& input, Matrix& output, const long i_start, const long i_end) const
{
  const long n = i_end - i_start;
  // Resizing discards contents. An output that is already large enough is kept, and only its left
  // columns are written.
  if (output.rows() != _weight.rows() || output.cols() < n)
    output.resize(_weight.rows(), n);
  auto result = output.leftCols(n);
  result.noalias() = _weight.lazyProduct(input.middleCols(i_start, n));
  result.colwise() += _bias;
}

} // namespace nam::convnet
