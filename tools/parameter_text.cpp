/*
 * Turns command-line text into a plain value for a parameter. plain_value_for chooses by kind: a
 * choice takes a name or a whole index, a boolean takes on/off words, and anything else takes a
 * number inside its normalisable range. Each refusal throws std::invalid_argument naming the
 * parameter id and what it accepts.
 */
#include "parameter_text.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "command_line.h"

namespace hollowgrit::tools
{
namespace
{
std::string id_of(const juce::RangedAudioParameter& parameter)
{
  return parameter.paramID.toStdString();
}

std::optional<float> parse_number(const std::string& text)
{
  // from_chars does not accept a leading plus sign, so it is removed first.
  const std::string_view digits = without_plus_sign(text);
  float value = 0.0f;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be read and the value finite: "1.5x", "inf" and "nan" are refused.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

float choice_value(const juce::AudioParameterChoice& choice, const std::string& text)
{
  // The second argument makes the name match ignore letter case.
  const int index = choice.choices.indexOf(juce::String(text), true);
  if (index >= 0)
    return static_cast<float>(index);
  const auto number = parse_number(text);
  const int last = choice.choices.size() - 1;
  // With three choices, "2" gives index 2, while "2.5", "3" and "-1" are refused.
  if (number && *number == std::floor(*number) && *number >= 0.0f && *number <= static_cast<float>(last))
    return *number;
  throw std::invalid_argument(id_of(choice) + " takes one of " + choice.choices.joinIntoString(" ").toStdString()
                              + " or an index 0 to " + std::to_string(last) + ", not '" + text + "'");
}

float switch_value(const juce::RangedAudioParameter& parameter, const std::string& text)
{
  const juce::String word(text);
  for (const char* on : {"on", "true", "1"})
    if (word.equalsIgnoreCase(on))
      return 1.0f;
  for (const char* off : {"off", "false", "0"})
    if (word.equalsIgnoreCase(off))
      return 0.0f;
  throw std::invalid_argument(id_of(parameter) + " takes on/off, true/false or 1/0, not '" + text + "'");
}

float number_value(const juce::RangedAudioParameter& parameter, const std::string& text)
{
  const auto& range = parameter.getNormalisableRange();
  const auto number = parse_number(text);
  // The bounds are in plain units; the value is not snapped to the range's interval.
  if (!number || *number < range.start || *number > range.end)
    throw std::invalid_argument(id_of(parameter) + " takes a number from " + juce::String(range.start).toStdString()
                                + " to " + juce::String(range.end).toStdString() + ", not '" + text + "'");
  return *number;
}
} // namespace

float plain_value_for(const juce::RangedAudioParameter& parameter, const std::string& text)
{
  // Choices are tested first, so a choice parameter never reaches the boolean or number rules.
  if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&parameter))
    return choice_value(*choice, text);
  if (parameter.isBoolean())
    return switch_value(parameter, text);
  return number_value(parameter, text);
}

} // namespace hollowgrit::tools
