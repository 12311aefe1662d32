#include "config.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "../wavenet/config.h"
#include "../wavenet/size_limits.h"
#include "model.h"

namespace nam::slimmable_wavenet
{
namespace
{
using nlohmann::json;

// A width read as an integer: any JSON number, floats truncated, nothing outside int.
int to_width(const json& j)
{
  constexpr double lowest = std::numeric_limits<int>::min();
  constexpr double highest = std::numeric_limits<int>::max();
  const bool out_of_range = (j.is_number_float() && !(j.get<double>() > lowest - 1.0 && j.get<double>() < highest + 1.0))
                            || (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(highest))
                            || (j.is_number_integer() && !j.is_number_unsigned()
                                && (j.get<std::int64_t>() < lowest || j.get<std::int64_t>() > highest));
  if (out_of_range)
    throw std::runtime_error("SlimmableWavenet: allowed_channels value out of range: " + j.dump());
  return j.get<int>();
}
} // namespace

SlimmableWavenetConfig::SlimmableWavenetConfig(json config)
: _config(std::move(config))
{
}

std::vector<int> parse_allowed_channels(const json& layer_array)
{
  if (!layer_array.is_object() || !layer_array.contains("slimmable") || !layer_array.at("slimmable").is_object())
    return {};
  const json& slimmable = layer_array.at("slimmable");
  const std::string method = slimmable.contains("method") ? slimmable.at("method").get<std::string>() : "";
  if (method != "slice_channels_uniform")
    throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
  const bool listed = slimmable.contains("kwargs") && slimmable.at("kwargs").contains("allowed_channels");
  if (!listed)
  {
    const int channels = to_width(layer_array.at("channels"));
    std::vector<int> all;
    for (int width = 1; width <= channels; ++width)
      all.push_back(width);
    return all;
  }
  const json& allowed = slimmable.at("kwargs").at("allowed_channels");
  if (allowed.is_null())
    return {};
  if (!allowed.is_array())
    return allowed.get<std::vector<int>>(); // the JSON library's type error
  std::vector<int> widths;
  for (const auto& entry : allowed)
    widths.push_back(to_width(entry));
  return widths;
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, const double sample_rate)
{
  const json& doc = _config.is_object() && _config.contains("model") ? _config.at("model") : _config;
  wavenet::WaveNetConfig wc = wavenet::parse_config_json(doc, sample_rate);
  // The default width list has one entry per channel: refuse an oversized layout before building it.
  wavenet::check_model_size(wc.in_channels, wc.layer_array_params, wc.head_params);
  std::vector<std::vector<int>> allowed;
  for (const auto& entry : doc.at("layers"))
    allowed.push_back(parse_allowed_channels(entry));
  json condition = doc.contains("condition_dsp") ? doc.at("condition_dsp") : json();
  return std::make_unique<SlimmableWavenet>(std::move(wc.layer_array_params), std::move(allowed), wc.in_channels,
                                            wc.head_scale, wc.with_head, std::move(condition), std::move(weights),
                                            sample_rate);
}

std::unique_ptr<ModelConfig> create_config(const json& config, double /*sample_rate*/)
{
  return std::make_unique<SlimmableWavenetConfig>(config);
}

} // namespace nam::slimmable_wavenet
