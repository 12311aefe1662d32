/*
 * Turns JSON numbers from a model config into ints. fits_int rejects anything that would not
 * survive the conversion, and in Reject mode is_whole_number also rejects fractions and booleans.
 * Values of other JSON types pass these checks and then fail in get<int> with the JSON library's
 * own error.
 */
#include "config_integers.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace nam
{
namespace
{
using nlohmann::json;

bool fits_int(const json& value)
{
  constexpr auto lowest = std::numeric_limits<int>::min();
  constexpr auto highest = std::numeric_limits<int>::max();
  if (value.is_number_float())
  {
    // Truncation toward zero keeps everything strictly between these two inside the range.
    const double number = value.get<double>();
    // For example, 2147483647.9 passes and truncates to the int maximum, while 2147483648.0 fails.
    return number > lowest - 1.0 && number < highest + 1.0;
  }
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(highest);
  if (value.is_number_integer())
    return value.get<std::int64_t>() >= lowest && value.get<std::int64_t>() <= highest;
  return true; // booleans, and the types the JSON library rejects itself
}

bool is_whole_number(const json& value)
{
  if (value.is_boolean())
    return false;
  // Integer-typed JSON values are whole by definition; a float is whole when truncating leaves it
  // unchanged, so 3.0 passes and 2.5 fails.
  return !value.is_number_float() || std::trunc(value.get<double>()) == value.get<double>();
}
} // namespace

ConfigIntegers::ConfigIntegers(std::string where, const Fractions fractions)
: _where(std::move(where))
, _fractions(fractions)
{
}

int ConfigIntegers::read(const json& value, const char* key) const
{
  if (!fits_int(value))
    throw std::runtime_error(_where + ": integer value out of range for \"" + key + "\": " + value.dump());
  if (_fractions == Fractions::Reject && !is_whole_number(value))
    throw std::runtime_error(_where + ": \"" + key + "\" must be a whole number, not " + value.dump());
  return value.get<int>();
}

int ConfigIntegers::at(const json& object, const char* key) const
{
  return read(object.at(key), key);
}

int ConfigIntegers::value_or(const json& object, const char* key, const int fallback) const
{
  // A key that is present but null is not defaulted; get<int> then raises a type error.
  return object.contains(key) ? at(object, key) : fallback;
}

std::vector<int> ConfigIntegers::array_at(const json& object, const char* key) const
{
  const json& list = object.at(key);
  // A non-array value is handed to the JSON library so that its type error is what the caller
  // sees.
  if (!list.is_array())
    return list.get<std::vector<int>>(); // the JSON library's type error
  std::vector<int> values;
  values.reserve(list.size());
  for (const json& element : list)
    values.push_back(read(element, key));
  return values;
}

} // namespace nam
