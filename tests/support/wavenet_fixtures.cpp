/*
 * Builds WaveNet test models from the layout structs: it counts the weights a layout consumes,
 * fills them with seeded random values, and spells the layout as a ".nam" JSON document.
 * count_weights walks each array through array_weights and film_weights in the same order that
 * config_json and array_json write the blocks. A conditioning model is counted and serialised on
 * its own, then nested whole as "condition_dsp". Fixed layouts cover the embedded profiles, the
 * common published shape and a small model that turns on every option.
 */
#include "support/wavenet_fixtures.h"

#include <random>
#include <stdexcept>

namespace hollowgrit::test
{
namespace
{
// Weights of one FiLM: a grouped projection from the condition to a scale per channel (and a shift
// per channel when shift is set), plus a bias per output. Example: width 4, condition 2, groups 2,
// shift on gives out 8 and 8*2/2 + 8 = 16; with shift off, 4*2/2 + 4 = 8.
long film_weights(const FiLMLayout& film, const int condition_size, const int width)
{
  if (!film.active)
    return 0;
  const long out = film.shift ? 2L * width : width;
  return out * condition_size / film.groups + out;
}

// The number of channels the FiLM at each slot modulates; any slot outside the eight named ones
// throws.
int film_width(const LayerArrayLayout& a, const int slot)
{
  switch (slot)
  {
    case kConvPre: return a.channels;
    case kConvPost: return a.bg();
    case kInputMixinPre: return a.condition_size;
    case kInputMixinPost: return a.bg();
    case kActivationPre: return a.bg();
    case kActivationPost: return a.bottleneck;
    case kLayer1x1Post: return a.channels;
    case kHead1x1Post: return a.head1x1_out_channels;
    default: throw std::logic_error("bad FiLM slot");
  }
}

// Counts in weight order: the input rechannel (no bias), then for each layer the dilated conv with
// bias, the input mixin without bias, the optional 1x1s and the FiLMs, then the array's head.
// Example, the default array: 2 + 2*(10 + 2 + 6) + (1*1*2 + 1) = 41.
long array_weights(const LayerArrayLayout& a)
{
  long count = long{a.channels} * a.input_size;
  for (std::size_t i = 0; i < a.dilations.size(); ++i)
  {
    const long bg = a.bg();
    count += long{a.kernel_sizes[i]} * bg * a.channels / a.groups_input + bg;
    count += bg * a.condition_size / a.groups_input_mixin;
    if (a.layer1x1_active)
      count += long{a.channels} * a.bottleneck / a.layer1x1_groups + a.channels;
    if (a.head1x1_active)
      count += long{a.head1x1_out_channels} * a.bottleneck / a.head1x1_groups + a.head1x1_out_channels;
    for (int slot = 0; slot < kFiLMSlots; ++slot)
    {
      // An inactive 1x1 block takes its post FiLM's weights with it, even if that FiLM is marked
      // active.
      if (slot == kLayer1x1Post && !a.layer1x1_active)
        continue;
      if (slot == kHead1x1Post && !a.head1x1_active)
        continue;
      count += film_weights(a.films[slot], a.condition_size, film_width(a, slot));
    }
  }
  // The head conv reads the head 1x1's outputs when that block is active, else the bottleneck; its
  // bias adds one weight per head channel.
  count += long{a.head_kernel_size} * a.head_size * a.head_input_width() + (a.head_bias ? a.head_size : 0);
  return count;
}

json film_json(const FiLMLayout& film)
{
  // An inactive FiLM is written as the plain JSON value false, not as an object.
  if (!film.active)
    return false;
  return json{{"active", true}, {"shift", film.shift}, {"groups", film.groups}};
}

json array_json(const LayerArrayLayout& a)
{
  json j;
  j["input_size"] = a.input_size;
  j["condition_size"] = a.condition_size;
  j["channels"] = a.channels;
  j["bottleneck"] = a.bottleneck;
  j["dilations"] = a.dilations;
  j["kernel_sizes"] = a.kernel_sizes;
  // A single activation is written as one value shared by all layers; otherwise it is written as
  // the list, one entry per layer.
  if (a.activations.size() == 1)
    j["activation"] = a.activations[0];
  else
    j["activation"] = a.activations;
  j["gating_mode"] = a.gating_mode;
  // The secondary activation is written only for gated or blended layers.
  if (a.gating_mode != "none")
    j["secondary_activation"] = a.secondary_activation;
  j["groups_input"] = a.groups_input;
  j["groups_input_mixin"] = a.groups_input_mixin;
  j["layer1x1"] = {{"active", a.layer1x1_active}, {"groups", a.layer1x1_groups}};
  j["head1x1"] = {{"active", a.head1x1_active}, {"out_channels", a.head1x1_out_channels}, {"groups", a.head1x1_groups}};
  j["head"] = {{"out_channels", a.head_size}, {"kernel_size", a.head_kernel_size}, {"bias", a.head_bias},
               {"head_dilation", a.head_dilation}};
  for (int slot = 0; slot < kFiLMSlots; ++slot)
    j[film_key(slot)] = film_json(a.films[slot]);
  return j;
}
} // namespace

// slot must lie in 0 to kFiLMSlots - 1; the keys follow the FiLMSlot order.
const char* film_key(const int slot)
{
  static const char* const keys[kFiLMSlots] = {"conv_pre_film",         "conv_post_film",       "input_mixin_pre_film",
                                               "input_mixin_post_film", "activation_pre_film",  "activation_post_film",
                                               "layer1x1_post_film",    "head1x1_post_film"};
  return keys[slot];
}

// Example: the default layout gives 1 + 41 = 42.
long count_weights(const WaveNetLayout& layout)
{
  long count = 1; // head scale
  for (const auto& a : layout.arrays)
    count += array_weights(a);
  if (layout.head)
  {
    // The post-stack head starts from the last array's head channels. Each conv adds
    // kernel*out*width weights plus out biases, and its output becomes the next conv's width. Only
    // the last conv outputs out_channels. For rich_layout: 2*3*2 + 3 = 15, then 3*1*3 + 1 = 10.
    long width = layout.arrays.back().head_size;
    for (std::size_t i = 0; i < layout.head->kernel_sizes.size(); ++i)
    {
      const long out = i + 1 == layout.head->kernel_sizes.size() ? layout.head->out_channels : layout.head->channels;
      count += layout.head->kernel_sizes[i] * out * width + out;
      width = out;
    }
  }
  return count;
}

// The same count, seed and scale always give the same weights, so a failing test reruns on
// identical values.
std::vector<float> random_weights(const long count, const unsigned seed, const float scale)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-scale, scale);
  std::vector<float> weights(static_cast<std::size_t>(count));
  for (auto& w : weights)
    w = distribution(generator);
  return weights;
}

