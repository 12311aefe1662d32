/*
 * Turns the "config" object of a WaveNet model into a WaveNetConfig: per-layer-array parameters,
 * head scale, input channel count, an optional post-stack head and an optional conditioning model.
 * create_config first checks whether any layer array asks for the slimmable form and hands the
 * document to that parser if so. Each layer array is read by parse_layer_array, which reads
 * integers through kIntegers, spreads per-array settings (kernel sizes, activations, gating) into
 * per-layer vectors as long as "dilations", and prefixes its errors with "Layer array <i>". The
 * layer counts are checked against SizeLimits before any array is parsed.
 */
#include "config.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "../config_floats.h"
#include "../config_integers.h"
#include "../config_parser_registry.h"
#include "../get_dsp.h"
#include "../slimmable_wavenet/config.h"
#include "model.h"
#include "size_limits.h"

namespace nam::wavenet
{
namespace
{
using nlohmann::json;
using activations::ActivationConfig;
using activations::ActivationType;

// Integers follow the JSON library's reading (floats truncate, booleans count as 0 and 1), but a
// value that does not fit an int is rejected instead of wrapping.
const ConfigIntegers kIntegers("WaveNet config", ConfigIntegers::Fractions::Truncate);

// Default stream formatting, so 48000 prints as "48000" and 44100.5 as "44100.5" in the rate
// mismatch message.
std::string format_rate(const double rate)
{
  std::ostringstream stream;
  stream << rate;
  return stream.str();
}

GatingMode parse_gating_mode(const std::string& text)
{
  if (text == "none")
    return GatingMode::NONE;
  if (text == "gated")
    return GatingMode::GATED;
  if (text == "blended")
    return GatingMode::BLENDED;
  throw std::runtime_error("Invalid gating_mode: " + text);
}

// A missing key or a literal false gives the default-constructed _FiLMParams. An object sets
// active and shift, both defaulting to true, and groups, which defaults to 1.
_FiLMParams parse_film(const json& array, const char* key)
{
  _FiLMParams film;
  if (!array.contains(key))
    return film;
  const json& j = array.at(key);
  if (j.is_boolean() && !j.get<bool>())
    return film;
  film.active = j.value("active", true);
  film.shift = j.value("shift", true);
  film.groups = kIntegers.value_or(j, "groups", 1);
  return film;
}

// Builds the messages of one layer array: "Layer array <i>" + suffix.
struct ArrayErrors
{
  std::size_t index;
  [[noreturn]] void fail(const std::string& suffix) const
  {
    throw std::runtime_error("Layer array " + std::to_string(index) + suffix);
  }
};

struct Gating
{
  std::vector<GatingMode> modes;
  std::vector<ActivationConfig> secondaries;
};

// Accepts three forms. The first is a legacy boolean "gated", which always pairs with sigmoid and
// ignores secondary_activation. The second is one mode string for every layer. The third is an
// array with one mode per layer. A NONE layer gets a default ActivationConfig. Gated and blended
// layers take secondary_activation, or sigmoid when it is absent.
Gating parse_gating(const json& j, const std::size_t num_layers, const ArrayErrors& errors)
{
  const ActivationConfig sigmoid = ActivationConfig::simple(ActivationType::Sigmoid);
  Gating g;
  if (!j.contains("gating_mode"))
  {
    const bool gated = j.contains("gated") && j.at("gated").get<bool>();
    g.modes.assign(num_layers, gated ? GatingMode::GATED : GatingMode::NONE);
    g.secondaries.assign(num_layers, gated ? sigmoid : ActivationConfig{});
    return g;
  }
  const json& mode = j.at("gating_mode");
  const bool has_secondary = j.contains("secondary_activation");
  const json secondary = has_secondary ? j.at("secondary_activation") : json();
  if (mode.is_string())
  {
    const GatingMode m = parse_gating_mode(mode.get<std::string>());
    const ActivationConfig s =
      m == GatingMode::NONE ? ActivationConfig{} : (has_secondary ? ActivationConfig::from_json(secondary) : sigmoid);
    g.modes.assign(num_layers, m);
    g.secondaries.assign(num_layers, s);
    return g;
  }
  if (!mode.is_array())
    mode.get<std::string>(); // the JSON library's type error
  // Modes ["gated","none","blended"] with secondary ["tanh"] pass layer 0, skip layer 1 and fail
  // at layer 2 with "must be at least 3". The index is checked before secondary[layer] is read.
  for (std::size_t layer = 0; layer < mode.size(); ++layer)
  {
    const GatingMode m = parse_gating_mode(mode[layer].get<std::string>());
    g.modes.push_back(m);
    if (m == GatingMode::NONE)
    {
      g.secondaries.emplace_back();
      continue;
    }
    if (!has_secondary)
      g.secondaries.push_back(sigmoid);
    else if (secondary.is_array())
    {
      if (secondary.size() < layer + 1)
        errors.fail(": secondary_activation array size must be at least " + std::to_string(layer + 1));
      g.secondaries.push_back(ActivationConfig::from_json(secondary[layer]));
    }
    else
      g.secondaries.push_back(ActivationConfig::from_json(secondary));
  }
  // Length checks follow the loop, so a bad mode name is reported first. A secondary array must
  // match the layer count even though NONE layers never read their entry.
  if (mode.size() != num_layers)
    errors.fail(": gating_mode array size (" + std::to_string(mode.size()) + ") must match dilations size ("
                + std::to_string(num_layers) + ")");
  if (has_secondary && secondary.is_array() && secondary.size() != num_layers)
    errors.fail(": secondary_activation array size (" + std::to_string(secondary.size())
                + ") must match dilations size (" + std::to_string(num_layers) + ")");
  return g;
}

struct HeadRechannel
{
  int size = 0;
  bool bias = false;
  int kernel_size = 1;
  int dilation = 1;
};

// A null "head" counts as absent. The legacy pair head_size and head_bias keeps kernel size and
// dilation at 1. The object form requires out_channels, kernel_size and bias, and head_dilation
// defaults to 1.
HeadRechannel parse_head_rechannel(const json& j, const ArrayErrors& errors)
{
  HeadRechannel head;
  if (!j.contains("head") || j.at("head").is_null())
  {
    if (!j.contains("head_size"))
      errors.fail(": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
                  "'head_bias'");
    head.size = kIntegers.at(j, "head_size");
    head.bias = j.at("head_bias").get<bool>();
    return head;
  }
  const json& h = j.at("head");
  if (!h.is_object())
    errors.fail(": 'head' must be a JSON object");
  head.size = kIntegers.at(h, "out_channels");
  head.dilation = kIntegers.value_or(h, "head_dilation", 1);
  head.kernel_size = kIntegers.at(h, "kernel_size");
  head.bias = h.at("bias").get<bool>();
  if (head.kernel_size < 1)
    errors.fail(": head.kernel_size must be >= 1");
  return head;
}

// Exactly one of the two keys must be present. A single kernel_size is copied to every layer, and
// a list must have one entry per dilation.
std::vector<int> parse_kernel_sizes(const json& j, const std::size_t num_layers, const ArrayErrors& errors)
{
  const bool has_single = j.contains("kernel_size");
  const bool has_list = j.contains("kernel_sizes");
  if (has_single && has_list)
    errors.fail(": only one of kernel_size (int) or kernel_sizes (array) may be provided");
  if (!has_single && !has_list)
    errors.fail(": either kernel_size (int) or kernel_sizes (array) must be provided");
  if (has_single)
    return std::vector<int>(num_layers, kIntegers.at(j, "kernel_size"));
  // Checked here so that a non-array gets this message instead of array_at's.
  if (!j.at("kernel_sizes").is_array())
    errors.fail(": kernel_sizes must be an array");
  std::vector<int> sizes = kIntegers.array_at(j, "kernel_sizes");
  if (sizes.size() != num_layers)
    errors.fail(": kernel_sizes array size (" + std::to_string(sizes.size()) + ") must match dilations size ("
                + std::to_string(num_layers) + ")");
  return sizes;
}

// A non-array activation, an object included, is parsed once and copied to every layer. An array
// is parsed element by element and must match the layer count.
std::vector<ActivationConfig> parse_activations(const json& j, const std::size_t num_layers,
                                                const ArrayErrors& errors)
{
  const json& activation = j.at("activation");
  if (!activation.is_array())
    return std::vector<ActivationConfig>(num_layers, ActivationConfig::from_json(activation));
  std::vector<ActivationConfig> configs;
  configs.reserve(activation.size());
  for (const auto& element : activation)
    configs.push_back(ActivationConfig::from_json(element));
  if (configs.size() != num_layers)
    errors.fail(": activation array size (" + std::to_string(configs.size()) + ") must match dilations size ("
                + std::to_string(num_layers) + ")");
  return configs;
}

// Reads one layer array in a fixed order, so the first missing or invalid key decides the error.
// channels is required. bottleneck defaults to channels, and groups_input and groups_input_mixin
// default to 1. A present layer1x1 object needs both active and groups.
LayerArrayParams parse_layer_array(const json& entry, const std::size_t index)
{
  const json& j = entry; // read-only: a missing key is never added to the caller's document
  const ArrayErrors errors{index};
  const int groups_input = kIntegers.value_or(j, "groups_input", 1);
  const int groups_input_mixin = kIntegers.value_or(j, "groups_input_mixin", 1);
  const int channels = kIntegers.at(j, "channels");
  const int bottleneck = kIntegers.value_or(j, "bottleneck", channels);
  Layer1x1Params layer1x1;
  if (j.contains("layer1x1"))
  {
    layer1x1.active = j.at("layer1x1").at("active").get<bool>();
    layer1x1.groups = kIntegers.at(j.at("layer1x1"), "groups");
  }
  const int input_size = kIntegers.at(j, "input_size");
  const int condition_size = kIntegers.at(j, "condition_size");
  const HeadRechannel head = parse_head_rechannel(j, errors);

  // The layer count comes from "dilations" and is bounded before the per-layer vectors are built.
  const std::size_t num_layers = j.at("dilations").size();
  if (num_layers > static_cast<std::size_t>(SizeLimits::max_layers_per_array))
    errors.fail(": more than " + std::to_string(SizeLimits::max_layers_per_array) + " layers");
  std::vector<int> kernel_sizes = parse_kernel_sizes(j, num_layers, errors);
  std::vector<ActivationConfig> activation_configs = parse_activations(j, num_layers, errors);
  Gating gating = parse_gating(j, num_layers, errors);

  // Without a head1x1 key the head 1x1 is inactive, with out_channels equal to channels and 1
  // group.
  Head1x1Params head1x1{false, channels, 1};
  if (j.contains("head1x1"))
  {
    const json& h = j.at("head1x1");
    head1x1.active = h.at("active").get<bool>();
    head1x1.out_channels = kIntegers.at(h, "out_channels");
    head1x1.groups = kIntegers.at(h, "groups");
  }
  LayerFiLMs films;
  films.conv_pre_film = parse_film(j, "conv_pre_film");
  films.conv_post_film = parse_film(j, "conv_post_film");
  films.input_mixin_pre_film = parse_film(j, "input_mixin_pre_film");
  films.input_mixin_post_film = parse_film(j, "input_mixin_post_film");
  films.activation_pre_film = parse_film(j, "activation_pre_film");
  films.activation_post_film = parse_film(j, "activation_post_film");
  films.layer1x1_post_film = parse_film(j, "layer1x1_post_film");
  films.head1x1_post_film = parse_film(j, "head1x1_post_film");
  // A post-1x1 FiLM needs the layer 1x1 it follows.
  if (films.layer1x1_post_film.active && !layer1x1.active)
    errors.fail(": layer1x1_post_film cannot be active when layer1x1.active is false");

  std::vector<int> dilations = kIntegers.array_at(j, "dilations");
  return LayerArrayParams(input_size, condition_size, head.size, head.dilation, head.kernel_size, channels,
                          bottleneck, std::move(kernel_sizes), std::move(dilations), std::move(activation_configs),
                          std::move(gating.modes), head.bias, groups_input, groups_input_mixin, layer1x1, head1x1,
                          std::move(gating.secondaries), films);
}

// in_channels is optional. When it is given it must equal the last array's head_size, and the
// stored value is always that head_size. For example, head_size 8 with in_channels 16 throws.
// kernel_sizes must not be empty.
HeadParams parse_post_stack_head(const json& h, const int last_head_size)
{
  HeadParams head;
  if (h.contains("in_channels") && !h.at("in_channels").is_null())
  {
    const int in_channels = kIntegers.at(h, "in_channels");
    if (in_channels != last_head_size)
      throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(in_channels)
                               + ") must equal last layer's head_size (" + std::to_string(last_head_size) + ")");
  }
  head.in_channels = last_head_size;
  head.channels = kIntegers.at(h, "channels");
  head.out_channels = kIntegers.at(h, "out_channels");
  head.kernel_sizes = kIntegers.array_at(h, "kernel_sizes");
  head.activation_config = ActivationConfig::from_json(h.at("activation"));
  if (head.kernel_sizes.empty())
    throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
  return head;
}

const ConfigParserHelper _register_WaveNet("WaveNet", create_config);
} // namespace

