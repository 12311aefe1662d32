/*
 * Builds the configuration of a slimmable WaveNet. The constructor parses the WaveNet layout,
 * checks its size, reads each "layers" entry's allowed widths with parse_allowed_channels, and
 * keeps the raw "condition_dsp" document. create then moves these members into a SlimmableWavenet
 * rather than copying them.
 */
#include "config.h"

#include <stdexcept>
#include <string>

#include "../config_integers.h"
#include "../wavenet/config.h"
#include "../wavenet/size_limits.h"
#include "model.h"

namespace nam::slimmable_wavenet
{
namespace
{
using nlohmann::json;

// Widths read as integers the way the WaveNet keys are: floats truncate, nothing outside int.
const ConfigIntegers kIntegers("SlimmableWavenet", ConfigIntegers::Fractions::Truncate);
} // namespace

SlimmableWavenetConfig::SlimmableWavenetConfig(const json& config, const double sample_rate)
{
  // Accepts both the {"model": ...} wrapper and the inner object itself.
  const json& doc = config.is_object() && config.contains("model") ? config.at("model") : config;
  _layout = wavenet::parse_config_json(doc, sample_rate);
  // The default width list has one entry per channel: refuse an oversized layout before building it.
  wavenet::check_model_size(_layout.in_channels, _layout.layer_array_params, _layout.head_params);
  // Lists map by position to the layer arrays; the SlimmableWavenet constructor refuses a count
  // mismatch.
  for (const auto& entry : doc.at("layers"))
    _allowed_channels.push_back(parse_allowed_channels(entry));
  // Kept as raw JSON so the model can rebuild a conditioning model for each narrower variant; the
  // already built one in _layout goes to create separately.
  if (doc.contains("condition_dsp"))
    _condition_dsp = doc.at("condition_dsp");
}

std::vector<int> parse_allowed_channels(const json& layer_array)
{
  if (!layer_array.is_object() || !layer_array.contains("slimmable") || !layer_array.at("slimmable").is_object())
    return {};
  const json& slimmable = layer_array.at("slimmable");
  // A missing "method" reads as an empty string and is refused with an empty name.
  const std::string method = slimmable.contains("method") ? slimmable.at("method").get<std::string>() : "";
  if (method != "slice_channels_uniform")
    throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
  // A "kwargs" object without "allowed_channels" also falls back to the default list.
  const bool listed = slimmable.contains("kwargs") && slimmable.at("kwargs").contains("allowed_channels");
  if (!listed)
  {
    // For example, channels 4 gives {1, 2, 3, 4}, ending at full width; channels 0 or below gives
    // an empty list, which leaves the array unslimmed.
    const int channels = kIntegers.at(layer_array, "channels");
    std::vector<int> all;
    for (int width = 1; width <= channels; ++width)
      all.push_back(width);
    return all;
  }
  const json& kwargs = slimmable.at("kwargs");
  // An explicit null opts the array out, unlike a missing key.
  if (kwargs.at("allowed_channels").is_null())
    return {};
  // Order and range are checked later, by the SlimmableWavenet constructor.
  return kIntegers.array_at(kwargs, "allowed_channels");
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, const double sample_rate)
{
  // The last argument is the conditioning model parse_config_json already built, used as the
  // full-width one.
  return std::make_unique<SlimmableWavenet>(std::move(_layout.layer_array_params), std::move(_allowed_channels),
                                            _layout.in_channels, _layout.head_scale, _layout.with_head,
                                            std::move(_condition_dsp), std::move(weights), sample_rate,
                                            std::move(_layout.condition_dsp));
}

std::unique_ptr<ModelConfig> create_config(const json& config, const double sample_rate)
{
  return std::make_unique<SlimmableWavenetConfig>(config, sample_rate);
}

} // namespace nam::slimmable_wavenet
