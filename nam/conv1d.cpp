/*
 * Implements the dilated causal convolution. set_size_ shapes per-tap storage, either
 * block-diagonal matrices or, when depthwise, vectors. set_weights_ fills that storage from the
 * flat weight stream. SetMaxBufferSize sizes the input history and the output, and Process
 * convolves one block against that history. Calls go in that order: size, weights, buffer size,
 * then Process.
 */
#include "conv1d.h"

#include <stdexcept>
#include <string>

namespace nam
{

void check_group_divisibility(const int in_channels, const int out_channels, const int groups)
{
  if (in_channels % groups != 0)
    throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups ("
                             + std::to_string(groups) + ")");
  if (out_channels % groups != 0)
    throw std::runtime_error("out_channels (" + std::to_string(out_channels) + ") must be divisible by numGroups ("
                             + std::to_string(groups) + ")");
}

Conv1D::Conv1D(const int in_channels, const int out_channels, const int kernel_size, const int bias,
               const int dilation, const int groups)
{
  set_size_(in_channels, out_channels, kernel_size, bias != 0, dilation, groups);
}

void Conv1D::set_size_(const int in_channels, const int out_channels, const int kernel_size, const bool do_bias,
                       const int dilation, const int groups)
{
  check_group_divisibility(in_channels, out_channels, groups);
  _num_groups = groups;
  _dilation = dilation;
  // Depthwise only when all three counts match, e.g. 16 in, 16 out, 16 groups; 16, 16, 8 stays
  // grouped.
  _is_depthwise = in_channels == out_channels && in_channels == groups;
  if (_is_depthwise)
  {
    _depthwise_channels = in_channels;
    _weight.clear();
    _depthwise_weight.assign(kernel_size, Vector::Zero(in_channels));
  }
  else
  {
    _depthwise_channels = 0;
    _depthwise_weight.clear();
    _weight.assign(kernel_size, Matrix::Zero(out_channels, in_channels));
  }
  if (do_bias)
    _bias = Vector::Zero(out_channels);
  else
    _bias.resize(0);
}

void Conv1D::set_weights_(weights_it& weights)
{
  const int kernel_size = get_kernel_size();
  if (_is_depthwise)
  {
    // Depthwise order is channel-major, then tap.
    for (int c = 0; c < _depthwise_channels; ++c)
      for (int k = 0; k < kernel_size; ++k)
        _depthwise_weight[k](c) = *(weights++);
  }
  else
  {
    const int out_per_group = get_out_channels() / _num_groups;
    const int in_per_group = get_in_channels() / _num_groups;
    // Order is group, output row, input column, tap; entries outside a group's block stay at the
    // zeros set_size_ wrote. Example with 4 in, 4 out, 2 groups: g=1, o=0, i=1 writes entry (2,
    // 3).
    for (int g = 0; g < _num_groups; ++g)
      for (int o = 0; o < out_per_group; ++o)
        for (int i = 0; i < in_per_group; ++i)
          for (int k = 0; k < kernel_size; ++k)
            _weight[k](g * out_per_group + o, g * in_per_group + i) = *(weights++);
  }
  // The bias comes last; with no bias nothing more is consumed.
  for (Eigen::Index o = 0; o < _bias.size(); ++o)
    _bias(o) = *(weights++);
}

void Conv1D::set_size_and_weights_(const int in_channels, const int out_channels, const int kernel_size,
                                   const int dilation, const bool do_bias, const int groups, weights_it& weights)
{
  set_size_(in_channels, out_channels, kernel_size, do_bias, dilation, groups);
  set_weights_(weights);
}

void Conv1D::SetMaxBufferSize(const int max_buffer_size)
{
  _max_buffer_size = max_buffer_size;
  const int kernel_size = get_kernel_size();
  // History must reach the oldest tap, (K-1)*dilation frames back, e.g. K=3, d=2 keeps 4 frames; a
  // zero-tap kernel keeps none.
  _input_buffer.SetMaxLookback(kernel_size > 0 ? std::int64_t{kernel_size - 1} * _dilation : 0);
  _input_buffer.Reset(get_in_channels(), max_buffer_size);
  _output.setZero(get_out_channels(), max_buffer_size);
}

void Conv1D::Process(const ConstBlockRef& input, const int num_frames)
{
  _input_buffer.Write(input, num_frames);
  auto output = _output.leftCols(num_frames);
  // Taps are summed into output, so it must start from zero for every block.
  output.setZero();
  const int kernel_size = get_kernel_size();
  for (int k = 0; k < kernel_size; ++k)
  {
    // The last tap (k = K-1) reads the current frames with lookback 0; tap 0 reads the furthest
    // back.
    const long lookback = static_cast<long>(kernel_size - 1 - k) * _dilation;
    const auto block = _input_buffer.Read(num_frames, lookback);
    if (_is_depthwise)
      output += _depthwise_weight[k].asDiagonal() * block;
    else
      output.noalias() += _weight[k].lazyProduct(block);
  }
  if (_bias.size() > 0)
    output.colwise() += _bias;
  // Advanced only after all taps have read, so the next block sees these frames as history.
  _input_buffer.Advance(num_frames);
}

int Conv1D::get_kernel_size() const
{
  return static_cast<int>(_is_depthwise ? _depthwise_weight.size() : _weight.size());
}

int Conv1D::get_in_channels() const
{
  if (_is_depthwise)
    return _depthwise_channels;
  // Channel counts of a grouped convolution come from the first tap's matrix; before set_size_
  // there are none, giving 0.
  return _weight.empty() ? 0 : static_cast<int>(_weight[0].cols());
}

int Conv1D::get_out_channels() const
{
  if (_is_depthwise)
    return _depthwise_channels;
  return _weight.empty() ? 0 : static_cast<int>(_weight[0].rows());
}

long Conv1D::get_num_weights() const
{
  const long kernel_size = get_kernel_size();
  // Counts only in-group taps, not stored zeros: K=3, 8 out, 8 in, 2 groups gives 3*8*4 = 96, plus
  // the bias.
  const long taps = _is_depthwise
                      ? long{_depthwise_channels} * kernel_size
                      : kernel_size * get_out_channels() * (get_in_channels() / _num_groups);
  return static_cast<long>(_bias.size()) + taps;
}

} // namespace nam
