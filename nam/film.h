#pragma once

#include "conv1x1.h"
#include "matrix.h"
#include "weights.h"

namespace nam
{

// Feature-wise linear modulation: out = in * scale(cond) [+ shift(cond)], where scale
// (rows 0..D-1) and shift (rows D..2D-1) come from one 1x1 convolution of the condition.
class FiLM
{
public:
  FiLM(int condition_dim, int num_channels, bool shift, int groups);

  void set_weights_(weights_it& weights) { _cond_to_scale_shift.set_weights_(weights); }
  void SetMaxBufferSize(int max_buffer_size);
  // Result in the first num_frames columns of GetOutput().
  void Process(const ConstBlockRef& input, const ConstBlockRef& condition, int num_frames);
  // Modulates the first num_frames columns of inout in place.
  void Process_(BlockRef inout, const ConstBlockRef& condition, int num_frames);

  long get_num_weights() const { return _cond_to_scale_shift.get_num_weights(); }
  const Matrix& GetOutput() const { return _output; }

private:
  Conv1x1 _cond_to_scale_shift;
  Matrix _output;
  bool _do_shift;
};

} // namespace nam
