/*
 * Runs a group of WaveNet layers. The input is rechannelled to channels rows, each layer feeds the
 * next, and each layer's head contribution is added to _head_inputs, which the head rechannel
 * convolution then turns into the array's head outputs. When the fast-path default is on and
 * PlanarLayerStack supports the params, _planar takes over Process and the layer sizing. The
 * general layers are still built and still receive their weights.
 */
#include "layer_array.h"

#include <stdexcept>

namespace nam::wavenet::detail
{

LayerArray::LayerArray(const LayerArrayParams& p)
: _rechannel(p.input_size, p.channels, false, 1)
, _head_input_channels(p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck)
, _condition_size(p.condition_size)
{
  _layers.reserve(p.dilations.size());
  for (std::size_t i = 0; i < p.dilations.size(); ++i)
    _layers.emplace_back(p.layer(i));
  // The head rechannel uses head_kernel_size and head_dilation, so it also counts toward the
  // receptive field.
  _head_rechannel = Conv1D(_head_input_channels, p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1);
  if (GetFastPathDefault() && PlanarLayerStack::supports(p))
    _planar = std::make_unique<PlanarLayerStack>(p);
}

LayerArray::LayerArray(LayerArray&&) noexcept = default;
LayerArray::~LayerArray() = default;

void LayerArray::SetMaxBufferSize(const int max_buffer_size)
{
  _rechannel.SetMaxBufferSize(max_buffer_size);
  if (_planar)
    _planar->SetMaxBufferSize(max_buffer_size);
  else
    for (auto& layer : _layers)
      layer.SetMaxBufferSize(max_buffer_size);
  _layer_outputs.resize(_get_channels(), max_buffer_size);
  _head_inputs.resize(_head_input_channels, max_buffer_size);
  _head_rechannel.SetMaxBufferSize(max_buffer_size);
}

void LayerArray::set_weights_(weights_it& weights)
{
  if (_planar)
  {
    // The planar stack reads from a copy of the iterator, and the general load then advances the
    // caller's iterator. If the two consumed different counts, the error shows that they disagree
    // about the same weight layout.
    weights_it planar = weights;
    _planar->set_weights_(planar);
    load_general_weights_(weights);
    if (planar != weights)
      throw std::logic_error("planar layer stack read a different number of weights");
    return;
  }
  load_general_weights_(weights);
}

void LayerArray::load_general_weights_(weights_it& weights)
{
  _rechannel.set_weights_(weights);
  for (auto& layer : _layers)
    layer.set_weights_(weights);
  _head_rechannel.set_weights_(weights);
}

long LayerArray::get_num_weights() const
{
  long count = _rechannel.get_num_weights() + _head_rechannel.get_num_weights();
  for (const auto& layer : _layers)
    count += layer.get_num_weights();
  return count;
}

long LayerArray::get_receptive_field() const
{
  // Each convolution adds dilation * (kernel_size - 1). A kernel of 3 at dilation 4 adds 8, and a
  // head kernel of 1 adds 0.
  long field = static_cast<long>(_head_rechannel.get_dilation()) * (_head_rechannel.get_kernel_size() - 1);
  for (const auto& layer : _layers)
    field += static_cast<long>(layer.get_dilation()) * (layer.get_kernel_size() - 1);
  return field;
}

void LayerArray::Process(const ConstBlockRef& layer_inputs, const ConstBlockRef& condition, const int num_frames)
{
  if (_planar)
  {
    _planar->Process(layer_inputs, condition, nullptr, _layer_outputs, _head_rechannel.GetOutput(), num_frames);
    return;
  }
  // The whole buffer is zeroed, so the head sum starts at 0.
  _head_inputs.setZero();
  ProcessInner(layer_inputs, condition, num_frames);
}

void LayerArray::Process(const ConstBlockRef& layer_inputs, const ConstBlockRef& condition,
                         const ConstBlockRef& head_inputs, const int num_frames)
{
  if (_planar)
  {
    _planar->Process(layer_inputs, condition, &head_inputs, _layer_outputs, _head_rechannel.GetOutput(), num_frames);
    return;
  }
  // The head sum starts from the preceding array's head outputs instead of zero.
  _head_inputs.leftCols(num_frames) = head_inputs.leftCols(num_frames);
  ProcessInner(layer_inputs, condition, num_frames);
}

void LayerArray::ProcessInner(const ConstBlockRef& layer_inputs, const ConstBlockRef& condition,
                              const int num_frames)
{
  _rechannel.process_(layer_inputs, num_frames);
  const Matrix* input = &_rechannel.GetOutput();
  auto head_sum = _head_inputs.leftCols(num_frames);
  for (auto& layer : _layers)
  {
    layer.Process(*input, condition, num_frames);
    // Only the first _head_input_channels rows and the first num_frames columns of each layer's
    // head output are added.
    head_sum += layer.GetOutputHead().topLeftCorner(_head_input_channels, num_frames);
    // Each layer owns its output buffer, so the pointer stays valid while the next layer reads it.
    input = &layer.GetOutputNextLayer();
  }
  // The last layer's residual output is copied into _layer_outputs, where GetLayerOutputs serves
  // it to the next array.
  _layer_outputs.leftCols(num_frames) = input->leftCols(num_frames);
  _head_rechannel.Process(_head_inputs, num_frames);
}

} // namespace nam::wavenet::detail
