#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "../dsp.h"
#include "../model_config.h"
#include "params.h"

namespace nam::wavenet
{

// The parsed "config" object of a "WaveNet" document.
class WaveNetConfig : public ModelConfig
{
public:
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

  int in_channels = 1;
  std::vector<LayerArrayParams> layer_array_params;
  float head_scale = 1.0f;
  bool with_head = false;
  std::optional<HeadParams> head_params;
  std::unique_ptr<DSP> condition_dsp;
};

// Parses and validates a "config" object, building its conditioning model if any.
WaveNetConfig parse_config_json(const nlohmann::json& config, double sample_rate);
// Everything parse_config_json reads but the conditioning model, which stays empty.
WaveNetConfig parse_layout_json(const nlohmann::json& config);
// Whether a layer array asks for the slimmable form ("slimmable" with the method
// "slice_channels_uniform"); any other non-empty method is an error.
bool has_slimmable_layers(const nlohmann::json& config);
// The parser registered for "WaveNet": decides between the plain and the slimmable form.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace nam::wavenet
