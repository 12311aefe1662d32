#pragma once

#include <optional>
#include <vector>

#include "../activations.h"

namespace nam::wavenet
{

// With GATED or BLENDED a layer's convolution produces 2 x bottleneck rows that a
// two-half activation reduces to the bottleneck width.
enum class GatingMode
{
  NONE = 0,
  GATED = 1,
  BLENDED = 2,
};

struct Layer1x1Params
{
  bool active = true;
  int groups = 1;
};

struct Head1x1Params
{
  bool active = false;
  int out_channels = 0;
  int groups = 1;
};

struct _FiLMParams
{
  bool active = false;
  bool shift = false;
  int groups = 1;
};

// The eight places a FiLM can modulate a layer, in weight order.
struct LayerFiLMs
{
  _FiLMParams conv_pre_film;
  _FiLMParams conv_post_film;
  _FiLMParams input_mixin_pre_film;
  _FiLMParams input_mixin_post_film;
  _FiLMParams activation_pre_film;
  _FiLMParams activation_post_film;
  _FiLMParams layer1x1_post_film;
  _FiLMParams head1x1_post_film;
};

// Construction record of one layer.
struct LayerParams
{
  int condition_size = 1;
  int channels = 1;
  int bottleneck = 1;
  int kernel_size = 1;
  int dilation = 1;
  activations::ActivationConfig activation_config;
  GatingMode gating_mode = GatingMode::NONE;
  int groups_input = 1;
  int groups_input_mixin = 1;
  Layer1x1Params layer1x1_params;
  Head1x1Params head1x1_params;
  activations::ActivationConfig secondary_activation_config;
  LayerFiLMs films;
};

// Construction record of one layer array; the constructor checks the per-layer lists agree in length.
struct LayerArrayParams
{
  LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                   int channels, int bottleneck, std::vector<int> kernel_sizes, std::vector<int> dilations,
                   std::vector<activations::ActivationConfig> activation_configs,
                   std::vector<GatingMode> gating_modes, bool head_bias, int groups_input, int groups_input_mixin,
                   Layer1x1Params layer1x1_params, Head1x1Params head1x1_params,
                   std::vector<activations::ActivationConfig> secondary_activation_configs, LayerFiLMs films);

  // The record of layer i.
  LayerParams layer(std::size_t i) const;

  int input_size;
  int condition_size;
  int head_size;
  int head_dilation;
  int head_kernel_size;
  int channels;
  int bottleneck;
  std::vector<int> kernel_sizes;
  std::vector<int> dilations;
  std::vector<activations::ActivationConfig> activation_configs;
  std::vector<GatingMode> gating_modes;
  bool head_bias;
  int groups_input;
  int groups_input_mixin;
  Layer1x1Params layer1x1_params;
  Head1x1Params head1x1_params;
  std::vector<activations::ActivationConfig> secondary_activation_configs;
  LayerFiLMs films;
};

// The optional post-stack head.
struct HeadParams
{
  int in_channels = 0;
  int channels = 0;
  int out_channels = 0;
  std::vector<int> kernel_sizes;
  activations::ActivationConfig activation_config;
};

} // namespace nam::wavenet
