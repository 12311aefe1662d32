#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "linear.h"
#include "model_config.h"

namespace nam::linear
{

// The parsed "config" object of a "Linear" document.
class LinearConfig : public ModelConfig
{
public:
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

  int receptive_field = 0;
  bool bias = false;
  int in_channels = 1;
  int out_channels = 1;
  LinearImplementation implementation = LinearImplementation::Auto;
};

// Letter case is ignored: "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft", "partitioned-fft".
LinearImplementation parse_implementation(const std::string& text);
std::string implementation_to_string(LinearImplementation implementation);

LinearConfig parse_config_json(const nlohmann::json& config);
// The parser registered for "Linear"; the sample rate plays no part in the config.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

} // namespace nam::linear
