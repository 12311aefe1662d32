#pragma once

#include <array>
#include <memory>
#include <optional>

#include "../activations.h"
#include "../conv1d.h"
#include "../conv1x1.h"
#include "../film.h"
#include "../gating_activations.h"
#include "../matrix.h"
#include "params.h"

namespace nam::wavenet::detail
{

// One WaveNet layer (B = bottleneck, Bg = 2B when gated or blended, else B):
//   z    = conv(x) + input_mixin(condition)              Bg rows
//   a    = activation(z) (or gate/blend of its halves)   B rows, the upper rows of z
//   next = x + layer1x1(a)                               channels rows
//   head = head1x1(a), or a itself                       head contribution
// with optional FiLMs modulating each stage by the condition.
class Layer
{
public:
  explicit Layer(const LayerParams& params);

  void SetMaxBufferSize(int max_buffer_size);
  void set_weights_(weights_it& weights);
  long get_num_weights() const;
  void Process(const ConstBlockRef& input, const ConstBlockRef& condition, int num_frames);

  const Matrix& GetOutputNextLayer() const { return _output_next_layer; }
  // Valid in its first num_frames columns (and its first B rows) after Process.
  const Matrix& GetOutputHead() const { return _head_is_z ? _z : _output_head; }
  int get_kernel_size() const { return _conv.get_kernel_size(); }
  int get_dilation() const { return _conv.get_dilation(); }

private:
  // The FiLMs in weight order, so loading and sizing can walk them uniformly.
  auto films() { return std::array{&_conv_pre_film, &_conv_post_film, &_input_mixin_pre_film,
                                   &_input_mixin_post_film, &_activation_pre_film, &_activation_post_film,
                                   &_layer1x1_post_film, &_head1x1_post_film}; }
  auto films() const { return std::array{&_conv_pre_film, &_conv_post_film, &_input_mixin_pre_film,
                                         &_input_mixin_post_film, &_activation_pre_film, &_activation_post_film,
                                         &_layer1x1_post_film, &_head1x1_post_film}; }
  // a's view: the upper B rows of z.
  auto activation_output(const int num_frames) { return _z.topLeftCorner(_bottleneck, num_frames); }

  Conv1D _conv;
  Conv1x1 _input_mixin;
  Matrix _z;
  Matrix _output_next_layer;
  Matrix _output_head;
  std::optional<Conv1x1> _layer1x1;
  std::optional<Conv1x1> _head1x1;
  std::shared_ptr<activations::Activation> _activation;
  GatingMode _gating_mode;
  int _bottleneck;
  bool _head_is_z;
  std::optional<gating_activations::GatingActivation> _gating_activation;
  std::optional<gating_activations::BlendingActivation> _blending_activation;
  std::optional<FiLM> _conv_pre_film;
  std::optional<FiLM> _conv_post_film;
  std::optional<FiLM> _input_mixin_pre_film;
  std::optional<FiLM> _input_mixin_post_film;
  std::optional<FiLM> _activation_pre_film;
  std::optional<FiLM> _activation_post_film;
  std::optional<FiLM> _layer1x1_post_film;
  std::optional<FiLM> _head1x1_post_film;
};

} // namespace nam::wavenet::detail
