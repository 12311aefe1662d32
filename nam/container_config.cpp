#include "container_config.h"

#include <stdexcept>
#include <utility>

#include "config_parser_registry.h"
#include "container.h"
#include "get_dsp.h"

namespace nam::container
{

ContainerConfig::ContainerConfig(nlohmann::json config)
: _config(std::move(config))
{
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, const double sample_rate)
{
  const bool has_list = _config.is_object() && _config.contains("submodels");
  const nlohmann::json submodels = has_list ? _config.at("submodels") : nlohmann::json();
  if (!submodels.is_array() || submodels.empty())
    throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
  std::vector<Submodel> variants;
  variants.reserve(submodels.size());
  for (const auto& entry : submodels)
  {
    const double max_value = entry.at("max_value").get<double>();
    variants.push_back(Submodel{max_value, get_dsp(entry.at("model"))});
  }
  return std::make_unique<ContainerModel>(std::move(variants), sample_rate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
  return std::make_unique<ContainerConfig>(config);
}

const ConfigParserHelper _register_SlimmableContainer("SlimmableContainer", create_config);

} // namespace nam::container
