/*
 * Builds the test's own model of channel slicing. blocks() lists a layout's weight blocks in the
 * order the flat weight vector stores them. narrow_layout() derives the narrowed layout for a set
 * of widths. naive_slice() walks the full and narrow block lists side by side and copies the
 * leading rows, columns and bias entries of each block. narrow_reference() loads a plain WaveNet
 * from that result, and the remaining functions supply the block runner, multichannel test signals
 * and the full layouts the slimming tests share.
 */
#include "reference.h"

#include <algorithm>
#include <stdexcept>

#include "nam/get_dsp.h"
#include "support/run_model.h"

namespace hollowgrit::test
{
namespace
{
// One weight block: rows x columns x taps, then an optional bias of rows values.
struct Block
{
  // Output rows of the block; when there is a bias this is also its length.
  int rows;
  int columns;
  // Kernel taps per row and column; naive_slice keeps all of them, since narrowing never changes a
  // kernel size.
  int taps;
  bool bias;
};

// Width of the signal the FiLM in this slot modulates; any slot not named in the switch falls to
// the head 1x1 output width.
int film_width(const LayerArrayLayout& a, const int slot)
{
  switch (slot)
  {
    case kConvPre:
    case kLayer1x1Post: return a.channels;
    case kConvPost:
    case kInputMixinPost:
    case kActivationPre: return a.bg();
    case kInputMixinPre: return a.condition_size;
    case kActivationPost: return a.bottleneck;
    default: return a.head1x1_out_channels;
  }
}

// Lists a layout's weight blocks array by array: the input rechannel, then per layer the dilated
// conv, the condition mixin, the optional layer 1x1 and head 1x1, and the active FiLMs in slot
// order, and last the head rechannel. naive_slice indexes the flat vector by running offset, so
// this order has to match it; only the total is checked against count_weights.
std::vector<Block> blocks(const WaveNetLayout& layout)
{
  std::vector<Block> list;
  for (const LayerArrayLayout& a : layout.arrays)
  {
    list.push_back({a.channels, a.input_size, 1, false});
    for (std::size_t layer = 0; layer < a.dilations.size(); ++layer)
    {
      list.push_back({a.bg(), a.channels, a.kernel_sizes[layer], true});
      list.push_back({a.bg(), a.condition_size, 1, false});
      if (a.layer1x1_active)
        list.push_back({a.channels, a.bottleneck, 1, true});
      if (a.head1x1_active)
        list.push_back({a.head1x1_out_channels, a.bottleneck, 1, true});
      for (int slot = 0; slot < kFiLMSlots; ++slot)
      {
        const FiLMLayout& film = a.films[slot];
        // A FiLM on a 1x1 that is switched off stores no weights even when it is marked active, so
        // it is skipped here too.
        if (!film.active || (slot == kLayer1x1Post && !a.layer1x1_active)
            || (slot == kHead1x1Post && !a.head1x1_active))
          continue;
        // A shifting FiLM stores a scale and a shift per channel, which doubles its rows. For
        // example, a shift FiLM at kActivationPost with bottleneck 4 is 8 rows by condition_size
        // columns, plus 8 biases.
        list.push_back({(film.shift ? 2 : 1) * film_width(a, slot), a.condition_size, 1, true});
      }
    }
    list.push_back({a.head_size, a.head_input_width(), a.head_kernel_size, a.head_bias});
  }
  return list;
}

// Number of values one block occupies, computed in long so that large layouts don't overflow int;
// for example {6, 8, 3, true} gives 6*8*3 + 6 = 150.
long block_values(const Block& b)
{
  return long{b.rows} * b.columns * b.taps + (b.bias ? b.rows : 0);
}
} // namespace

// Arrays from index allowed.size() onward get no slimmable object at all. An empty inner list is
// written as null, which the tests use to leave that array at full width.
json slimmable_config(const WaveNetLayout& full, const std::vector<std::vector<int>>& allowed)
{
  json config = config_json(full);
  for (std::size_t i = 0; i < allowed.size(); ++i)
  {
    const json list = allowed[i].empty() ? json(nullptr) : json(allowed[i]);
    config["layers"][i]["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", list}}}};
  }
  return config;
}

json slimmable_document(const WaveNetLayout& full, const std::vector<std::vector<int>>& allowed,
                        const std::vector<float>& weights)
{
  return document(slimmable_config(full, allowed), weights, full.sample_rate);
}

// widths needs one entry per array of full, and each full channel count must be nonzero. The
// bottleneck scales by integer division: with B 6, C 8 and width 2 it is 6*2/8 = 1, and with width
// 4 it is 3. Without a layer 1x1 it follows the width. Input sizes and non-last head sizes track
// the neighbouring widths; the last array's head size stays as in full.
WaveNetLayout narrow_layout(const WaveNetLayout& full, const std::vector<int>& widths)
{
  WaveNetLayout narrow = full;
  for (std::size_t i = 0; i < full.arrays.size(); ++i)
  {
    const LayerArrayLayout& f = full.arrays[i];
    LayerArrayLayout& n = narrow.arrays[i];
    n.channels = widths[i];
    n.bottleneck = f.layer1x1_active ? std::max(1, f.bottleneck * widths[i] / f.channels) : widths[i];
    if (i > 0)
      n.input_size = widths[i - 1];
    if (i + 1 < full.arrays.size())
      n.head_size = widths[i + 1];
  }
  return narrow;
}

