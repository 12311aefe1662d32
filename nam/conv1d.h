#pragma once

#include <vector>

#include "matrix.h"
#include "ring_buffer.h"
#include "weights.h"

namespace nam
{

// Dilated, causal, grouped 1-D convolution with optional bias.
// Tap k multiplies the input delayed by (K - 1 - k) * dilation:
//   y[o, t] = b[o] + sum_k sum_i W_k[o, i] * x[i, t - (K - 1 - k) * d]
// Grouped weights are stored as full block-diagonal matrices; in == out == groups
// is depthwise and stores one vector per tap instead.
class Conv1D
{
public:
  Conv1D() = default;
  Conv1D(int in_channels, int out_channels, int kernel_size, int bias, int dilation, int groups);

  void set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups);
  void set_weights_(weights_it& weights);
  void set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias,
                             int groups, weights_it& weights);
  void SetMaxBufferSize(int max_buffer_size);
  // input: in_channels rows, at least num_frames columns. Result: first num_frames columns of GetOutput().
  void Process(const ConstBlockRef& input, int num_frames);

  int get_kernel_size() const;
  int get_in_channels() const;
  int get_out_channels() const;
  int get_dilation() const { return _dilation; }
  long get_num_weights() const;
  const Matrix& GetOutput() const { return _output; }
  // Writable so an owner can post-process the result in place (e.g. activate it).
  Matrix& GetOutput() { return _output; }

private:
  std::vector<Matrix> _weight;
  std::vector<Vector> _depthwise_weight;
  bool _is_depthwise = false;
  int _depthwise_channels = 0;
  Vector _bias;
  int _dilation = 1;
  int _num_groups = 1;
  RingBuffer _input_buffer;
  Matrix _output;
  int _max_buffer_size = 0;
};

// Throws unless both channel counts are divisible by the group count.
void check_group_divisibility(int in_channels, int out_channels, int groups);

} // namespace nam
