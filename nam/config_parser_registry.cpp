/*
 * Maps architecture names to config-parser functions. ConfigParserHelper objects register at
 * construction, and parse_model_config_json dispatches through the single instance.
 */
#include "config_parser_registry.h"

#include <stdexcept>

namespace nam
{

ConfigParserRegistry& ConfigParserRegistry::instance()
{
  // Built on first use, so helpers in other translation units can register during static
  // initialisation regardless of the order those objects are initialised in.
  static ConfigParserRegistry registry;
  return registry;
}

void ConfigParserRegistry::registerParser(const std::string& name, ConfigParser parser)
{
  // Registering a name a second time throws, so two helpers for one name fail as soon as the
  // second constructor runs.
  if (hasParser(name))
    throw std::runtime_error("Config parser already registered for: " + name);
  _parsers.emplace(name, std::move(parser));
}

bool ConfigParserRegistry::hasParser(const std::string& name) const
{
  return _parsers.find(name) != _parsers.end();
}

std::unique_ptr<ModelConfig> ConfigParserRegistry::parse(const std::string& name, const nlohmann::json& config,
                                                         const double sample_rate) const
{
  const auto found = _parsers.find(name);
  // Names are matched exactly, so a different case gives this error.
  if (found == _parsers.end())
    throw std::runtime_error("No config parser registered for architecture: " + name);
  return found->second(config, sample_rate);
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParser parser)
{
  ConfigParserRegistry::instance().registerParser(name, std::move(parser));
}

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const nlohmann::json& config,
                                                     const double sample_rate)
{
  return ConfigParserRegistry::instance().parse(architecture, config, sample_rate);
}

} // namespace nam
