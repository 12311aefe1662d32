/*
 * Implements the element-wise activation functions and the process-wide table that maps activation
 * names to shared instances. Parameterless activations are static objects wrapped in shared
 * pointers that never delete them. get_activation by name returns whatever the table currently
 * holds. get_activation by config builds a fresh object when a LeakyReLU slope, PReLU or
 * LeakyHardtanh parameters apply. from_json turns a name or an object into an ActivationConfig and
 * rejects non-finite numbers. The fast-tanh and LUT switches replace table entries and keep the
 * replaced pointer in a file-scope backup, so each disable restores what its enable replaced.
 */
#include "activations.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "config_floats.h"

namespace nam::activations
{
namespace
{
// The empty deleter keeps the shared pointer from ever deleting an object with static storage,
// which was never allocated with new.
template <typename T>
std::shared_ptr<Activation> make_singleton_ptr(T& singleton)
{
  // The table's shared pointers are copied out to callers, and no count of owners ever frees the
  // singleton.
  return std::shared_ptr<Activation>(&singleton, [](Activation*) {});
}

// One slope per channel. Every layer or block keeps its own copy of its activation's slopes,
// so a model file could otherwise multiply one long list by thousands.
constexpr std::size_t kMaxPReLUSlopes = 1024;

// Rewrites each value in place; a size of zero or below leaves data untouched.
template <typename F>
void apply_each(float* data, const long size, F&& f)
{
  for (long i = 0; i < size; ++i)
    data[i] = f(data[i]);
}
} // namespace

ActivationTanh _TANH;
ActivationHardTanh _HARD_TANH;
ActivationFastTanh _FAST_TANH;
ActivationReLU _RELU;
// This shared instance uses a slope of 0.01, the same default from_json and get_activation fall
// back to.
ActivationLeakyReLU _LEAKY_RELU(0.01f);
ActivationSigmoid _SIGMOID;
ActivationSwish _SWISH;
ActivationHardSwish _HARD_SWISH;
// Uses the same defaults as from_json and get_activation(config): clamp at -1 and 1, with slope
// 0.01 beyond each bound.
ActivationLeakyHardTanh _LEAKY_HARD_TANH(-1.0f, 1.0f, 0.01f, 0.01f);
// Only lookups by name reach this instance, because get_activation(config) always builds a new
// PReLU.
ActivationPReLU _PRELU(std::vector<float>{0.01f});
ActivationSoftsign _SOFTSIGN;

// Set by enable_fast_tanh and cleared by disable_fast_tanh.
bool Activation::using_fast_tanh = false;

// The keys are exact and case-sensitive; "LeakyHardTanh" is accepted by name_table but is not a
// key here, so looking it up by name yields nullptr.
std::unordered_map<std::string, std::shared_ptr<Activation>> Activation::_activations = {
  {"Tanh", make_singleton_ptr(_TANH)},
  {"Hardtanh", make_singleton_ptr(_HARD_TANH)},
  {"Fasttanh", make_singleton_ptr(_FAST_TANH)},
  {"ReLU", make_singleton_ptr(_RELU)},
  {"LeakyReLU", make_singleton_ptr(_LEAKY_RELU)},
  {"Sigmoid", make_singleton_ptr(_SIGMOID)},
  {"SiLU", make_singleton_ptr(_SWISH)},
  {"Hardswish", make_singleton_ptr(_HARD_SWISH)},
  {"LeakyHardtanh", make_singleton_ptr(_LEAKY_HARD_TANH)},
  {"PReLU", make_singleton_ptr(_PRELU)},
  {"Softsign", make_singleton_ptr(_SOFTSIGN)},
};

namespace
{
// Hold the entry that a fast-tanh or LUT switch displaced. Fast tanh and a Tanh LUT share
// _tanh_bak.
std::shared_ptr<Activation> _tanh_bak;
std::shared_ptr<Activation> _sigmoid_bak;
std::shared_ptr<Activation> _silu_bak;

// Built once on first call. Both spellings of LeakyHardtanh map to the same type.
const std::unordered_map<std::string, ActivationType>& name_table()
{
  static const std::unordered_map<std::string, ActivationType> table = {
    {"Tanh", ActivationType::Tanh},
    {"Hardtanh", ActivationType::Hardtanh},
    {"Fasttanh", ActivationType::Fasttanh},
    {"ReLU", ActivationType::ReLU},
    {"LeakyReLU", ActivationType::LeakyReLU},
    {"PReLU", ActivationType::PReLU},
    {"Sigmoid", ActivationType::Sigmoid},
    {"SiLU", ActivationType::SiLU},
    {"Hardswish", ActivationType::Hardswish},
    {"LeakyHardtanh", ActivationType::LeakyHardtanh},
    {"LeakyHardTanh", ActivationType::LeakyHardtanh},
    {"Softsign", ActivationType::Softsign},
  };
  return table;
}

// Unlike get_activation by name, an unknown name is an error here rather than a null result.
ActivationType type_from_name(const std::string& name)
{
  const auto& table = name_table();
  const auto found = table.find(name);
  if (found == table.end())
    throw std::runtime_error("Unknown activation type: " + name);
  return found->second;
}

// An absent key yields the fallback. A present value that is NaN, infinite or beyond float range
// throws, with a message that names the key.
float read_float(const nlohmann::json& j, const char* key, const float fallback)
{
  return j.contains(key) ? finite_float(j.at(key), std::string("Activation ") + key) : fallback;
}

// Returns the slot by reference so that enable_lut can write the backup into it. verb only shapes
// the error message.
std::shared_ptr<Activation>& backup_for(const std::string& function_name, const char* verb)
{
  if (function_name == "Tanh")
    return _tanh_bak;
  if (function_name == "Sigmoid")
    return _sigmoid_bak;
  if (function_name == "SiLU")
    return _silu_bak;
  throw std::runtime_error(std::string("Tried to ") + verb
                           + " LUT for a function other than Tanh, Sigmoid, or SiLU");
}
} // namespace

// Every optional parameter stays empty, which get_activation reads as "use the default".
ActivationConfig ActivationConfig::simple(const ActivationType type)
{
  ActivationConfig config;
  config.type = type;
  return config;
}

// For example, "ReLU" gives {type ReLU}, and {"type":"LeakyReLU"} gives negative_slope 0.01. Keys
// that do not belong to the type are ignored.
ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
  if (j.is_string())
    return simple(type_from_name(j.get<std::string>()));
  if (!j.is_object())
    throw std::runtime_error("Invalid activation config: expected string or object");

