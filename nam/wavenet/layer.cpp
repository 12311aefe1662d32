/*
 * Builds and runs one WaveNet layer. The constructor checks the bottleneck, 1x1 and FiLM options
 * and creates only the optional parts the params turn on. SetMaxBufferSize sizes every buffer and
 * must run before Process, so that _z, _output_next_layer and _output_head have room for
 * num_frames columns. set_weights_ reads weights in a fixed order: dilated conv, input mixin,
 * layer 1x1, head 1x1, then the FiLMs in films() order. get_num_weights counts the same parts.
 * Process writes the activation into the upper rows of _z and builds the head and next-layer
 * outputs from that view.
 */
#include "layer.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet::detail
{
namespace
{
// Row count of the conv and mixin outputs. Gated and blended modes produce two halves that are
// later combined into bottleneck rows, so bottleneck 16 gives 32 rows, while NONE gives 16.
int gated_width(const LayerParams& p)
{
  return p.gating_mode == GatingMode::NONE ? p.bottleneck : 2 * p.bottleneck;
}

// An inactive FiLM becomes an empty optional, so later code tests the optional itself. width is
// the row count of the block the FiLM modulates.
std::optional<FiLM> make_film(const _FiLMParams& film, const int condition_size, const int width)
{
  if (!film.active)
    return std::nullopt;
  return FiLM(condition_size, width, film.shift, film.groups);
}

// A null result from get_activation is rejected here, at construction, instead of failing later in
// Process.
std::shared_ptr<activations::Activation> require_activation(const activations::ActivationConfig& config)
{
  auto activation = activations::Activation::get_activation(config);
  if (!activation)
    throw std::invalid_argument("WaveNet layer: unsupported activation");
  return activation;
}

// The FiLM's output when it exists, else the unmodulated block.
const Matrix& modulated(std::optional<FiLM>& film, const Matrix& block, const ConstBlockRef& condition,
                        const int num_frames)
{
  // The returned reference points either at the caller's block or into the FiLM's own buffer, so
  // callers still take leftCols(num_frames) themselves.
  if (!film)
    return block;
  film->Process(block, condition, num_frames);
  return film->GetOutput();
}
} // namespace

// Conv and mixin both emit gated_width rows so their outputs can be summed into _z. _head_is_z
// lets GetOutputHead return _z directly when there is neither gating nor a head 1x1.
Layer::Layer(const LayerParams& p)
: _conv(p.channels, gated_width(p), p.kernel_size, true, p.dilation, p.groups_input)
, _input_mixin(p.condition_size, gated_width(p), false, p.groups_input_mixin)
, _gating_mode(p.gating_mode)
, _bottleneck(p.bottleneck)
, _head_is_z(p.gating_mode == GatingMode::NONE && !p.head1x1_params.active)
{
  const LayerFiLMs& f = p.films;
  // Without a layer 1x1, Process adds the bottleneck-row activation straight onto the channels-row
  // input, so the two widths must match.
  if (!p.layer1x1_params.active && p.bottleneck != p.channels)
    throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(p.bottleneck)
                                + ") must equal channels (" + std::to_string(p.channels) + ")");
  if (!p.layer1x1_params.active && f.layer1x1_post_film.active)
    throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
  if (!p.head1x1_params.active && f.head1x1_post_film.active)
    throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");

  _activation = require_activation(p.activation_config);
  // Gated and blended modes pair the primary activation with a secondary one. NONE leaves both
  // optionals empty, and Process only dereferences the one that matches _gating_mode.
  if (p.gating_mode == GatingMode::GATED)
    _gating_activation.emplace(_activation, require_activation(p.secondary_activation_config), p.bottleneck);
  else if (p.gating_mode == GatingMode::BLENDED)
    _blending_activation.emplace(_activation, require_activation(p.secondary_activation_config), p.bottleneck);

  if (p.layer1x1_params.active)
    _layer1x1.emplace(p.bottleneck, p.channels, true, p.layer1x1_params.groups);
  if (p.head1x1_params.active)
    _head1x1.emplace(p.bottleneck, p.head1x1_params.out_channels, true, p.head1x1_params.groups);

  const int bg = gated_width(p);
  _conv_pre_film = make_film(f.conv_pre_film, p.condition_size, p.channels);
  _conv_post_film = make_film(f.conv_post_film, p.condition_size, bg);
  // The mixin pre-FiLM modulates the condition itself, so its width is condition_size. Each
  // post-FiLM matches the rows of the stage it follows.
  _input_mixin_pre_film = make_film(f.input_mixin_pre_film, p.condition_size, p.condition_size);
  _input_mixin_post_film = make_film(f.input_mixin_post_film, p.condition_size, bg);
  _activation_pre_film = make_film(f.activation_pre_film, p.condition_size, bg);
  _activation_post_film = make_film(f.activation_post_film, p.condition_size, p.bottleneck);
  // These two stay empty when their 1x1 is absent. The checks above already threw if one of them
  // was requested anyway.
  if (_layer1x1)
    _layer1x1_post_film = make_film(f.layer1x1_post_film, p.condition_size, p.channels);
  if (_head1x1)
    _head1x1_post_film = make_film(f.head1x1_post_film, p.condition_size, p.head1x1_params.out_channels);
}

