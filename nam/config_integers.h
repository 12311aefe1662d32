#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam
{

// Reads the integer fields of a model file's "config" object. A file is outside input: a value
// that does not fit an int is an error instead of wrapping around (4294967297 would become 1).
// A value of another JSON type (string, null, array, object) raises the JSON library's type error.
class ConfigIntegers
{
public:
  enum class Fractions
  {
    Reject, // 2.5 and true are errors; 3.0 reads as 3
    Truncate, // any number reads, a float truncated toward zero, a boolean as 0 or 1
  };

  // where: how every message starts, for example "Linear config".
  explicit ConfigIntegers(std::string where, Fractions fractions = Fractions::Reject);

  int at(const nlohmann::json& object, const char* key) const;
  // fallback when the key is absent.
  int value_or(const nlohmann::json& object, const char* key, int fallback) const;
  // object[key] must be an array; each element is read as an integer.
  std::vector<int> array_at(const nlohmann::json& object, const char* key) const;

private:
  int read(const nlohmann::json& value, const char* key) const;

  std::string _where;
  Fractions _fractions;
};

} // namespace nam
