#pragma once

#include <memory>
#include <vector>

#include "../conv1d.h"
#include "../conv1x1.h"
#include "../matrix.h"
#include "layer.h"
#include "params.h"
#include "planar_layer_stack.h"

namespace nam::wavenet::detail
{

// rechannel (input_size -> channels) -> layers in dilation order; the layers' head
// contributions are summed (Hin rows) and a head rechannel convolution turns the
// sum into the array's head outputs (head_size rows).
class LayerArray
{
public:
  explicit LayerArray(const LayerArrayParams& params);
  LayerArray(LayerArray&&) noexcept;
  ~LayerArray();
  bool uses_fast_path() const { return _planar != nullptr; }

  void SetMaxBufferSize(int max_buffer_size);
  void set_weights_(weights_it& weights);
  long get_num_weights() const;
  long get_receptive_field() const;
  int _get_channels() const { return _rechannel.get_out_channels(); }
  int get_input_size() const { return _rechannel.get_in_channels(); }
  int get_head_input_channels() const { return _head_input_channels; }
  int get_head_size() const { return _head_rechannel.get_out_channels(); }
  int get_condition_size() const { return _condition_size; }

  // Head sum starts from zero.
  void Process(const ConstBlockRef& layer_inputs, const ConstBlockRef& condition, int num_frames);
  // Head sum starts from the given head inputs (a preceding array's head outputs).
  void Process(const ConstBlockRef& layer_inputs, const ConstBlockRef& condition, const ConstBlockRef& head_inputs,
               int num_frames);

  const Matrix& GetLayerOutputs() const { return _layer_outputs; }
  const Matrix& GetHeadOutputs() const { return _head_rechannel.GetOutput(); }

private:
  void ProcessInner(const ConstBlockRef& layer_inputs, const ConstBlockRef& condition, int num_frames);
  void load_general_weights_(weights_it& weights);

  Conv1x1 _rechannel;
  std::vector<Layer> _layers;
  Matrix _layer_outputs;
  Matrix _head_inputs;
  Conv1D _head_rechannel;
  int _head_input_channels;
  int _condition_size;
  // The same layers on a planar, time-vectorised layout, when the layout allows it.
  std::unique_ptr<PlanarLayerStack> _planar;
};

} // namespace nam::wavenet::detail
