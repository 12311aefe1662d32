#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "config_parser_registry.h"
#include "container.h"
#include "dsp.h"
#include "model_config.h"

namespace nam::container
{

// The "config" object of a "SlimmableContainer" document,
// {"submodels": [{"max_value": number, "model": complete .nam document}, ...]}, with every
// sub-model already built.
class ContainerConfig : public ModelConfig
{
public:
  explicit ContainerConfig(std::vector<Submodel> submodels);
  // Builds the ContainerModel from the sub-models; the container's own weights are not used.
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

private:
  std::vector<Submodel> _submodels;
};

// The parser registered for "SlimmableContainer": loads every sub-model with nam::get_dsp
// straight from the document, so no part of it is copied (a container nested in a container
// would otherwise copy its sub-documents again at every level). The sample rate reaches
// create() from the loader.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

// Registers create_config under "SlimmableContainer" when the library is initialised.
extern const ConfigParserHelper _register_SlimmableContainer;

} // namespace nam::container
