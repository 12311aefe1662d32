/*
 * Holds and checks the parameters for one layer array and slices them into per-layer params. The
 * constructor moves the per-layer vectors in and checks that the head kernel is at least 1 and
 * that kernel_sizes is non-empty. It also checks that every per-layer vector has as many entries
 * as dilations, so at least one layer always exists. layer(i) copies the shared fields and the
 * i-th entries into a LayerParams for LayerArray's constructor.
 */
#include "params.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
void check_length(const std::size_t dilations, const std::size_t other, const char* name)
{
  // An empty dilations list fails here, since kernel_sizes is already known to be non-empty.
  if (dilations != other)
    throw std::invalid_argument("LayerArrayParams: dilations size (" + std::to_string(dilations) + ") must match "
                                + name + " size (" + std::to_string(other) + ")");
}
} // namespace

LayerArrayParams::LayerArrayParams(
  const int input_size_, const int condition_size_, const int head_size_, const int head_dilation_,
  const int head_kernel_size_, const int channels_, const int bottleneck_, std::vector<int> kernel_sizes_,
  std::vector<int> dilations_, std::vector<activations::ActivationConfig> activation_configs_,
  std::vector<GatingMode> gating_modes_, const bool head_bias_, const int groups_input_,
  const int groups_input_mixin_, const Layer1x1Params layer1x1_params_, const Head1x1Params head1x1_params_,
  std::vector<activations::ActivationConfig> secondary_activation_configs_, const LayerFiLMs films_)
: input_size(input_size_)
, condition_size(condition_size_)
, head_size(head_size_)
, head_dilation(head_dilation_)
, head_kernel_size(head_kernel_size_)
, channels(channels_)
, bottleneck(bottleneck_)
, kernel_sizes(std::move(kernel_sizes_))
, dilations(std::move(dilations_))
, activation_configs(std::move(activation_configs_))
, gating_modes(std::move(gating_modes_))
, head_bias(head_bias_)
, groups_input(groups_input_)
, groups_input_mixin(groups_input_mixin_)
, layer1x1_params(layer1x1_params_)
, head1x1_params(head1x1_params_)
, secondary_activation_configs(std::move(secondary_activation_configs_))
, films(films_)
{
  // A kernel size below 1 would give a negative receptive-field term (dilation * (k - 1)).
  if (head_kernel_size < 1)
    throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
  if (kernel_sizes.empty())
    throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
  const std::size_t num_layers = dilations.size();
  check_length(num_layers, kernel_sizes.size(), "kernel_sizes");
  check_length(num_layers, activation_configs.size(), "activation_configs");
  check_length(num_layers, gating_modes.size(), "gating_modes");
  check_length(num_layers, secondary_activation_configs.size(), "secondary_activation_configs");
}

// Entries are indexed with operator[] without a bounds check, so i must be less than
// dilations.size(). LayerArray's constructor loops exactly over that range. Shared fields such as
// channels, bottleneck, the 1x1 params and the FiLM set are the same for every layer of the array.
LayerParams LayerArrayParams::layer(const std::size_t i) const
{
  LayerParams params;
  params.condition_size = condition_size;
  params.channels = channels;
  params.bottleneck = bottleneck;
  params.kernel_size = kernel_sizes[i];
  params.dilation = dilations[i];
  params.activation_config = activation_configs[i];
  params.gating_mode = gating_modes[i];
  params.groups_input = groups_input;
  params.groups_input_mixin = groups_input_mixin;
  params.layer1x1_params = layer1x1_params;
  params.head1x1_params = head1x1_params;
  params.secondary_activation_config = secondary_activation_configs[i];
  params.films = films;
  return params;
}

} // namespace nam::wavenet
