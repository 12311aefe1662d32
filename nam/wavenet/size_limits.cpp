/*
 * Checks a WaveNet model's layout and prices it before anything is allocated. check_model_size
 * first checks the channel counts and the number of arrays and layers. It then walks each layer
 * array and the optional head, and the helpers add into one Footprint: weight floats, per-block
 * signal rows, convolution history floats, receptive field and layer count. Any value below its
 * minimum throws std::invalid_argument. The totals are then held against SizeLimits and turned
 * into a ModelCost of memory, work and receptive field. Totals are doubles, so products of large
 * sizes from the file do not wrap before they are compared with the limits.
 */
#include "size_limits.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "../dsp.h"

namespace nam::wavenet
{
namespace
{
// Running totals for one model, filled by add_layer_array and add_head and read once by
// check_model_size.
struct Footprint
{
  double parameter_floats = 0;
  double block_rows = 0;
  double history_floats = 0;
  double receptive_field = 0;
  double layers = 0;

  // A convolution's weights and bias, its output rows, its ring buffer's block rows and history.
  void add_conv(const double in, const double out, const double kernel_size, const double dilation)
  {
    // Example: kernel 3, 16 in, 8 out gives 3*16*8 + 8 = 392 weight values.
    parameter_floats += kernel_size * in * out + out;
    block_rows += in + out;
    // Example: kernel 3 at dilation 4 looks back 8 frames, so 16 input channels add 2*16*8 = 256
    // history floats.
    const double lookback = (kernel_size - 1) * dilation;
    history_floats += 2 * in * lookback;
  }
};

double slopes(const activations::ActivationConfig& config)
{
  // A config without negative slopes counts 0 weight values.
  return config.negative_slopes ? static_cast<double>(config.negative_slopes->size()) : 0.0;
}

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
  // The message reads "WaveNet <where>: <what>", for example "WaveNet layer array 2: channels must
  // be at least 1 (got 0)".
  throw std::invalid_argument("WaveNet " + where + ": " + what);
}

void require_at_least(const std::string& where, const char* name, const long value, const long minimum)
{
  if (value < minimum)
    fail(where, std::string(name) + " must be at least " + std::to_string(minimum) + " (got "
                  + std::to_string(value) + ")");
}

void require_under(const char* what, const double value, const double limit)
{
  // Only a value strictly above the limit fails, so a total exactly at the limit is accepted.
  if (value > limit)
  {
    std::ostringstream message;
    message << "WaveNet model is too large: " << what << " (" << value << ") exceeds the limit of " << limit;
    throw std::invalid_argument(message.str());
  }
}

void add_film(Footprint& f, const std::string& where, const _FiLMParams& film, const int condition_size,
              const int width)
{
  // An inactive FiLM adds nothing, and its group count is not checked.
  if (!film.active)
    return;
  require_at_least(where, "FiLM groups", film.groups, 1);
  // With shift the FiLM produces two rows per channel. Example: width 16, condition 4 and shift
  // give out 32, so 32*4 + 32 = 160 weights and 48 block rows.
  const double out = film.shift ? 2.0 * width : width;
  f.parameter_floats += out * condition_size + out;
  f.block_rows += out + width;
}

void add_layer_array(Footprint& f, const LayerArrayParams& p, const std::string& where)
{
  // These four sizes may be zero; channels, bottleneck and the group counts below must be at least
  // 1.
  require_at_least(where, "input_size", p.input_size, 0);
  require_at_least(where, "condition_size", p.condition_size, 0);
  require_at_least(where, "head_size", p.head_size, 0);
  require_at_least(where, "head_dilation", p.head_dilation, 0);
  // A layer of no channels or no bottleneck computes nothing, and its 1x1 convolutions would
  // index into empty matrices.
  require_at_least(where, "channels", p.channels, 1);
  require_at_least(where, "bottleneck", p.bottleneck, 1);
  require_at_least(where, "groups_input", p.groups_input, 1);
  require_at_least(where, "groups_input_mixin", p.groups_input_mixin, 1);
  if (p.layer1x1_params.active)
    require_at_least(where, "layer1x1 groups", p.layer1x1_params.groups, 1);
  if (p.head1x1_params.active)
  {
    require_at_least(where, "head1x1 out_channels", p.head1x1_params.out_channels, 0);
    require_at_least(where, "head1x1 groups", p.head1x1_params.groups, 1);
  }
  // The layer count is checked before the per-layer loop, so an oversized list is rejected before
  // any of its entries is read.
  if (static_cast<long>(p.dilations.size()) > SizeLimits::max_layers_per_array)
    fail(where, "more than " + std::to_string(SizeLimits::max_layers_per_array) + " layers");

  const double channels = p.channels;
  const double bottleneck = p.bottleneck;
  // Without an active head 1x1 the layer's head output keeps the bottleneck width.
  const double head_width = p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck;
  f.parameter_floats += channels * p.input_size;
  f.block_rows += 2 * channels + head_width;
  // kernel_sizes, gating_modes and both activation lists are indexed by the dilation's position,
  // so each must have at least as many entries as dilations.
  for (std::size_t i = 0; i < p.dilations.size(); ++i)
  {
    require_at_least(where, "kernel size", p.kernel_sizes[i], 1);
    require_at_least(where, "dilation", p.dilations[i], 0);
    // A gated layer's convolution outputs twice the bottleneck. Example: bottleneck 8 gives 16
    // rows.
    const double gated = p.gating_modes[i] == GatingMode::NONE ? bottleneck : 2 * bottleneck;
    f.add_conv(channels, gated, p.kernel_sizes[i], p.dilations[i]);
    // Example: ten layers of kernel 3 at dilations 1, 2, ..., 512 add 2*1023 = 2046 samples.
    f.receptive_field += (p.kernel_sizes[i] - 1.0) * p.dilations[i];
    ++f.layers;
    f.parameter_floats += gated * p.condition_size + slopes(p.activation_configs[i])
                          + slopes(p.secondary_activation_configs[i]);
    f.block_rows += 2 * gated + 2 * channels + 2 * head_width;
    if (p.layer1x1_params.active)
      f.parameter_floats += channels * bottleneck + channels;
    if (p.head1x1_params.active)
      f.parameter_floats += head_width * bottleneck + head_width;
    const LayerFiLMs& films = p.films;
    add_film(f, where, films.conv_pre_film, p.condition_size, p.channels);
    add_film(f, where, films.conv_post_film, p.condition_size, static_cast<int>(gated));
    add_film(f, where, films.input_mixin_pre_film, p.condition_size, p.condition_size);
    add_film(f, where, films.input_mixin_post_film, p.condition_size, static_cast<int>(gated));
    add_film(f, where, films.activation_pre_film, p.condition_size, static_cast<int>(gated));
    add_film(f, where, films.activation_post_film, p.condition_size, p.bottleneck);
    add_film(f, where, films.layer1x1_post_film, p.condition_size, p.channels);
    add_film(f, where, films.head1x1_post_film, p.condition_size, static_cast<int>(head_width));
  }
  // The array's head rechannel, from head_width to head_size, counts toward the weights, history
  // and receptive field like a layer's convolution.
  f.add_conv(head_width, p.head_size, p.head_kernel_size, p.head_dilation);
  f.receptive_field += (p.head_kernel_size - 1.0) * p.head_dilation;
}

void add_head(Footprint& f, const HeadParams& head)
{
  // Errors from the post-stack head are reported as "WaveNet head: ...".
  require_at_least("head", "in_channels", head.in_channels, 0);
  require_at_least("head", "channels", head.channels, 0);
  require_at_least("head", "out_channels", head.out_channels, 0);
  double width = head.in_channels;
  for (std::size_t i = 0; i < head.kernel_sizes.size(); ++i)
  {
    const int kernel_size = head.kernel_sizes[i];
    // Layers at and after the first bad kernel size are left out of the footprint.
    if (kernel_size < 1)
      return; // the head reports this itself
    // Only the last convolution outputs out_channels. Example: kernel sizes {3, 3} go in_channels
    // to channels, then channels to out_channels.
    const double out = i + 1 == head.kernel_sizes.size() ? head.out_channels : head.channels;
    f.add_conv(width, out, kernel_size, 1);
    f.receptive_field += kernel_size - 1.0;
    width = out;
  }
}
} // namespace