std::vector<double> random_signal(const std::size_t length, const unsigned seed, const double amplitude)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> distribution(-amplitude, amplitude);
  std::vector<double> signal(length);
  for (auto& s : signal)
    s = distribution(generator);
  return signal;
}

// A conditioning model is nested as a complete document that carries its own weights; the outer
// weights never include them.
json config_json(const WaveNetLayout& layout)
{
  json config;
  config["layers"] = json::array();
  for (const auto& a : layout.arrays)
    config["layers"].push_back(array_json(a));
  config["head_scale"] = layout.head_scale;
  config["in_channels"] = layout.in_channels;
  if (layout.head)
    config["head"] = {{"channels", layout.head->channels},
                      {"out_channels", layout.head->out_channels},
                      {"kernel_sizes", layout.head->kernel_sizes},
                      {"activation", layout.head->activation}};
  else
    config["head"] = nullptr;
  if (layout.condition)
    config["condition_dsp"] = document(*layout.condition, layout.condition_weights);
  return config;
}

json document(const json& config, const std::vector<float>& weights, const double sample_rate,
              const std::string& version, const std::string& architecture)
{
  return json{{"version", version},
              {"architecture", architecture},
              {"config", config},
              {"weights", weights},
              {"sample_rate", sample_rate}};
}

json document(const WaveNetLayout& layout, const std::vector<float>& weights)
{
  return document(config_json(layout), weights, layout.sample_rate);
}

namespace
{
// 23 entries, one dilation per layer of the single array.
const std::vector<int> kEmbeddedDilations{1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239,
                                          1, 13, 1, 3, 7, 17, 41, 101, 239};

std::vector<int> embedded_kernel_sizes()
{
  std::vector<int> sizes(kEmbeddedDilations.size(), 6);
  // Only layers 14 and 15 take kernel size 15; every other layer takes 6.
  sizes[14] = 15;
  sizes[15] = 15;
  return sizes;
}
} // namespace

// The fields left unset keep their struct defaults: layer 1x1 on, head 1x1 off, no gating, every
// FiLM inactive.
WaveNetLayout embedded_profile_layout()
{
  LayerArrayLayout a;
  a.input_size = 1;
  a.condition_size = 1;
  a.channels = 3;
  a.bottleneck = 3;
  a.dilations = kEmbeddedDilations;
  a.kernel_sizes = embedded_kernel_sizes();
  a.activations = {"LeakyReLU"};
  a.head_size = 1;
  a.head_kernel_size = 16;
  a.head_bias = true;
  WaveNetLayout layout;
  layout.arrays = {a};
  return layout;
}

