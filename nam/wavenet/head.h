#pragma once

#include <memory>
#include <vector>

#include "../activations.h"
#include "../conv1d.h"
#include "../matrix.h"
#include "params.h"

namespace nam::wavenet::detail
{

// The optional post-stack head: (activation -> convolution) per kernel size, so the
// last convolution's output is not activated.
class Head
{
public:
  explicit Head(const HeadParams& params);

  void set_weights_(weights_it& weights);
  long get_num_weights() const;
  void SetMaxBufferSize(int max_buffer_size);
  long receptive_field() const;
  // Activates input in place; the result is GetOutput().
  void process(Matrix& input, int num_frames);
  const Matrix& GetOutput() const { return _convs.back().GetOutput(); }
  int get_in_channels() const { return _in_channels; }
  int get_out_channels() const { return _out_channels; }

private:
  std::vector<Conv1D> _convs;
  std::vector<std::shared_ptr<activations::Activation>> _activations;
  int _in_channels;
  int _out_channels;
};

} // namespace nam::wavenet::detail
