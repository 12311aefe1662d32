#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp.h"
#include "model_config.h"

namespace nam
{

// From a .nam file or document to a ready model with its metadata applied.
// Every failure is an exception; nothing half-built escapes.
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const std::filesystem::path& path, dspData& data, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, DspLoadOptions options = {});
std::unique_ptr<DSP> get_dsp(const nlohmann::json& document, dspData& data, DspLoadOptions options = {});
// Builds from a parsed document; the weights are moved out of data.
std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options = {});

void populate_dsp_data(const nlohmann::json& document, dspData& data);
std::vector<float> GetWeights(const nlohmann::json& document);
double get_sample_rate_from_nam_file(const nlohmann::json& document);
std::unique_ptr<DSP> create_dsp(std::unique_ptr<ModelConfig> config, std::vector<float> weights,
                                const ModelMetadata& metadata);

} // namespace nam
