#include "lstm_config.h"

#include "config_parser_registry.h"
#include "lstm.h"

namespace nam::lstm
{
namespace
{
using nlohmann::json;

const ConfigParserHelper _register_LSTM("LSTM", create_config);
} // namespace

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, const double sample_rate)
{
  return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                sample_rate);
}

LSTMConfig parse_config_json(const json& config)
{
  LSTMConfig result;
  result.num_layers = config.at("num_layers").get<int>();
  result.input_size = config.at("input_size").get<int>();
  result.hidden_size = config.at("hidden_size").get<int>();
  result.in_channels = config.value("in_channels", 1);
  result.out_channels = config.value("out_channels", 1);
  return result;
}

std::unique_ptr<ModelConfig> create_config(const json& config, double /*sample_rate*/)
{
  return std::make_unique<LSTMConfig>(parse_config_json(config));
}

} // namespace nam::lstm
