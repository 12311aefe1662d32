/*
 * Pointwise convolution with no history, so each frame is mapped on its own. The constructor
 * shapes a block-diagonal matrix, or a per-channel vector when depthwise. set_weights_ fills it
 * from the weight stream. process_ writes into the preallocated output and process into a new
 * matrix; both share compute_.
 */
#include "conv1x1.h"

#include "conv1d.h"

namespace nam
{

Conv1x1::Conv1x1(const int in_channels, const int out_channels, const bool bias, const int groups)
{
  check_group_divisibility(in_channels, out_channels, groups);
  _num_groups = groups;
  _is_depthwise = in_channels == out_channels && in_channels == groups;
  if (_is_depthwise)
  {
    _depthwise_channels = in_channels;
    _depthwise_weight = Vector::Zero(in_channels);
  }
  else
    _weight = Matrix::Zero(out_channels, in_channels);
  _do_bias = bias;
  if (bias)
    _bias = Vector::Zero(out_channels);
}

void Conv1x1::set_weights_(weights_it& weights)
{
  if (_is_depthwise)
  {
    for (int c = 0; c < _depthwise_channels; ++c)
      _depthwise_weight(c) = *(weights++);
  }
  else
  {
    const int out_per_group = get_out_channels() / _num_groups;
    const int in_per_group = get_in_channels() / _num_groups;
    // Order is group, output row, input column; e.g. with 4 in, 4 out, 2 groups, g=1, o=1, i=0
    // fills entry (3, 2).
    for (int g = 0; g < _num_groups; ++g)
      for (int o = 0; o < out_per_group; ++o)
        for (int i = 0; i < in_per_group; ++i)
          _weight(g * out_per_group + o, g * in_per_group + i) = *(weights++);
  }
  if (_do_bias)
    for (Eigen::Index o = 0; o < _bias.size(); ++o)
      _bias(o) = *(weights++);
}

void Conv1x1::SetMaxBufferSize(const int max_buffer_size)
{
  // Not zeroed, since compute_ assigns rather than accumulates into the columns it writes.
  _output.resize(get_out_channels(), max_buffer_size);
}

template <typename Out>
void Conv1x1::compute_(const ConstBlockRef& input, const int num_frames, Out&& output) const
{
  const auto in = input.leftCols(num_frames);
  if (_is_depthwise)
    output = _depthwise_weight.asDiagonal() * in;
  else
    output.noalias() = _weight.lazyProduct(in);
  if (_do_bias)
    output.colwise() += _bias;
}

void Conv1x1::process_(const ConstBlockRef& input, const int num_frames)
{
  // Writes straight into the leftmost num_frames columns of _output, without a temporary.
  compute_(input, num_frames, _output.leftCols(num_frames));
}

Matrix Conv1x1::process(const Matrix& input, const int num_frames) const
{
  Matrix result(get_out_channels(), num_frames);
  compute_(input, num_frames, result);
  return result;
}

int Conv1x1::get_in_channels() const
{
  return _is_depthwise ? _depthwise_channels : static_cast<int>(_weight.cols());
}

int Conv1x1::get_out_channels() const
{
  return _is_depthwise ? _depthwise_channels : static_cast<int>(_weight.rows());
}

long Conv1x1::get_num_weights() const
{
  // In-group weights only: 8 out, 8 in, 2 groups gives 32, plus the bias if present.
  const long taps = _is_depthwise ? long{_depthwise_channels}
                                  : long{get_out_channels()} * (get_in_channels() / _num_groups);
  return taps + (_do_bias ? static_cast<long>(_bias.size()) : 0L);
}

} // namespace nam