std::vector<float> naive_slice(const WaveNetLayout& full, const WaveNetLayout& narrow,
                               const std::vector<float>& full_weights)
{
  // Both lists have the same length and order, because narrow_layout changes only widths and never
  // which blocks exist.
  const std::vector<Block> from = blocks(full);
  const std::vector<Block> to = blocks(narrow);
  // Starts at 1 to count the head scale, the single value after the last block.
  long total = 1;
  for (const Block& b : from)
    total += block_values(b);
  // Checks the block list against the layout's own count and against the supplied vector before
  // any offset is computed from it.
  if (total != count_weights(full) || static_cast<long>(full_weights.size()) != total)
    throw std::logic_error("naive_slice: block list disagrees with the layout's weight count");

  std::vector<float> kept;
  long offset = 0;
  for (std::size_t k = 0; k < from.size(); ++k)
  {
    const Block& f = from[k];
    const Block& n = to[k];
    // Indexing is row-major over the full block's shape: value (r, c, t) sits at (r * f.columns +
    // c) * f.taps + t. With f.columns 8 and 3 taps, row 1, column 2, tap 0 is at offset + 30.
    for (int r = 0; r < n.rows; ++r)
      for (int c = 0; c < n.columns; ++c)
        for (int t = 0; t < f.taps; ++t)
          kept.push_back(full_weights[static_cast<std::size_t>(offset + (long{r} * f.columns + c) * f.taps + t)]);
    // Biases follow the whole weight matrix, and only the first n.rows of them are kept.
    if (f.bias)
      for (int r = 0; r < n.rows; ++r)
        kept.push_back(full_weights[static_cast<std::size_t>(offset + long{f.rows} * f.columns * f.taps + r)]);
    offset += block_values(f);
  }
  kept.push_back(full_weights.back());
  return kept;
}

std::unique_ptr<nam::DSP> narrow_reference(const WaveNetLayout& full, const std::vector<int>& widths,
                                           const std::vector<float>& full_weights)
{
  const WaveNetLayout narrow = narrow_layout(full, widths);
  // Uses the same load options as the slimmable model in the tests, so only the layout and the
  // weights differ between the two.
  return nam::get_dsp(document(narrow, naive_slice(full, narrow, full_weights)), nam::DspLoadOptions{false});
}

Signal run(nam::DSP& model, const Signal& signal)
{
  // The block lengths include the maximum and a single frame, and none exceeds kMaxBlock, the
  // limit both models are Reset with.
  return run_in_blocks(model, signal, {kMaxBlock, 17, 33, 1, 50});
}

Signal test_signal(const int channels, const std::size_t length, const unsigned seed)
{
  Signal signal;
  // Each channel's seed is offset by its index, so the channels differ from each other while the
  // whole signal stays reproducible.
  for (int c = 0; c < channels; ++c)
    signal.push_back(random_signal(length, seed + static_cast<unsigned>(c)));
  return signal;
}

WaveNetLayout bottleneck_layout()
{
  WaveNetLayout layout;
  LayerArrayLayout& a = layout.arrays[0];
  a.channels = 8;
  // A bottleneck below the channel count makes the narrowed bottleneck depend on the integer
  // scaling in narrow_layout.
  a.bottleneck = 6;
  a.kernel_sizes = {3, 2};
  a.dilations = {1, 2};
  return layout;
}

WaveNetLayout gated_film_layout()
{
  WaveNetLayout layout;
  LayerArrayLayout& a = layout.arrays[0];
  a.channels = 6;
  a.bottleneck = 4;
  a.gating_mode = "gated";
  a.head1x1_active = true;
  a.head1x1_out_channels = 3;
  a.head_size = 2;
  a.head_bias = false;
  for (int slot = 0; slot < kFiLMSlots; ++slot)
    a.films[slot] = FiLMLayout{true, slot % 2 == 0, 1};
  return layout;
}

WaveNetLayout two_array_layout()
{
  WaveNetLayout layout;
  LayerArrayLayout first;
  first.channels = 4;
  first.bottleneck = 4;
  first.gating_mode = "blended";
  // With no layer 1x1 the bottleneck must equal the channels, which is why it is 4 here.
  first.layer1x1_active = false;
  first.films[kConvPost] = FiLMLayout{true, false, 1};
  first.films[kActivationPost] = FiLMLayout{true, true, 1};
  // Equal to the second array's channel count, which the loader requires of a preceding head size.
  first.head_size = 3;
  LayerArrayLayout second;
  second.input_size = 4;
  second.channels = 3;
  second.bottleneck = 3;
  second.kernel_sizes = {2, 3, 2};
  second.dilations = {3, 1, 2};
  second.activations = {"ReLU"};
  second.head_size = 2;
  layout.arrays = {first, second};
  return layout;
}

WaveNetLayout conditioned_layout()
{
  auto condition = std::make_shared<WaveNetLayout>();
  // Two head outputs make the condition model's output two channels wide, matching condition_size
  // below.
  condition->arrays[0].head_size = 2;
  WaveNetLayout layout;
  LayerArrayLayout& a = layout.arrays[0];
  a.condition_size = 2;
  a.channels = 4;
  a.bottleneck = 2;
  a.gating_mode = "gated";
  a.films[kInputMixinPre] = FiLMLayout{true, true, 1};
  a.films[kInputMixinPost] = FiLMLayout{true, false, 1};
  a.films[kLayer1x1Post] = FiLMLayout{true, true, 1};
  layout.condition = condition;
  // The condition weights use their own fixed seed, so the condition model is the same whatever
  // seed the main weights use.
  layout.condition_weights = random_weights(count_weights(*condition), 7);
  return layout;
}

} // namespace hollowgrit::test
