#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_config.h"

namespace nam::lstm
{

// The parsed "config" object of an "LSTM" document.
class LSTMConfig : public ModelConfig
{
public:
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

  int num_layers = 0;
  int input_size = 0;
  int hidden_size = 0;
  int in_channels = 1;
  int out_channels = 1;
};

LSTMConfig parse_config_json(const nlohmann::json& config);
// The parser registered for "LSTM".
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace nam::lstm