  // A missing "type" key or a non-string value throws from the JSON library.
  ActivationConfig config = simple(type_from_name(j.at("type").get<std::string>()));
  switch (config.type)
  {
    case ActivationType::LeakyReLU: config.negative_slope = read_float(j, "negative_slope", 0.01f); break;
    case ActivationType::LeakyHardtanh:
      config.min_val = read_float(j, "min_val", -1.0f);
      config.max_val = read_float(j, "max_val", 1.0f);
      config.min_slope = read_float(j, "min_slope", 0.01f);
      config.max_slope = read_float(j, "max_slope", 0.01f);
      break;
    case ActivationType::PReLU:
      // A single negative_slope takes precedence, and negative_slopes is then not read at all.
      if (j.contains("negative_slope"))
        config.negative_slope = finite_float(j.at("negative_slope"), "PReLU negative_slope");
      else if (j.contains("negative_slopes"))
      {
        // The length is checked before any element is converted. A non-array value falls through
        // to finite_floats, which raises the JSON type error.
        if (j.at("negative_slopes").is_array() && j.at("negative_slopes").size() > kMaxPReLUSlopes)
          throw std::runtime_error("PReLU negative_slopes holds more than " + std::to_string(kMaxPReLUSlopes)
                                   + " values");
        config.negative_slopes = finite_floats(j.at("negative_slopes"), "PReLU negative_slopes");
        // Slopes are picked by index modulo their count; an empty list has no slope to pick.
        if (config.negative_slopes->empty())
          throw std::runtime_error("PReLU negative_slopes must not be empty");
      }
      break;
    default: break;
  }
  return config;
}

// Returns nullptr for an unknown name. The result reflects any fast-tanh or LUT switch active at
// the time of the call, and later switches do not change a pointer already returned.
std::shared_ptr<Activation> Activation::get_activation(const std::string& name)
{
  const auto found = _activations.find(name);
  return found == _activations.end() ? nullptr : found->second;
}

