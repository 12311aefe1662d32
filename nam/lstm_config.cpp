/*
 * Reads an LSTM document's "config" object into an LSTMConfig, whose create builds the LSTM from
 * those sizes, the weights and the sample rate; create_config is the parser handed to the registry
 * under "LSTM".
 */
#include "lstm_config.h"

#include "config_integers.h"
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
  const ConfigIntegers integers("LSTM config");
  LSTMConfig result;
  result.num_layers = integers.at(config, "num_layers");
  result.input_size = integers.at(config, "input_size");
  result.hidden_size = integers.at(config, "hidden_size");
  // Only the channel counts may be absent; each then defaults to 1.
  result.in_channels = integers.value_or(config, "in_channels", 1);
  result.out_channels = integers.value_or(config, "out_channels", 1);
  return result;
}

// Parsing ignores the sample rate; the model receives it only through create.
std::unique_ptr<ModelConfig> create_config(const json& config, double /*sample_rate*/)
{
  return std::make_unique<LSTMConfig>(parse_config_json(config));
}

} // namespace nam::lstm
