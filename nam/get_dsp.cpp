#include "get_dsp.h"

#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config_parser_registry.h"
#include "version.h"

namespace nam
{
namespace
{
// Nested documents (a conditioning model inside a model, sub-models of a container)
// recurse through get_dsp; a hostile file could nest deep enough to exhaust the stack.
constexpr int kMaxModelNesting = 16;
thread_local int gModelNesting = 0;

class NestingGuard
{
public:
  NestingGuard()
  {
    if (gModelNesting >= kMaxModelNesting)
      throw std::runtime_error("Model documents are nested more than " + std::to_string(kMaxModelNesting)
                               + " levels deep");
    ++gModelNesting;
  }
  ~NestingGuard() { --gModelNesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

// Copying a JSON value recurses once per level of nesting, and loading copies the config and
// metadata; a hostile file nested deep enough would exhaust the stack there. Real documents
// nest a few levels per model (16 models at most), so anything this deep is rejected first.
constexpr std::size_t kMaxJsonNesting = 256;

void require_bounded_nesting(const nlohmann::json& document)
{
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&document, 1}};
  while (!pending.empty())
  {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxJsonNesting)
      throw std::runtime_error("Model file is nested more than " + std::to_string(kMaxJsonNesting)
                               + " levels deep");
    for (const auto& child : *value)
      if (child.is_structured())
        pending.emplace_back(&child, depth + 1);
  }
}

// A document lacking a required top-level key is rejected before anything is built.
void require_top_level_keys(const nlohmann::json& document)
{
  if (!document.is_object())
    return; // reading "version" reports the JSON library's own type error
  for (const char* key : {"version", "architecture", "config"})
    if (!document.contains(key))
      throw std::runtime_error(std::string("Model file is missing the \"") + key + "\" key.");
}

std::optional<double> read_metadata_number(const nlohmann::json& metadata, const char* key)
{
  if (!metadata.is_object() || !metadata.contains(key) || metadata.at(key).is_null())
    return std::nullopt;
  return metadata.at(key).get<double>();
}

std::unique_ptr<DSP> build(dspData& data)
{
  verify_config_version(data.version);
  ModelMetadata metadata;
  metadata.version = data.version;
  metadata.sample_rate = data.sample_rate;
  if (!data.metadata.is_null())
  {
    metadata.loudness = read_metadata_number(data.metadata, "loudness");
    metadata.input_level = read_metadata_number(data.metadata, "input_level_dbu");
    metadata.output_level = read_metadata_number(data.metadata, "output_level_dbu");
  }
  auto config = ConfigParserRegistry::instance().parse(data.architecture, data.config, data.sample_rate);
  return create_dsp(std::move(config), std::move(data.weights), metadata);
}
} // namespace

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, const DspLoadOptions options)
{
  dspData data;
  return get_dsp(path, data, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, dspData& data, const DspLoadOptions options)
{
  if (!std::filesystem::exists(path))
    throw std::runtime_error("Config file doesn't exist!\n");
  std::ifstream stream(path, std::ios::binary);
  const nlohmann::json document = nlohmann::json::parse(stream);
  return get_dsp(document, data, options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, const DspLoadOptions options)
{
  dspData data;
  return get_dsp(document, data, options);
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, dspData& data, const DspLoadOptions options)
{
  populate_dsp_data(document, data);
  dspData copy = data;
  return get_dsp(copy, options);
}

std::unique_ptr<DSP> get_dsp(dspData& data, const DspLoadOptions options)
{
  const NestingGuard nesting;
  if (!options.prewarm_on_reset)
    return build(data);
  const ScopedPrewarmOnResetDefault scope(*options.prewarm_on_reset);
  auto model = build(data);
  if (model)
    model->SetPrewarmOnReset(*options.prewarm_on_reset);
  return model;
}

void populate_dsp_data(const nlohmann::json& document, dspData& data)
{
  require_top_level_keys(document);
  require_bounded_nesting(document);
  const std::string version = document.at("version").get<std::string>();
  verify_config_version(version);
  nlohmann::json config = document.at("config");
  std::vector<float> weights = GetWeights(document);
  data.version = version;
  data.architecture = document.at("architecture").get<std::string>();
  data.config = std::move(config);
  data.metadata = document.contains("metadata") ? document.at("metadata") : nlohmann::json();
  data.weights = std::move(weights);
  data.sample_rate = get_sample_rate_from_nam_file(document);
}

std::vector<float> GetWeights(const nlohmann::json& document)
{
  if (!document.contains("weights"))
    throw std::runtime_error("Corrupted model file is missing weights.");
  return document.at("weights").get<std::vector<float>>();
}

double get_sample_rate_from_nam_file(const nlohmann::json& document)
{
  return document.contains("sample_rate") ? document.at("sample_rate").get<double>() : -1.0;
}

std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata)
{
  auto model = config->create(std::move(weights), metadata.sample_rate);
  if (metadata.loudness)
    model->SetLoudness(*metadata.loudness);
  if (metadata.input_level)
    model->SetInputLevel(*metadata.input_level);
  if (metadata.output_level)
    model->SetOutputLevel(*metadata.output_level);
  return model;
}

} // namespace nam