// Parameterless types share one table entry, so Tanh returns the fast version while fast tanh is
// enabled.
std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
  switch (config.type)
  {
    case ActivationType::Tanh: return get_activation("Tanh");
    case ActivationType::Hardtanh: return get_activation("Hardtanh");
    case ActivationType::Fasttanh: return get_activation("Fasttanh");
    case ActivationType::ReLU: return get_activation("ReLU");
    case ActivationType::Sigmoid: return get_activation("Sigmoid");
    case ActivationType::SiLU: return get_activation("SiLU");
    case ActivationType::Hardswish: return get_activation("Hardswish");
    case ActivationType::Softsign: return get_activation("Softsign");
    case ActivationType::LeakyReLU:
      // Configs from from_json always carry a slope for LeakyReLU, so they get their own object;
      // only a config built with simple() reaches the shared one.
      if (config.negative_slope)
        return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
      return get_activation("LeakyReLU");
    case ActivationType::PReLU:
      if (config.negative_slopes)
        return std::make_shared<ActivationPReLU>(*config.negative_slopes);
      // A PReLU with neither key gets one slope of 0.01, applied to every element.
      return std::make_shared<ActivationPReLU>(std::vector<float>{config.negative_slope.value_or(0.01f)});
    case ActivationType::LeakyHardtanh:
      return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                       config.min_slope.value_or(0.01f),
                                                       config.max_slope.value_or(0.01f));
  }
  // Reached only when type holds a value outside the listed enumerators.
  return nullptr;
}

void Activation::enable_fast_tanh()
{
  using_fast_tanh = true;
  // The check keeps a second enable from overwriting the backup with the fast tanh itself, which
  // would leave disable nothing to restore.
  if (_activations["Tanh"] != _activations["Fasttanh"])
  {
    _tanh_bak = _activations["Tanh"];
    _activations["Tanh"] = _activations["Fasttanh"];
  }
}

void Activation::disable_fast_tanh()
{
  using_fast_tanh = false;
  // If something else, such as a Tanh LUT, has replaced the entry since, the entry is left alone.
  if (_activations["Tanh"] == _activations["Fasttanh"])
    _activations["Tanh"] = _tanh_bak;
}

void Activation::enable_lut(const std::string& function_name, const float min_x, const float max_x,
                            const std::size_t size)
{
  // An unsupported name throws here, before the table is touched.
  std::shared_ptr<Activation>& backup = backup_for(function_name, "enable");
  std::function<float(float)> fn = [](float x) { return std::tanh(x); };
  if (function_name == "Sigmoid")
    fn = sigmoid;
  else if (function_name == "SiLU")
    fn = swish;
  // The table is built before the swap, so a size below 2 throws and leaves the map unchanged.
  auto table = std::make_shared<FastLUTActivation>(min_x, max_x, size, fn);
  // A second enable for the same name saves the first LUT as the backup.
  backup = _activations[function_name];
  _activations[function_name] = std::move(table);
}

void Activation::disable_lut(const std::string& function_name)
{
  const std::shared_ptr<Activation>& backup = backup_for(function_name, "disable");
  // Without an earlier enable there is nothing to restore; an empty entry would break every later lookup.
  if (backup)
    _activations[function_name] = backup;
}

// For example, x = 0 gives 0.5. For large negative x, exp overflows to infinity and the result
// becomes 0.
float sigmoid(const float x)
{
  return 1.0f / (std::exp(-x) + 1.0f);
}

float swish(const float x)
{
  return sigmoid(x) * x;
}

void ActivationTanh::apply(float* data, const long size)
{
  apply_each(data, size, [](float x) { return std::tanh(x); });
}

void ActivationHardTanh::apply(float* data, const long size)
{
  apply_each(data, size, [](float x) { return std::min(1.0f, std::max(-1.0f, x)); });
}

// Computes a rational approximation that is odd in x. The numerator carries the factor x, and the
// denominator uses only fabs and x squared, so it is at least D and never zero. x = 0 gives 0, and
// for large |x| the result tends to B/E instead of exactly 1.
float ActivationFastTanh::fast_tanh(const float x)
{
  constexpr float A = 2.45550752f;
  constexpr float B = 0.821226656f;
  constexpr float C = 0.893229842f;
  constexpr float D = 2.44506645f;
  constexpr float E = 0.814642727f;
  const float ax = std::fabs(x);
  const float x2 = x * x;
  const float numerator = ((B * ax + C) * x2 + (A * ax + A)) * x;
  const float denominator = std::fabs(E * x * ax + x) * (x2 + D) + D;
  return numerator / denominator;
}

void ActivationFastTanh::apply(float* data, const long size)
{
  // fast_tanh is static, so it passes as a plain function.
  apply_each(data, size, fast_tanh);
}

void ActivationReLU::apply(float* data, const long size)
{
  apply_each(data, size, [](float x) { return std::max(x, 0.0f); });
}