ModelCost check_model_size(const int in_channels, const std::vector<LayerArrayParams>& layer_arrays,
                           const std::optional<HeadParams>& head)
{
  // The outputs are the post-stack head's, or else the last layer array's head rechannel's.
  const int last_head_size = layer_arrays.empty() ? 1 : layer_arrays.back().head_size;
  check_channel_counts(in_channels, head ? head->out_channels : last_head_size);
  if (static_cast<long>(layer_arrays.size()) > SizeLimits::max_layer_arrays)
    fail("model", "more than " + std::to_string(SizeLimits::max_layer_arrays) + " layer arrays");
  // The layers of all arrays are summed before any array is walked, so an oversized model fails
  // without its per-layer checks.
  long layers = 0;
  for (const LayerArrayParams& array : layer_arrays)
    layers += static_cast<long>(array.dilations.size());
  if (layers > SizeLimits::max_layers)
    fail("model", "more than " + std::to_string(SizeLimits::max_layers) + " layers in all");
  Footprint f;
  // Two rows for the model's input channels.
  f.block_rows += 2.0 * in_channels;
  for (std::size_t i = 0; i < layer_arrays.size(); ++i)
    add_layer_array(f, layer_arrays[i], "layer array " + std::to_string(i));
  if (head)
    add_head(f, *head);
  // The limits are checked in this order, so the first one exceeded is the one reported.
  require_under("the receptive field in samples", f.receptive_field, SizeLimits::max_receptive_field);
  require_under("the number of weight values", f.parameter_floats, SizeLimits::max_parameter_floats);
  require_under("the number of signal rows", f.block_rows, SizeLimits::max_block_rows);
  require_under("the size of the input histories", f.history_floats, SizeLimits::max_history_floats);
  // Every weight is one multiply-add per sample; every signal row a few more steps (activations,
  // copies, sums); every layer its fixed cost.
  const double memory =
    4.0 * (f.parameter_floats + f.history_floats + f.block_rows * ModelCost::kPlannedBlockFrames);
  const double work = f.parameter_floats + 4.0 * f.block_rows + ModelCost::kWorkPerStep * f.layers;
  return ModelCost::single(memory, work, f.receptive_field);
}

} // namespace nam::wavenet