void Layer::SetMaxBufferSize(const int max_buffer_size)
{
  _conv.SetMaxBufferSize(max_buffer_size);
  _input_mixin.SetMaxBufferSize(max_buffer_size);
  // _z has gated_width rows, because that is the conv's output width.
  _z.resize(_conv.get_out_channels(), max_buffer_size);
  if (_layer1x1)
    _layer1x1->SetMaxBufferSize(max_buffer_size);
  // The residual output has as many rows as the layer input, which is the conv's input width.
  _output_next_layer.resize(_conv.get_in_channels(), max_buffer_size);
  const int head_rows = _head1x1 ? _head1x1->get_out_channels() : _bottleneck;
  _output_head.setZero(head_rows, max_buffer_size);
  if (_head1x1)
    _head1x1->SetMaxBufferSize(max_buffer_size);
  // Empty FiLMs are skipped here and in set_weights_ and get_num_weights alike, so sizing, loading
  // and counting cover the same set.
  for (auto* film : films())
    if (*film)
      (*film)->SetMaxBufferSize(max_buffer_size);
}

void Layer::set_weights_(weights_it& weights)
{
  // This call order is the layout of this layer's slice of the weight vector, and get_num_weights
  // must add up the same parts.
  _conv.set_weights_(weights);
  _input_mixin.set_weights_(weights);
  if (_layer1x1)
    _layer1x1->set_weights_(weights);
  if (_head1x1)
    _head1x1->set_weights_(weights);
  for (auto* film : films())
    if (*film)
      (*film)->set_weights_(weights);
}

long Layer::get_num_weights() const
{
  long count = _conv.get_num_weights() + _input_mixin.get_num_weights();
  if (_layer1x1)
    count += _layer1x1->get_num_weights();
  if (_head1x1)
    count += _head1x1->get_num_weights();
  for (const auto* film : films())
    if (*film)
      count += (*film)->get_num_weights();
  return count;
}

void Layer::Process(const ConstBlockRef& input, const ConstBlockRef& condition, const int num_frames)
{
  const int n = num_frames;
  if (_conv_pre_film)
  {
    _conv_pre_film->Process(input, condition, n);
    _conv.Process(_conv_pre_film->GetOutput(), n);
  }
  else
    _conv.Process(input, n);
  const Matrix& conv_out = modulated(_conv_post_film, _conv.GetOutput(), condition, n);

  if (_input_mixin_pre_film)
  {
    // The mixin pre-FiLM modulates the condition, and the condition is also its own conditioning
    // input.
    _input_mixin_pre_film->Process(condition, condition, n);
    _input_mixin.process_(_input_mixin_pre_film->GetOutput(), n);
  }
  else
    _input_mixin.process_(condition, n);
  const Matrix& mixin_out = modulated(_input_mixin_post_film, _input_mixin.GetOutput(), condition, n);

  // noalias is allowed because neither operand refers to _z.
  _z.leftCols(n).noalias() = conv_out.leftCols(n) + mixin_out.leftCols(n);
  if (_activation_pre_film)
    _activation_pre_film->Process_(_z.leftCols(n), condition, n);

  switch (_gating_mode)
  {
    // With NONE, z is activated in place and a is all of z (Bg = B). The other modes write their
    // B-row result into the upper B rows of _z.
    case GatingMode::NONE: _activation->apply(_z.leftCols(n)); break;
    case GatingMode::GATED: _gating_activation->apply(_z.leftCols(n), activation_output(n)); break;
    case GatingMode::BLENDED: _blending_activation->apply(_z.leftCols(n), activation_output(n)); break;
  }
  if (_activation_post_film)
    _activation_post_film->Process_(activation_output(n), condition, n);

  // A head 1x1 output is copied in after its optional FiLM. Without one, a is copied only when it
  // is not already z; when _head_is_z holds, nothing is copied and GetOutputHead hands out _z.
  if (_head1x1)
  {
    _head1x1->process_(activation_output(n), n);
    const Matrix& head_out = modulated(_head1x1_post_film, _head1x1->GetOutput(), condition, n);
    _output_head.leftCols(n) = head_out.leftCols(n);
  }
  else if (!_head_is_z)
    _output_head.leftCols(n) = activation_output(n);

  // The residual: next = x + layer1x1(a), or x + a when there is no layer 1x1. The second case
  // relies on bottleneck == channels, which the constructor enforces.
  auto next = _output_next_layer.leftCols(n);
  if (_layer1x1)
  {
    _layer1x1->process_(activation_output(n), n);
    const Matrix& mixed = modulated(_layer1x1_post_film, _layer1x1->GetOutput(), condition, n);
    next.noalias() = input.leftCols(n) + mixed.leftCols(n);
  }
  else
    next.noalias() = input.leftCols(n) + activation_output(n);
}

} // namespace nam::wavenet::detail
