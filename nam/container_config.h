#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_parser_registry.h"
#include "dsp.h"
#include "model_config.h"

namespace nam::container
{

// The "config" object of a "SlimmableContainer" document, kept as JSON until create():
// {"submodels": [{"max_value": number, "model": complete .nam document}, ...]}.
class ContainerConfig : public ModelConfig
{
public:
  explicit ContainerConfig(nlohmann::json config);
  // Loads every sub-model with nam::get_dsp and builds the ContainerModel; the container's own
  // weights are not used.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

private:
  nlohmann::json _config;
};

// The parser registered for "SlimmableContainer"; the sample rate reaches create() from the loader.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

// Registers create_config under "SlimmableContainer" when the library is initialised.
extern const ConfigParserHelper _register_SlimmableContainer;

} // namespace nam::container
