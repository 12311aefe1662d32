#pragma once

#include <memory>
#include <vector>

#include "../activations.h"
#include "../kernel_choice.h"
#include "../matrix.h"
#include "../weights.h"
#include "params.h"

namespace nam::wavenet::detail
{

struct PlanarKernels;

// The fast path of a layer array made of plain layers: no gating, no FiLM, no head 1x1,
// an active layer 1x1, single groups, one condition channel, channels == bottleneck and
// head_size both from 1 to 16, any activation but PReLU. The data path and the weight order
// are those of the general layers; only the layout differs: every signal is planar (each
// channel's samples contiguous, rows `stride` apart) so the kernels run along time with SIMD.
//
//   x(layer 0) = rechannel(input)
//   z          = conv(x) + mixin(condition)     C rows
//   a          = activation(z)
//   head      += a
//   x(next)    = x + layer1x1(a)
//   head out   = head_rechannel(head)           head_size rows
//
// A layer is one pass over the block: each step of samples goes from the taps through the
// activation (in its vector form; others through the activation object) to x(next) and
// the head sum, with the step's activations held in an L1 tile.
class PlanarLayerStack
{
public:
  static bool supports(const LayerArrayParams& params);
  explicit PlanarLayerStack(const LayerArrayParams& params);
  ~PlanarLayerStack();

  void set_weights_(weights_it& weights);
  void SetMaxBufferSize(int max_buffer_size);
  // input: input_size x n (column-major); condition: 1 x n; head_inputs: C x n or none.
  // Writes the layer outputs (C x n) and the head outputs (head_size x n, first columns).
  void Process(const ConstBlockRef& input, const ConstBlockRef& condition, const ConstBlockRef* head_inputs,
               Matrix& layer_outputs, Matrix& head_outputs, int num_frames);

private:
  struct Layer;

  int _channels;
  int _input_size;
  int _head_size;
  std::vector<Layer> _layers;
  std::vector<float> _rechannel;    // [i][o]
  std::vector<float> _no_bias;      // C zeros: the rechannel has no bias
  std::vector<float> _head_weights; // [k][i][h]
  std::vector<float> _head_bias;    // [h], zeros without a bias
  bool _head_has_bias;
  int _head_kernel_size;
  int _head_dilation;
  std::vector<float> _head_history; // planar ring, C rows of _head_capacity
  long _head_capacity = 0;
  long _head_write = 0;
  std::vector<float> _x;        // planar, C rows of _stride: the last layer's output
  std::vector<float> _input;    // planar, input_size rows of _stride: a multi-row input
  std::vector<float> _head_out; // planar, head_size rows of _stride: the head outputs
  int _stride = 0;
  const PlanarKernels* _kernels;      // for C output rows
  const PlanarKernels* _head_kernels; // for head_size output rows
};

// Whether models built on the calling thread use the fast path where they can (default
// true); tests and benchmarks switch it off to compare with the general path.
class ScopedFastPathDefault
{
public:
  explicit ScopedFastPathDefault(bool enabled);
  ~ScopedFastPathDefault();
  ScopedFastPathDefault(const ScopedFastPathDefault&) = delete;
  ScopedFastPathDefault& operator=(const ScopedFastPathDefault&) = delete;

private:
  bool _previous;
};
bool GetFastPathDefault();

// Which kernels planar stacks built on the calling thread use: the widest the processor
// supports (default), or the portable baseline (to test and measure it on any machine).
using nam::detail::KernelChoice;
using nam::detail::ScopedKernelChoice;
// The instruction set the widest kernels use on this processor: "avx2+fma" or "baseline".
const char* WidestKernelName();

} // namespace nam::wavenet::detail
