#include "get_dsp.h"

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config_floats.h"
#include "config_parser_registry.h"
#include "load_plan.h"
#include "model_text.h"
#include "version.h"

namespace nam
{
namespace
{
using nlohmann::json;

// Nested documents (a conditioning model inside a model, sub-models of a container)
// recurse through get_dsp; a hostile file could nest deep enough to exhaust the stack.
thread_local int gModelNesting = 0;

class NestingGuard
{
public:
  NestingGuard()
  {
    if (gModelNesting >= LoadLimits::max_model_nesting)
      throw_nested_too_deep();
    ++gModelNesting;
  }
  ~NestingGuard() { --gModelNesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

  // Whether this is the load a caller asked for, not one of its nested documents.
  static bool outermost() { return gModelNesting == 1; }
};

// The rates a model file may declare: what audio runs at, with room on both sides.
constexpr double kLowestSampleRate = 1000.0;
constexpr double kHighestSampleRate = 768000.0;
constexpr double kUnknownSampleRate = -1.0;

[[noreturn]] void reject_sample_rate(const std::string& shown)
{
  throw std::runtime_error("Model file's sample_rate must be a number of Hz from 1000 to 768000, not " + shown);
}

bool is_audio_rate(const double rate)
{
  return rate >= kLowestSampleRate && rate <= kHighestSampleRate; // false for NaN
}

std::string format_number(const double value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

// A document lacking a required top-level key is rejected before anything is built.
void require_top_level_keys(const json& document)
{
  if (!document.is_object())
    return; // reading "version" reports the JSON library's own type error
  for (const char* key : {"version", "architecture", "config"})
    if (!document.contains(key))
      throw std::runtime_error(std::string("Model file is missing the \"") + key + "\" key.");
}

// What a document holds besides its config and metadata, read in the order populate_dsp_data
// reads it: an unsupported version stops the load before the weights are touched.
struct DocumentValues
{
  std::string version;
  std::string architecture;
  std::vector<float> weights;
  double sample_rate = kUnknownSampleRate;
};

DocumentValues read_document(const json& document)
{
  require_top_level_keys(document);
  require_bounded_nesting(document);
  DocumentValues values;
  values.version = document.at("version").get<std::string>();
  verify_config_version(values.version);
  values.weights = GetWeights(document);
  values.architecture = document.at("architecture").get<std::string>();
  values.sample_rate = get_sample_rate_from_nam_file(document);
  return values;
}

void store(dspData& data, DocumentValues values, json config, json metadata)
{
  data.version = std::move(values.version);
  data.architecture = std::move(values.architecture);
  data.config = std::move(config);
  data.metadata = std::move(metadata);
  data.weights = std::move(values.weights);
  data.sample_rate = values.sample_rate;
}

// What a build reads. The config and metadata are referred to, not copied: a nested document
// is built straight from the JSON of the document that holds it.
struct ModelSource
{
  const std::string& version;
  const std::string& architecture;
  const json& config;
  const json* metadata; // null when the document has none
  double sample_rate;
};

ModelSource source_of(const dspData& data)
{
  return ModelSource{data.version, data.architecture, data.config, &data.metadata, data.sample_rate};
}

std::optional<double> read_metadata_number(const json* metadata, const char* key)
{
  if (metadata == nullptr || !metadata->is_object() || !metadata->contains(key) || metadata->at(key).is_null())
    return std::nullopt;
  return metadata->at(key).get<double>();
}

std::unique_ptr<DSP> build_model(const ModelSource& source, std::vector<float> weights)
{
  const NestingGuard nesting;
  verify_config_version(source.version);
  if (source.sample_rate != kUnknownSampleRate && !is_audio_rate(source.sample_rate))
    reject_sample_rate(format_number(source.sample_rate));
  ModelMetadata metadata;
  metadata.version = source.version;
  metadata.sample_rate = source.sample_rate;
  metadata.loudness = read_metadata_number(source.metadata, "loudness");
  metadata.input_level = read_metadata_number(source.metadata, "input_level_dbu");
  metadata.output_level = read_metadata_number(source.metadata, "output_level_dbu");
  // The whole document, nested models included, is estimated before any model is built.
  if (NestingGuard::outermost())
    check_load_plan(source.architecture, source.config, source.sample_rate, weights.size());
  auto config = ConfigParserRegistry::instance().parse(source.architecture, source.config, source.sample_rate);
  return create_dsp(std::move(config), std::move(weights), metadata);
}

std::unique_ptr<DSP> build(const ModelSource& source, std::vector<float> weights, const DspLoadOptions options)
{
  if (!options.prewarm_on_reset)
    return build_model(source, std::move(weights));
  const ScopedPrewarmOnResetDefault scope(*options.prewarm_on_reset);
  auto model = build_model(source, std::move(weights));
  if (model)
    model->SetPrewarmOnReset(*options.prewarm_on_reset);
  return model;
}

void read_model_file(const std::filesystem::path& path, dspData& data)
{
  if (!std::filesystem::exists(path))
    throw std::runtime_error("Config file doesn't exist!\n");
  json document = parse_model_document(read_model_file_text(path));
  DocumentValues values = read_document(document);
  // The parsed file is this function's own: its config and metadata move into data.
  json metadata = document.contains("metadata") ? std::move(document.at("metadata")) : json();
  store(data, std::move(values), std::move(document.at("config")), std::move(metadata));
}
} // namespace

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, const DspLoadOptions options)
{
  dspData data;
  read_model_file(path, data);
  return get_dsp(data, options);
}

std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, dspData& data, const DspLoadOptions options)
{
  read_model_file(path, data);
  return build(source_of(data), data.weights, options);
}

std::unique_ptr<DSP> get_dsp(const json& document, const DspLoadOptions options)
{
  DocumentValues values = read_document(document);
  const json* metadata = document.contains("metadata") ? &document.at("metadata") : nullptr;
  return build(ModelSource{values.version, values.architecture, document.at("config"), metadata, values.sample_rate},
               std::move(values.weights), options);
}

std::unique_ptr<DSP> get_dsp(const json& document, dspData& data, const DspLoadOptions options)
{
  populate_dsp_data(document, data);
  // A copy of the weights: the caller's data keeps them.
  return build(source_of(data), data.weights, options);
}

std::unique_ptr<DSP> get_dsp(dspData& data, const DspLoadOptions options)
{
  return build(source_of(data), std::move(data.weights), options);
}

void populate_dsp_data(const json& document, dspData& data)
{
  DocumentValues values = read_document(document);
  json metadata = document.contains("metadata") ? document.at("metadata") : json();
  store(data, std::move(values), document.at("config"), std::move(metadata));
}

std::vector<float> GetWeights(const json& document)
{
  if (!document.contains("weights"))
    throw std::runtime_error("Corrupted model file is missing weights.");
  return finite_floats(document.at("weights"), "Model file's weights");
}

double get_sample_rate_from_nam_file(const json& document)
{
  if (!document.contains("sample_rate"))
    return kUnknownSampleRate;
  const json& value = document.at("sample_rate");
  if (value.is_boolean())
    reject_sample_rate(value.dump());
  const double rate = value.get<double>(); // the JSON library's type error for other types
  if (!is_audio_rate(rate))
    reject_sample_rate(format_number(rate));
  return rate;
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
