/*
 * Turns the "config" object of a "Linear" model document into a LinearConfig, and builds the
 * Linear model from it once the weights and sample rate are known. Parsing requires the receptive
 * field and bias, defaults both channel counts to 1, and keeps the Auto implementation unless the
 * document names one.
 */
#include "linear_config.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "config_integers.h"
#include "config_parser_registry.h"

namespace nam::linear
{
namespace
{
using nlohmann::json;

const ConfigParserHelper _register_Linear("Linear", create_config);
} // namespace

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, const double sample_rate)
{
  return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, sample_rate,
                                  implementation);
}

LinearImplementation parse_implementation(const std::string& text)
{
  std::string lower = text;
  // Each char goes through unsigned char before std::tolower, because a negative char value would
  // be undefined there; "FFT" becomes "fft".
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](const unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "auto")
    return LinearImplementation::Auto;
  if (lower == "direct" || lower == "legacy" || lower == "old")
    return LinearImplementation::Direct;
  if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
    return LinearImplementation::FFT;
  // The message quotes the text as the document gave it, not the lowered copy.
  throw std::runtime_error("Unsupported Linear implementation: " + text);
}

std::string implementation_to_string(const LinearImplementation implementation)
{
  switch (implementation)
  {
    case LinearImplementation::Auto: return "auto";
    case LinearImplementation::Direct: return "direct";
    case LinearImplementation::FFT: return "fft";
  }
  // Reached only for a value outside the three enumerators, such as
  // static_cast<LinearImplementation>(3).
  throw std::runtime_error("Unsupported Linear implementation enum");
}

LinearConfig parse_config_json(const json& config)
{
  const ConfigIntegers integers("Linear config");
  LinearConfig result;
  result.receptive_field = integers.at(config, "receptive_field");
  // "bias" must be a JSON boolean: get<bool> throws for a number or a string.
  result.bias = config.at("bias").get<bool>();
  result.in_channels = integers.value_or(config, "in_channels", 1);
  result.out_channels = integers.value_or(config, "out_channels", 1);
  // An absent key keeps Auto; a present one must hold a string.
  if (config.contains("implementation"))
    result.implementation = parse_implementation(config.at("implementation").get<std::string>());
  return result;
}

std::unique_ptr<ModelConfig> create_config(const json& config, double /*sample_rate*/)
{
  return std::make_unique<LinearConfig>(parse_config_json(config));
}

} // namespace nam::linear
