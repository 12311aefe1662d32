#pragma once

#include <memory>

#include "activations.h"
#include "conv1d.h"
#include "convnet_batchnorm.h"
#include "matrix.h"
#include "weights.h"

namespace nam::convnet
{

// A two-tap dilated causal convolution to C channels, an optional folded batch
// normalisation, then an activation. The convolution keeps its own input history.
// Weights: the convolution's in Conv1D's order (with a bias only without batch norm),
// then the batch norm's 4C + 1 values when it has one.
class ConvNetBlock
{
public:
  void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                    const activations::ActivationConfig& activation, int groups, weights_it& weights);
  // Sizes the per-block output and clears the convolution's history.
  void SetMaxBufferSize(int max_buffer_size);
  // input: in_channels rows, at least num_frames columns (num_frames <= the max buffer size).
  void Process(const ConstBlockRef& input, int num_frames);
  auto GetOutput(const int num_frames) const { return _output.leftCols(num_frames); }
  int get_out_channels() const { return conv.get_out_channels(); }

private:
  Conv1D conv;
  BatchNorm batchnorm;
  bool _batchnorm = false;
  std::shared_ptr<activations::Activation> activation;
  Matrix _output; // C x max buffer size
};

} // namespace nam::convnet
