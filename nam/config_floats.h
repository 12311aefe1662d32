#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam
{

// Reads the float values of a model file: its weights and the numbers of its configs. A file
// is outside input, and a number no float holds (1e39 becomes infinity) would turn every
// output sample into infinity or NaN; such a value is an error. A value of another JSON type
// raises the JSON library's type error.
float finite_float(const nlohmann::json& value, const std::string& what);
std::vector<float> finite_floats(const nlohmann::json& array, const std::string& what);

} // namespace nam
