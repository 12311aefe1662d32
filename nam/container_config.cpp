/*
 * Parses the "config" object of a "SlimmableContainer" document. It checks that "submodels" is a
 * non-empty array, then builds each entry's model with get_dsp and pairs it with its max_value.
 * The results are held in a ContainerConfig, whose create() moves them into a ContainerModel, and
 * that constructor checks their order and channel counts.
 */
#include "container_config.h"

#include <stdexcept>
#include <utility>

#include "config_parser_registry.h"
#include "get_dsp.h"

namespace nam::container
{

ContainerConfig::ContainerConfig(std::vector<Submodel> submodels)
: _submodels(std::move(submodels))
{
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, const double sample_rate)
{
  // The sub-models are moved out, so a second create() on the same config passes an empty list,
  // which the ContainerModel constructor rejects.
  return std::make_unique<ContainerModel>(std::move(_submodels), sample_rate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
  const bool has_list = config.is_object() && config.contains("submodels");
  if (!has_list || !config.at("submodels").is_array() || config.at("submodels").empty())
    throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
  const nlohmann::json& submodels = config.at("submodels");
  std::vector<Submodel> variants;
  variants.reserve(submodels.size());
  for (const auto& entry : submodels)
  {
    // at() throws if a key is missing; ordering by max_value is checked only later, by
    // ContainerModel.
    const double max_value = entry.at("max_value").get<double>();
    variants.push_back(Submodel{max_value, get_dsp(entry.at("model"))});
  }
  return std::make_unique<ContainerConfig>(std::move(variants));
}

const ConfigParserHelper _register_SlimmableContainer("SlimmableContainer", create_config);

} // namespace nam::container