void ActivationLeakyReLU::apply(float* data, const long size)
{
  // The slope is copied once, so the lambda does not read the member for every element.
  const float slope = negative_slope;
  apply_each(data, size, [slope](float x) { return x > 0.0f ? x : slope * x; });
}

// Traverses column by column, and row r uses slope r mod n. With 3 slopes, row 4 uses slope 1.
void ActivationPReLU::apply(Matrix& m)
{
  const auto slopes = static_cast<Eigen::Index>(negative_slopes.size());
  for (Eigen::Index c = 0; c < m.cols(); ++c)
    for (Eigen::Index r = 0; r < m.rows(); ++r)
    {
      const float x = m(r, c);
      // More rows than slopes repeats the slopes rather than reading past them.
      m(r, c) = x > 0.0f ? x : negative_slopes[static_cast<std::size_t>(r % slopes)] * x;
    }
}

// Agrees with the matrix form when the run is whole columns whose row count equals the number of
// slopes.
void ActivationPReLU::apply(float* data, const long size)
{
  const auto slopes = static_cast<long>(negative_slopes.size());
  for (long i = 0; i < size; ++i)
    data[i] = data[i] > 0.0f ? data[i] : negative_slopes[static_cast<std::size_t>(i % slopes)] * data[i];
}

void ActivationSigmoid::apply(float* data, const long size)
{
  apply_each(data, size, sigmoid);
}

void ActivationSwish::apply(float* data, const long size)
{
  apply_each(data, size, swish);
}

void ActivationHardSwish::apply(float* data, const long size)
{
  // Computes x times clamp(x + 3, 0, 6), multiplied by one sixth. For example, x = 1 gives 4/6, x
  // = -4 gives 0, and x = 4 clamps t from 7 to 6 and gives 4.
  apply_each(data, size, [](float x) {
    const float t = x + 3.0f;
    const float r = t < 0.0f ? 0.0f : std::min(6.0f, t);
    return r * x * 0.166666672f;
  });
}

void ActivationLeakyHardTanh::apply(float* data, const long size)
{
  // Inside [min_val, max_val] the value passes through. Beyond a bound, the excess is scaled by
  // that bound's slope: with min -1 and slope 0.01, x = -3 gives -1.02.
  apply_each(data, size, [this](float x) {
    if (x < min_val)
      return (x - min_val) * min_slope + min_val;
    if (x > max_val)
      return (x - max_val) * max_slope + max_val;
    return x;
  });
}

void ActivationSoftsign::apply(float* data, const long size)
{
  // For example, x = 3 gives 0.75; the output stays strictly between -1 and 1.
  apply_each(data, size, [](float x) { return x / (std::fabs(x) + 1.0f); });
}

// With min -2, max 2 and size 5, step is 1 and the table samples fn at -2, -1, 0, 1 and 2.
FastLUTActivation::FastLUTActivation(const float min_value, const float max_value, const std::size_t table_size,
                                     const std::function<float(float)>& fn)
: min_x(min_value)
, max_x(max_value)
, size(table_size)
{
  // Interpolation needs two points; fewer would divide by zero and index below the table.
  if (table_size < 2)
    throw std::runtime_error("LUT size must be at least 2");
  step = (max_x - min_x) / static_cast<float>(size - 1);
  // Cached so that lookup multiplies rather than divides.
  inv_step = 1.0f / step;
  table.resize(size);
  for (std::size_t i = 0; i < size; ++i)
    table[i] = fn(static_cast<float>(i) * step + min_x);
}

float FastLUTActivation::lookup(const float x) const
{
  // A NaN input fails both comparisons, std::min then returns max_x, and the result is the last
  // entry.
  const float clamped = x < min_x ? min_x : std::min(max_x, x);
  const float t = (clamped - min_x) * inv_step;
  // Clamping keeps t within [0, size - 1], so k + 1 indexes inside the table whenever k < size -
  // 1.
  const auto k = static_cast<std::size_t>(t);
  // With the table above, x = 0.5 gives t = 2.5 and k = 2, returning the value halfway between
  // table[2] and table[3]. x at max_x gives k = 4, which falls through to the last entry.
  if (k < size - 1)
    return table[k] + (table[k + 1] - table[k]) * (t - static_cast<float>(k));
  return table[size - 1];
}

// The parameter is named size_ so it does not hide the member size used by lookup.
void FastLUTActivation::apply(float* data, const long size_)
{
  for (long i = 0; i < size_; ++i)
    data[i] = lookup(data[i]);
}

} // namespace nam::activations
