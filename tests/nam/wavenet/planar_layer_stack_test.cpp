// The planar fast path against the general path: same weights, same outputs (to float
// precision) for every specialised shape, block size and split of a long signal.

#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "nam/wavenet/model.h"
#include "nam/wavenet/planar_layer_stack.h"
#include "support/counting_allocator.h"
#include "support/fast_tanh_switch.h"
#include "support/run_model.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;
using nam::wavenet::detail::KernelChoice;
using nam::wavenet::detail::ScopedFastPathDefault;
using nam::wavenet::detail::ScopedKernelChoice;

struct Pair
{
  std::unique_ptr<nam::DSP> fast;
  std::unique_ptr<nam::DSP> general;
};

// A layout, optionally with one activation object (e.g. a LeakyReLU slope) for every
// layer of its first array (or an array of them, one per layer) in place of the layout's
// activation names, and optionally built with the fast tanh switched on or off.
struct Shape
{
  WaveNetLayout layout;
  json activation = nullptr;
  std::string name;
  std::optional<bool> fast_tanh = std::nullopt;
};

Pair build(const Shape& shape, const unsigned seed, const int max_block)
{
  json doc = document(shape.layout, random_weights(count_weights(shape.layout), seed, 0.4f));
  if (!shape.activation.is_null())
    doc["config"]["layers"][0]["activation"] = shape.activation;
  const FastTanhRestorer restore_fast_tanh;
  if (shape.fast_tanh)
    set_fast_tanh(*shape.fast_tanh);
  Pair pair;
  pair.fast = nam::get_dsp(doc, nam::DspLoadOptions{false});
  {
    const ScopedFastPathDefault general(false);
    pair.general = nam::get_dsp(doc, nam::DspLoadOptions{false});
  }
  pair.fast->Reset(48000.0, max_block);
  pair.general->Reset(48000.0, max_block);
  return pair;
}

WaveNetLayout plain_layout(const int channels, const std::vector<int>& dilations, const int kernel_size,
                           const std::string& activation)
{
  WaveNetLayout layout;
  LayerArrayLayout& array = layout.arrays.front();
  array.channels = array.bottleneck = channels;
  array.dilations = dilations;
  array.kernel_sizes.assign(dilations.size(), kernel_size);
  array.activations = {activation};
  array.head_kernel_size = 5;
  array.head_dilation = 2;
  return layout;
}