// Builds the WaveNet from the parsed layout and the weights. head_params, the weights and
// condition_dsp are passed with std::move.
std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, const double sample_rate)
{
  return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head, std::move(head_params),
                                   std::move(weights), std::move(condition_dsp), sample_rate);
}

// The conditioning model is built and checked before the layout is parsed. Its expected rate must
// equal sample_rate exactly, so 44100 against 48000 throws. The negated equality also throws when
// either rate is NaN.
WaveNetConfig parse_config_json(const json& config, const double sample_rate)
{
  std::unique_ptr<DSP> condition;
  if (config.contains("condition_dsp") && !config.at("condition_dsp").is_null())
  {
    condition = get_dsp(config.at("condition_dsp"));
    const double condition_rate = condition->GetExpectedSampleRate();
    if (!(condition_rate == sample_rate))
      throw std::runtime_error("Condition DSP expected sample rate (" + format_rate(condition_rate)
                               + ") doesn't match WaveNet expected sample rate (" + format_rate(sample_rate)
                               + "!\n");
  }
  WaveNetConfig result = parse_layout_json(config);
  result.condition_dsp = std::move(condition);
  return result;
}

WaveNetConfig parse_layout_json(const json& config)
{
  WaveNetConfig result;
  const json& layers = config.at("layers");
  if (!layers.is_array())
    throw std::runtime_error("WaveNet config: 'layers' must be an array");
  if (layers.size() > static_cast<std::size_t>(SizeLimits::max_layer_arrays))
    throw std::runtime_error("WaveNet config: more than " + std::to_string(SizeLimits::max_layer_arrays)
                             + " layer arrays");
  // Counted before any array is read: each layer gets its own copy of its activation settings.
  std::size_t total_layers = 0;
  // Entries that are not objects with array dilations add nothing here and fail later in
  // parse_layer_array.
  for (const json& entry : layers)
    if (entry.is_object() && entry.contains("dilations") && entry.at("dilations").is_array())
      total_layers += entry.at("dilations").size();
  if (total_layers > static_cast<std::size_t>(SizeLimits::max_layers))
    throw std::runtime_error("WaveNet config: more than " + std::to_string(SizeLimits::max_layers)
                             + " layers in all");
  // Arrays are parsed in order, and each gets its index for error messages.
  for (std::size_t i = 0; i < layers.size(); ++i)
    result.layer_array_params.push_back(parse_layer_array(layers[i], i));
  result.with_head = config.contains("head") && !config.at("head").is_null();
  result.head_scale = finite_float(config.at("head_scale"), "WaveNet config head_scale");
  result.in_channels = kIntegers.value_or(config, "in_channels", 1);
  // Checked after the loop: an empty "layers" parses to nothing, and back() below needs at least
  // one array.
  if (result.layer_array_params.empty())
    throw std::runtime_error("WaveNet config requires at least one layer array");
  if (result.with_head)
    result.head_params = parse_post_stack_head(config.at("head"), result.layer_array_params.back().head_size);
  return result;
}

// Scans the arrays in order and stops at the first non-empty method. Entries without a "slimmable"
// object, or with a missing or empty method, are skipped. A method that is not a string throws the
// JSON library's type error. For example, a first entry with method "" and a second with "x"
// throws on "x".
bool has_slimmable_layers(const json& config)
{
  if (!config.contains("layers") || !config.at("layers").is_array())
    return false;
  for (const auto& entry : config.at("layers"))
  {
    if (!entry.is_object() || !entry.contains("slimmable") || !entry.at("slimmable").is_object())
      continue;
    const json& slimmable = entry.at("slimmable");
    const std::string method = slimmable.contains("method") ? slimmable.at("method").get<std::string>() : "";
    if (method.empty())
      continue;
    if (method != "slice_channels_uniform")
      throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    return true;
  }
  return false;
}

// Registered for "WaveNet" above. The slimmable check runs first, so an unsupported slimmable
// method throws before any plain parsing.
std::unique_ptr<ModelConfig> create_config(const json& config, const double sample_rate)
{
  if (has_slimmable_layers(config))
    return slimmable_wavenet::create_config(config, sample_rate);
  return std::make_unique<WaveNetConfig>(parse_config_json(config, sample_rate));
}

} // namespace nam::wavenet
