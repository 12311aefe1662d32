#pragma once

#include <optional>
#include <vector>

#include "../model_cost.h"
#include "params.h"

namespace nam::wavenet
{

// Bounds on what a model file may ask the runtime to allocate. A .nam file is
// outside input: these reject absurd layouts before anything is allocated.
struct SizeLimits
{
  static constexpr long max_layer_arrays = 64;
  static constexpr long max_layers_per_array = 1024;
  // Over all arrays: each layer keeps its own activation settings (a PReLU's slopes among them).
  static constexpr long max_layers = 4096;
  // Dense float storage of all weight matrices.
  static constexpr double max_parameter_floats = 1 << 24;
  // Rows of all per-block matrices; each row is one float per frame of the largest block.
  static constexpr double max_block_rows = 1 << 14;
  // Floats of all convolution input histories.
  static constexpr double max_history_floats = 1 << 26;
  // Samples; also bounds the pre-warm length.
  static constexpr double max_receptive_field = 1 << 21;
};

// Throws std::invalid_argument for negative sizes, group counts below 1, layer kernel
// sizes below 1, negative dilations, or a layout beyond SizeLimits. What the layer
// arrays and the head check themselves (head kernel sizes, list lengths) is left to them.
// Returns what the model will cost without a conditioning model; its pre-warm samples are
// the receptive field.
ModelCost check_model_size(int in_channels, const std::vector<LayerArrayParams>& layer_arrays,
                           const std::optional<HeadParams>& head);

} // namespace nam::wavenet