// LeakyReLU is written as an object carrying its slope. Gating modes and secondary activations are
// written as lists of 23, and every FiLM as an explicit inactive object.
json embedded_profile_config()
{
  const std::size_t n = kEmbeddedDilations.size();
  json layer;
  layer["input_size"] = 1;
  layer["condition_size"] = 1;
  layer["channels"] = 3;
  layer["bottleneck"] = 3;
  layer["dilations"] = kEmbeddedDilations;
  layer["kernel_sizes"] = embedded_kernel_sizes();
  layer["activation"] = json(std::vector<json>(n, json{{"type", "LeakyReLU"}, {"negative_slope", 0.01}}));
  layer["gating_mode"] = json(std::vector<json>(n, "none"));
  layer["secondary_activation"] = json(std::vector<json>(n, nullptr));
  layer["groups_input"] = 1;
  layer["groups_input_mixin"] = 1;
  layer["layer1x1"] = {{"active", true}, {"groups", 1}};
  layer["head1x1"] = {{"active", false}, {"groups", 1}, {"out_channels", 1}};
  layer["head"] = {{"bias", true}, {"kernel_size", 16}, {"out_channels", 1}};
  for (int slot = 0; slot < kFiLMSlots; ++slot)
    layer[film_key(slot)] = {{"active", false}, {"groups", 1}, {"shift", true}};
  layer["slimmable"] = nullptr;
  return json{{"layers", json::array({layer})}, {"head_scale", 0.02}, {"head", nullptr}};
}

WaveNetLayout published_layout(const int c1, const int c2)
{
  LayerArrayLayout first;
  first.input_size = 1;
  first.channels = first.bottleneck = c1;
  first.dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  first.kernel_sizes.assign(first.dilations.size(), 3);
  first.activations = {"Tanh"};
  first.head_size = c2;
  first.head_bias = false;
  // The second array starts as a copy of the first, so it shares its dilations, kernel sizes and
  // Tanh activation; only its sizes and head change.
  LayerArrayLayout second = first;
  second.input_size = c1;
  second.channels = second.bottleneck = c2;
  second.head_size = 1;
  second.head_bias = true;
  WaveNetLayout layout;
  layout.arrays = {first, second};
  layout.head_scale = 0.02f;
  return layout;
}

// The conditioning model keeps default sizes except for two channels and a two-channel head, so
// its two outputs match each array's condition_size of 2.
WaveNetLayout rich_layout()
{
  auto condition = std::make_shared<WaveNetLayout>();
  condition->arrays[0].channels = 2;
  condition->arrays[0].bottleneck = 2;
  condition->arrays[0].head_size = 2;
  condition->arrays[0].head_kernel_size = 2;

  LayerArrayLayout first;
  first.input_size = 1;
  first.condition_size = 2;
  first.channels = 4;
  first.bottleneck = 2;
  first.kernel_sizes = {3, 2};
  first.dilations = {1, 4};
  first.activations = {"Tanh", "Softsign"};
  first.gating_mode = "gated";
  first.secondary_activation = "Sigmoid";
  first.groups_input = 2;
  first.groups_input_mixin = 2;
  first.layer1x1_groups = 2;
  first.head1x1_active = true;
  first.head1x1_out_channels = 2;
  first.head1x1_groups = 2;
  first.head_size = 3;
  first.head_kernel_size = 2;
  first.head_dilation = 2;
  for (int slot = 0; slot < kFiLMSlots; ++slot)
    first.films[slot] = FiLMLayout{true, slot % 2 == 0, slot % 3 == 0 ? 2 : 1};

  LayerArrayLayout second;
  second.input_size = 4;
  second.condition_size = 2;
  second.channels = 3;
  second.bottleneck = 3;
  second.kernel_sizes = {2, 3, 2};
  second.dilations = {2, 1, 3};
  second.activations = {"ReLU"};
  second.gating_mode = "blended";
  second.secondary_activation = "Hardtanh";
  second.layer1x1_active = false;
  second.head_size = 2;
  second.head_kernel_size = 3;
  second.films[kActivationPost] = FiLMLayout{true, true, 1};

  WaveNetLayout layout;
  layout.arrays = {first, second};
  layout.head = PostHeadLayout{3, 1, {2, 3}, "Tanh"};
  layout.condition = condition;
  // The conditioning weights use a fixed seed, so they are the same on every call.
  layout.condition_weights = random_weights(count_weights(*condition), 99);
  return layout;
}

} // namespace hollowgrit::test
