/*
 * Turns a ConvNet's JSON config into a ConvNetConfig and registers that parser under "ConvNet".
 * The registry can then build a ConvNet from the parsed fields plus the weights. channels,
 * dilations, batchnorm and activation are required, while groups and both channel counts default
 * to 1.
 */
#include "convnet_config.h"

#include "config_integers.h"
#include "config_parser_registry.h"
#include "convnet.h"

namespace nam::convnet
{
namespace
{
using nlohmann::json;

// Constructing this namespace-scope object during static initialisation adds the parser to the
// registry.
const ConfigParserHelper _register_ConvNet("ConvNet", create_config);
} // namespace

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, const double sample_rate)
{
  return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                   sample_rate, groups);
}

ConvNetConfig parse_config_json(const json& config)
{
  const ConfigIntegers integers("ConvNet config");
  ConvNetConfig result;
  result.channels = integers.at(config, "channels");
  result.dilations = integers.array_at(config, "dilations");
  // at() throws when "batchnorm" is absent, and get<bool> throws when it is not a boolean.
  result.batchnorm = config.at("batchnorm").get<bool>();
  result.activation = activations::ActivationConfig::from_json(config.at("activation"));
  result.groups = integers.value_or(config, "groups", 1);
  result.in_channels = integers.value_or(config, "in_channels", 1);
  result.out_channels = integers.value_or(config, "out_channels", 1);
  return result;
}

std::unique_ptr<ModelConfig> create_config(const json& config, double /*sample_rate*/)
{
  return std::make_unique<ConvNetConfig>(parse_config_json(config));
}

} // namespace nam::convnet
