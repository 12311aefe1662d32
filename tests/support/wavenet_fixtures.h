#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Small builders for WaveNet ".nam" documents with seeded random weights. The layout
// structs below are the test's own description of a model; the weight count is derived
// from that description here, never asked from the model under test.
namespace hollowgrit::test
{

using nlohmann::json;

struct FiLMLayout
{
  bool active = false;
  bool shift = true;
  int groups = 1;
};

// Indices into LayerArrayLayout::films, in weight order.
enum FiLMSlot
{
  kConvPre,
  kConvPost,
  kInputMixinPre,
  kInputMixinPost,
  kActivationPre,
  kActivationPost,
  kLayer1x1Post,
  kHead1x1Post,
  kFiLMSlots
};

const char* film_key(int slot);

struct LayerArrayLayout
{
  int input_size = 1;
  int condition_size = 1;
  int channels = 2;
  int bottleneck = 2;
  std::vector<int> kernel_sizes{2, 2};
  std::vector<int> dilations{1, 2};
  // One activation name per layer (a single entry is used for every layer).
  std::vector<std::string> activations{"Tanh"};
  std::string gating_mode = "none"; // "none", "gated" or "blended"
  std::string secondary_activation = "Sigmoid";
  int groups_input = 1;
  int groups_input_mixin = 1;
  bool layer1x1_active = true;
  int layer1x1_groups = 1;
  bool head1x1_active = false;
  int head1x1_out_channels = 1;
  int head1x1_groups = 1;
  int head_size = 1;
  int head_kernel_size = 1;
  int head_dilation = 1;
  bool head_bias = true;
  std::array<FiLMLayout, kFiLMSlots> films{};

  int bg() const { return gating_mode == "none" ? bottleneck : 2 * bottleneck; }
  int head_input_width() const { return head1x1_active ? head1x1_out_channels : bottleneck; }
  const std::string& activation(std::size_t layer) const
  {
    return activations.size() == 1 ? activations[0] : activations[layer];
  }
};

struct PostHeadLayout
{
  int channels = 2;
  int out_channels = 1;
  std::vector<int> kernel_sizes{2};
  std::string activation = "Tanh";
};

struct WaveNetLayout
{
  int in_channels = 1;
  std::vector<LayerArrayLayout> arrays{LayerArrayLayout{}};
  std::optional<PostHeadLayout> head;
  float head_scale = 0.75f;
  // A nested model (its own layout and weights) whose outputs become the condition.
  std::shared_ptr<WaveNetLayout> condition;
  std::vector<float> condition_weights;
  double sample_rate = 48000.0;

  int output_channels() const { return head ? head->out_channels : arrays.back().head_size; }
};

// Weight values the layout consumes, head scale included.
long count_weights(const WaveNetLayout& layout);

std::vector<float> random_weights(long count, unsigned seed, float scale = 0.5f);
std::vector<double> random_signal(std::size_t length, unsigned seed, double amplitude = 0.8);

json config_json(const WaveNetLayout& layout);
json document(const json& config, const std::vector<float>& weights, double sample_rate = 48000.0,
              const std::string& version = "0.5.4", const std::string& architecture = "WaveNet");
json document(const WaveNetLayout& layout, const std::vector<float>& weights);

// The layout of every embedded profile: one array of 23 layers, 3 channels, LeakyReLU.
WaveNetLayout embedded_profile_layout();
// The embedded profiles' "config" object exactly as they spell it (arrays of 23 per-layer
// entries, eight inactive FiLM objects, "slimmable": null, top-level "head": null).
json embedded_profile_config();

// The layout most published model files use: two arrays of ten Tanh layers (kernel size 3,
// dilations 1, 2, 4, ..., 512); array 1 takes the input to c1 channels and sums its head
// into c2 channels without bias, array 2 takes c1 -> c2 channels to one head channel with bias.
WaveNetLayout published_layout(int c1, int c2);

// A small model that exercises every optional block: gated and blended layers, all eight
// FiLMs, head 1x1 convolutions, grouped convolutions, two layer arrays, a post-stack head
// and a conditioning model with two output channels.
WaveNetLayout rich_layout();

} // namespace hollowgrit::test
