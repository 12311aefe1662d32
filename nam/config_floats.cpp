/*
 * Converts JSON numbers to float, rejecting values a float cannot hold; arrays are converted
 * element by element.
 */
#include "config_floats.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace nam
{

float finite_float(const nlohmann::json& value, const std::string& what)
{
  const auto number = value.get<double>();
  // The negated comparison also rejects NaN, since any comparison with NaN is false. 1e39 exceeds
  // the float maximum and is rejected.
  if (!(std::abs(number) <= std::numeric_limits<float>::max()))
  {
    std::ostringstream message;
    message << what << " must be a finite number a float can hold, not " << number;
    throw std::runtime_error(message.str());
  }
  return static_cast<float>(number);
}

std::vector<float> finite_floats(const nlohmann::json& array, const std::string& what)
{
  if (!array.is_array())
    return array.get<std::vector<float>>(); // the JSON library's type error
  std::vector<float> values;
  values.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i)
    values.push_back(finite_float(array[i], what + "[" + std::to_string(i) + "]"));
  return values;
}

} // namespace nam
