#include "convnet_config.h"

#include "config_parser_registry.h"
#include "convnet.h"

namespace nam::convnet
{
namespace
{
using nlohmann::json;

const ConfigParserHelper _register_ConvNet("ConvNet", create_config);
} // namespace

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, const double sample_rate)
{
  return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                   sample_rate, groups);
}

ConvNetConfig parse_config_json(const json& config)
{
  ConvNetConfig result;
  result.channels = config.at("channels").get<int>();
  result.dilations = config.at("dilations").get<std::vector<int>>();
  result.batchnorm = config.at("batchnorm").get<bool>();
  result.activation = activations::ActivationConfig::from_json(config.at("activation"));
  result.groups = config.value("groups", 1);
  result.in_channels = config.value("in_channels", 1);
  result.out_channels = config.value("out_channels", 1);
  return result;
}

std::unique_ptr<ModelConfig> create_config(const json& config, double /*sample_rate*/)
{
  return std::make_unique<ConvNetConfig>(parse_config_json(config));
}

} // namespace nam::convnet
