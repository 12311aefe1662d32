#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "activations.h"
#include "model_config.h"

namespace nam::convnet
{

// The parsed "config" object of a "ConvNet" document.
class ConvNetConfig : public ModelConfig
{
public:
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

  int channels = 0;
  std::vector<int> dilations;
  bool batchnorm = false;
  activations::ActivationConfig activation;
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;
};

ConvNetConfig parse_config_json(const nlohmann::json& config);
// The parser registered for "ConvNet".
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace nam::convnet