// Every channel count with an activation applied in its own pass (Tanh) and with each one
// fused into the layer kernel (LeakyReLU with a non-default slope, ReLU).
std::vector<Shape> specialised_shapes()
{
  std::vector<Shape> shapes;
  for (const int channels : {2, 3, 4, 8})
  {
    const std::string c = std::to_string(channels) + " channels";
    shapes.push_back({plain_layout(channels, {1, 3, 9, 27, 2}, 3, "Tanh"), nullptr, c + ", Tanh"});
    shapes.push_back({plain_layout(channels, {1, 3, 9, 27, 2}, 3, "LeakyReLU"),
                      json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, c + ", LeakyReLU 0.2"});
    shapes.push_back({plain_layout(channels, {2, 1, 5}, 4, "ReLU"), nullptr, c + ", ReLU"});
  }
  shapes.push_back({embedded_profile_layout(), nullptr, "embedded profile"});
  // Fused and separate activations alternate, so each layer must pick its own kernel.
  auto mixed = plain_layout(3, {1, 3, 9, 27, 2}, 3, "");
  mixed.arrays.front().activations = {"ReLU", "Tanh", "LeakyReLU", "Softsign", "ReLU"};
  shapes.push_back({mixed, nullptr, "mixed activations"});
  auto no_head_bias = plain_layout(3, {1, 7}, 6, "LeakyReLU");
  no_head_bias.arrays.front().head_bias = false;
  shapes.push_back({no_head_bias, nullptr, "no head bias"});
  // Two arrays, both planar: the second continues the first's head sum.
  auto two_arrays = plain_layout(4, {1, 2, 4}, 3, "ReLU");
  LayerArrayLayout second = two_arrays.arrays.front();
  second.input_size = 4;
  second.channels = second.bottleneck = 2;
  two_arrays.arrays.front().head_size = 2;
  two_arrays.arrays.push_back(second);
  shapes.push_back({two_arrays, nullptr, "two arrays"});
  for (const auto& [c1, c2] : {std::pair{16, 8}, {12, 6}, {8, 4}, {4, 2}})
    for (const bool fast : {false, true})
      shapes.push_back({published_layout(c1, c2), nullptr,
                        "published " + std::to_string(c1) + "/" + std::to_string(c2) + (fast ? ", fast tanh" : ", tanh"),
                        fast});
  // Every channel count as the residual width of one array and the head width of the other
  // (kernels group their output rows by count, with a remainder for some), with every
  // activation that has a vector form in turn.
  const std::vector<std::string> kinds = {"Tanh",    "Fasttanh", "Hardtanh",  "LeakyHardtanh", "Softsign",
                                          "Sigmoid", "SiLU",     "Hardswish", "ReLU",          "LeakyReLU"};
  for (int c = 1; c <= 16; ++c)
  {
    WaveNetLayout layout = published_layout(c, 17 - c);
    for (std::size_t a = 0; a < layout.arrays.size(); ++a)
    {
      LayerArrayLayout& array = layout.arrays[a];
      array.dilations = {1, 3, 2};
      array.kernel_sizes = {3, 2, 4};
      array.activations.clear();
      for (std::size_t l = 0; l < array.dilations.size(); ++l)
        array.activations.push_back(kinds[(static_cast<std::size_t>(c) + 3 * a + l) % kinds.size()]);
    }
    layout.arrays.front().head_kernel_size = 2;
    layout.arrays.front().head_dilation = 3;
    shapes.push_back({layout, nullptr, std::to_string(c) + " and " + std::to_string(17 - c) + " channels"});
  }
  shapes.push_back({plain_layout(6, {1, 2, 4}, 3, ""),
                    json::array({{{"type", "LeakyHardtanh"},
                                  {"min_val", -0.5},
                                  {"max_val", 0.25},
                                  {"min_slope", 0.2},
                                  {"max_slope", 0.05}},
                                 {{"type", "LeakyReLU"}, {"negative_slope", -0.3}},
                                 "Hardswish"}),
                    "parameterised activations"});
  return shapes;
}

TEST(PlanarLayerStack, TakesOnlyTheLayoutsItImplements)
{
  // Whether a layout runs planar is visible through its layer arrays.
  const auto uses_fast_path = [](const WaveNetLayout& layout) {
    const json doc = document(layout, random_weights(count_weights(layout), 1));
    auto model = nam::get_dsp(doc);
    return dynamic_cast<nam::wavenet::WaveNet&>(*model).uses_fast_path();
  };
  EXPECT_TRUE(uses_fast_path(embedded_profile_layout()));
  EXPECT_TRUE(uses_fast_path(plain_layout(8, {1, 2}, 3, "Tanh")));
  EXPECT_TRUE(uses_fast_path(published_layout(16, 8)));
  EXPECT_TRUE(uses_fast_path(published_layout(1, 16)));
  EXPECT_FALSE(uses_fast_path(plain_layout(17, {1, 2}, 3, "Tanh")));
  auto wide_head = published_layout(16, 8);
  wide_head.arrays.back().head_size = 17;
  EXPECT_FALSE(uses_fast_path(wide_head));
  EXPECT_FALSE(uses_fast_path(plain_layout(3, {1, 2}, 3, "PReLU")));
  auto gated = plain_layout(3, {1, 2}, 3, "Tanh");
  gated.arrays.front().gating_mode = "gated";
  EXPECT_FALSE(uses_fast_path(gated));
  auto film = plain_layout(3, {1, 2}, 3, "Tanh");
  film.arrays.front().films[kActivationPost].active = true;
  EXPECT_FALSE(uses_fast_path(film));
  EXPECT_FALSE(uses_fast_path(rich_layout()));
  const ScopedFastPathDefault off(false);
  EXPECT_FALSE(uses_fast_path(embedded_profile_layout()));
}

