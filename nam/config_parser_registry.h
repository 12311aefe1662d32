#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "model_config.h"

namespace nam
{

using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sample_rate)>;

// Process-wide map from architecture name (exact, case-sensitive) to its config parser.
// Filled during library initialisation and before the first load; read-only afterwards.
class ConfigParserRegistry
{
public:
  static ConfigParserRegistry& instance();

  void registerParser(const std::string& name, ConfigParser parser);
  bool hasParser(const std::string& name) const;
  std::unique_ptr<ModelConfig> parse(const std::string& name, const nlohmann::json& config,
                                     double sample_rate) const;

private:
  ConfigParserRegistry() = default;
  std::unordered_map<std::string, ConfigParser> _parsers;
};

// Registers a parser from a namespace-scope object's constructor.
struct ConfigParserHelper
{
  ConfigParserHelper(const std::string& name, ConfigParser parser);
};

std::unique_ptr<ModelConfig> parse_model_config_json(const std::string& architecture, const nlohmann::json& config,
                                                     double sample_rate);

} // namespace nam
