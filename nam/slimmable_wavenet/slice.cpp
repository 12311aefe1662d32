/*
 * Derives a narrower WaveNet's layer parameters and weight vector from the full model's.
 * slice_channels_uniform walks the full vector in its stored order: WeightReader hands out
 * consecutive runs, and extract_conv1d keeps each block's leading rows, columns and biases. Every
 * value is consumed, kept or not, so the reader stays aligned. The walk ends by copying the head
 * scale and requiring that the reader sits exactly at the vector's end.
 */
#include "slice.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace nam::slimmable_wavenet
{
namespace
{
using wavenet::_FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Walks the full weight vector; running past its end is an error, never a read.
class WeightReader
{
public:
  // Holds a reference, so the weights must outlive the reader.
  explicit WeightReader(const std::vector<float>& weights)
  : _weights(weights)
  {
  }

  const float* take(const long count)
  {
    // Comparing with the remaining count, rather than adding to the position, cannot overflow;
    // negative counts are refused.
    if (count < 0 || count > static_cast<long>(_weights.size() - _position))
      throw std::runtime_error("SlimmableWavenet: weight vector is shorter than the model's layout");
    const float* first = _weights.data() + _position;
    _position += static_cast<std::size_t>(count);
    return first;
  }
  // Lets the caller detect values left over after the last block.
  bool at_end() const { return _position == _weights.size(); }

private:
  const std::vector<float>& _weights;
  std::size_t _position = 0;
};

// One dense block (out rows x in columns x kernel taps, then an optional bias of out values):
// keeps the leading new_out rows and new_in columns with all of their taps, and the leading
// new_out bias values.
void extract_conv1d(WeightReader& src, const int in_channels, const int out_channels, const int kernel_size,
                    const int new_in_channels, const int new_out_channels, const bool bias, std::vector<float>& dst)
{
  // A block with no outputs stores nothing, not even a bias, so no values are read.
  if (out_channels <= 0)
    return;
  for (int r = 0; r < out_channels; ++r)
  {
    // The whole row is taken even when dropped. For example, in 8, kernel 3, new_in 4 takes 24
    // values and keeps the first 12.
    const float* row = src.take(static_cast<long>(in_channels) * kernel_size);
    if (r < new_out_channels)
      dst.insert(dst.end(), row, row + static_cast<long>(std::min(in_channels, new_in_channels)) * kernel_size);
  }
  if (bias)
  {
    const float* values = src.take(out_channels);
    // The bias is read in full and its leading new_out values are kept.
    dst.insert(dst.end(), values, values + std::min(out_channels, new_out_channels));
  }
}

void extract_conv1x1(WeightReader& src, const int in_channels, const int out_channels, const int new_in_channels,
                     const int new_out_channels, const bool bias, std::vector<float>& dst)
{
  extract_conv1d(src, in_channels, out_channels, 1, new_in_channels, new_out_channels, bias, dst);
}

// The FiLMs a layer builds, in weight order, each with its full and narrow modulated widths.
struct FiLMSlice
{
  // Null when the block this FiLM follows is inactive; the slicing loop skips it.
  const _FiLMParams* params;
  int width;
  int new_width;
};

// The order must match the weight order. The input_mixin_pre and head1x1_post FiLMs keep their
// widths, because the condition and head1x1 outputs are never narrowed.
std::array<FiLMSlice, 8> layer_films(const LayerArrayParams& p, const int bg, const int new_bg, const int b,
                                     const int new_b, const int c, const int new_c)
{
  const auto& f = p.films;
  const int q = p.head1x1_params.out_channels;
  const int cond = p.condition_size;
  return {FiLMSlice{&f.conv_pre_film, c, new_c},
          FiLMSlice{&f.conv_post_film, bg, new_bg},
          FiLMSlice{&f.input_mixin_pre_film, cond, cond},
          FiLMSlice{&f.input_mixin_post_film, bg, new_bg},
          FiLMSlice{&f.activation_pre_film, bg, new_bg},
          FiLMSlice{&f.activation_post_film, b, new_b},
          FiLMSlice{p.layer1x1_params.active ? &f.layer1x1_post_film : nullptr, c, new_c},
          FiLMSlice{p.head1x1_params.active ? &f.head1x1_post_film : nullptr, q, q}};
}

bool any_grouped_film(const LayerArrayParams& p)
{
  const auto& f = p.films;
  for (const _FiLMParams* film : {&f.conv_pre_film, &f.conv_post_film, &f.input_mixin_pre_film,
                                  &f.input_mixin_post_film, &f.activation_pre_film, &f.activation_post_film})
    if (film->active && film->groups != 1)
      return true;
  // The layer1x1 and head1x1 FiLMs count only when their block is active, as in layer_films.
  if (p.layer1x1_params.active && f.layer1x1_post_film.active && f.layer1x1_post_film.groups != 1)
    return true;
  return p.head1x1_params.active && f.head1x1_post_film.active && f.head1x1_post_film.groups != 1;
}

// Only dense blocks can be sliced by leading rows and columns.
void check_sliceable(const LayerArrayParams& p)
{
  // The head rechannel is later read as a 1x1 block, so any other kernel size would misalign the
  // reader.
  if (p.head_kernel_size != 1)
    throw std::runtime_error("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                             "kernel_size > 1 is not implemented)");
  if (p.groups_input != 1)
    throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
  if (p.groups_input_mixin != 1)
    throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
  if (p.layer1x1_params.active && p.layer1x1_params.groups != 1)
    throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
  if (p.head1x1_params.active && p.head1x1_params.groups != 1)
    throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
  // A grouped FiLM stores fewer values than its dense shape; slicing it densely would misread the vector.
  if (any_grouped_film(p))
    throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
}

// Without layer1x1 the new bottleneck equals the new channel count. Otherwise it scales with the
// width and floors to at least 1: bottleneck 16, channels 32, new 8 gives 16 * 8 / 32 = 4.
int narrow_bottleneck(const LayerArrayParams& p, const int new_channels)
{
  if (!p.layer1x1_params.active)
    return new_channels;
  // At full width the stored bottleneck is returned exactly, so no rounding applies.
  if (new_channels == p.channels)
    return p.bottleneck;
  // The product is taken in long, so bottleneck * channels cannot overflow int.
  const long scaled = static_cast<long>(p.bottleneck) * new_channels / p.channels;
  return static_cast<int>(std::max(1L, scaled));
}
} // namespace

SlicedWaveNet slice_channels_uniform(const std::vector<LayerArrayParams>& full, const std::vector<int>& widths,
                                     const std::vector<float>& full_weights)
{
  // A logic_error, because the caller supplied the widths rather than the file.
  if (widths.size() != full.size())
    throw std::logic_error("slice_channels_uniform: one width per layer array expected");
  bool narrowed = false;
  for (std::size_t i = 0; i < full.size(); ++i)
    narrowed = narrowed || widths[i] != full[i].channels;
  // When nothing is narrowed, copies of the inputs are returned unchecked, so an unsliceable
  // layout still runs at full width.
  if (!narrowed)
    return SlicedWaveNet{full, full_weights};
  for (const auto& p : full)
    check_sliceable(p);

  SlicedWaveNet sliced;
  WeightReader src(full_weights);
  std::vector<float>& dst = sliced.weights;
  for (std::size_t i = 0; i < full.size(); ++i)
  {
    const LayerArrayParams& p = full[i];
    const int c = p.channels;
    const int new_c = widths[i];
    const int b = p.bottleneck;
    const int new_b = narrow_bottleneck(p, new_c);
    // Chains the arrays: array i takes array i-1's new width as its input width and array i+1's
    // new width as its head output width.
    const int new_input = i == 0 ? p.input_size : widths[i - 1];
    const int new_head_size = i + 1 < full.size() ? widths[i + 1] : p.head_size;
    const int q = p.head1x1_params.out_channels;
    // The head reads the head1x1 outputs when that block is active, otherwise the bottleneck.
    const int head_sum = p.head1x1_params.active ? q : b;
    const int new_head_sum = p.head1x1_params.active ? q : new_b;
    const int cond = p.condition_size;

    extract_conv1x1(src, p.input_size, c, new_input, new_c, false, dst);
    for (std::size_t layer = 0; layer < p.dilations.size(); ++layer)
    {
      // Gating doubles the convolution's outputs: b 8 gives 16 rows, and new_b 4 keeps 8.
      const int g = p.gating_modes[layer] == GatingMode::NONE ? 1 : 2;
      extract_conv1d(src, c, g * b, p.kernel_sizes[layer], new_c, g * new_b, true, dst);
      // The input mixin keeps every condition column and narrows only its outputs.
      extract_conv1x1(src, cond, g * b, cond, g * new_b, false, dst);
      if (p.layer1x1_params.active)
        extract_conv1x1(src, b, c, new_b, new_c, true, dst);
      if (p.head1x1_params.active)
        extract_conv1x1(src, b, q, new_b, q, true, dst);
      for (const FiLMSlice& film : layer_films(p, g * b, g * new_b, b, new_b, c, new_c))
      {
        if (film.params == nullptr || !film.params->active)
          continue;
        const int s = film.params->shift ? 2 : 1;
        // A shifting FiLM stores scale and shift rows, doubling both widths.
        extract_conv1x1(src, cond, s * film.width, cond, s * film.new_width, true, dst);
      }
    }
    extract_conv1x1(src, head_sum, p.head_size, new_head_sum, new_head_size, p.head_bias, dst);

    // The copy keeps every other parameter; only these four widths change.
    LayerArrayParams narrow = p;
    narrow.input_size = new_input;
    narrow.head_size = new_head_size;
    narrow.channels = new_c;
    narrow.bottleneck = new_b;
    sliced.layer_array_params.push_back(std::move(narrow));
  }
  // One head scale value follows all the arrays and is copied as is.
  const float* head_scale = src.take(1);
  dst.push_back(*head_scale);
  if (!src.at_end())
    throw std::runtime_error("SlimmableWavenet: weight vector is longer than the model's layout");
  return sliced;
}

} // namespace nam::slimmable_wavenet