// Published files spell the head the legacy way ("head_size", "head_bias") and say "gated":
// false; loaded through the normal loader they run on the fast path.
TEST(PlanarLayerStack, PublishedFilesLoadOntoTheFastPath)
{
  const WaveNetLayout layout = published_layout(16, 8);
  json doc = document(layout, random_weights(count_weights(layout), 4));
  for (std::size_t a = 0; a < layout.arrays.size(); ++a)
  {
    json& array = doc["config"]["layers"][a];
    array.erase("head");
    array.erase("gating_mode");
    array.erase("secondary_activation");
    array["head_size"] = layout.arrays[a].head_size;
    array["head_bias"] = layout.arrays[a].head_bias;
    array["gated"] = false;
  }
  EXPECT_EQ(doc["weights"].size(), 13802u);
  auto model = nam::get_dsp(doc);
  EXPECT_TRUE(dynamic_cast<nam::wavenet::WaveNet&>(*model).uses_fast_path());
}

TEST(PlanarLayerStack, MatchesTheGeneralPathForEveryBlockSize)
{
  constexpr int kMaxBlock = 64;
  for (const auto& shape : specialised_shapes())
    for (const auto kernels : {KernelChoice::Widest, KernelChoice::Baseline})
    {
      const ScopedKernelChoice choice(kernels);
      for (int block = 1; block <= kMaxBlock; ++block)
      {
        Pair pair = build(shape, 11, kMaxBlock);
        const Signal input = {random_signal(3 * kMaxBlock + 7, 5)};
        const Signal fast = run_in_blocks(*pair.fast, input, {block});
        const Signal general = run_in_blocks(*pair.general, input, {block});
        ASSERT_LT(relative_error(fast, general), 1e-5)
          << shape.name << ", block " << block << ", baseline "
          << (kernels == KernelChoice::Baseline);
      }
    }
}

TEST(PlanarLayerStack, LongSignalsSplitIntoVaryingCallsMatchTheGeneralPath)
{
  for (const auto& shape : specialised_shapes())
  {
    Pair pair = build(shape, 23, 512);
    // Long enough for every ring to rewind many times.
    const Signal input = {random_signal(48000, 9, 0.9)};
    const Signal fast = run_in_blocks(*pair.fast, input, {512, 17, 1, 300, 64, 511, 2});
    const Signal general = run_in_blocks(*pair.general, input, {512});
    EXPECT_LT(relative_error(fast, general), 1e-5) << shape.name;
  }
}

// An activation without a vector form (here a table standing in for the sigmoid) runs
// through its own object on the fast path, and so gives the general path's values.
TEST(PlanarLayerStack, ActivationsWithoutAVectorFormRunThroughTheirObject)
{
  struct SigmoidTable
  {
    SigmoidTable() { nam::activations::Activation::enable_lut("Sigmoid", -6.0f, 6.0f, 257); }
    ~SigmoidTable() { nam::activations::Activation::disable_lut("Sigmoid"); }
  } table;
  for (const int channels : {3, 16})
  {
    Pair pair = build({plain_layout(channels, {1, 4, 2}, 3, "Sigmoid"), nullptr, "table"}, 13, 64);
    const Signal input = {random_signal(4000, 8)};
    for (const int block : {64, 13, 1, 40})
    {
      pair.fast->Reset(48000.0, 64);
      pair.general->Reset(48000.0, 64);
      EXPECT_LT(relative_error(run_in_blocks(*pair.fast, input, {block}), run_in_blocks(*pair.general, input, {64})),
                1e-5)
        << channels << " channels, block " << block;
    }
  }
}

TEST(PlanarLayerStack, ProcessAllocatesNothing)
{
  for (const WaveNetLayout& layout : {embedded_profile_layout(), published_layout(16, 8)})
  {
    Pair pair = build({layout, nullptr, "allocation"}, 3, 512);
    std::vector<double> input = random_signal(512, 2), output(512);
    double* in = input.data();
    double* out = output.data();
    const AllocationCounter counter;
    for (const int n : {512, 100, 1, 37, 512, 512, 511})
      pair.fast->process(&in, &out, n);
    EXPECT_EQ(counter.heap_allocations(), 0u) << layout.arrays.size() << " arrays";
  }
}
} // namespace
