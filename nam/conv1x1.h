#pragma once

#include "matrix.h"
#include "weights.h"

namespace nam
{

// Pointwise grouped convolution (kernel size 1) with optional bias and no history.
// in == out == groups is depthwise: one weight per channel.
class Conv1x1
{
public:
  Conv1x1() = default;
  Conv1x1(int in_channels, int out_channels, bool bias, int groups);

  void set_weights_(weights_it& weights);
  void SetMaxBufferSize(int max_buffer_size);
  // Writes the first num_frames columns of GetOutput().
  void process_(const ConstBlockRef& input, int num_frames);
  // Allocating variant for non-real-time callers; leaves GetOutput() untouched.
  Matrix process(const Matrix& input, int num_frames) const;

  int get_in_channels() const;
  int get_out_channels() const;
  long get_num_weights() const;
  const Matrix& GetOutput() const { return _output; }

private:
  template <typename Out>
  void compute_(const ConstBlockRef& input, int num_frames, Out&& output) const;

  Matrix _weight;
  Vector _depthwise_weight;
  bool _is_depthwise = false;
  int _depthwise_channels = 0;
  Vector _bias;
  int _num_groups = 1;
  Matrix _output;
  bool _do_bias = false;
};

} // namespace nam
