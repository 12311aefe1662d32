/*
 * Declares the activation types, the JSON-readable ActivationConfig and the Activation base class
 * that every activation derives from. The matrix and block overloads forward to the one pure
 * virtual apply(float*, long). Subclasses override that method, and PReLU also overrides the
 * matrix form. Static members hold the name table and the fast-tanh and LUT switches that replace
 * its entries.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "matrix.h"

namespace nam::activations
{

// The explicit values fix each enumerator's integer.
enum class ActivationType
{
  Tanh = 0,
  Hardtanh = 1,
  Fasttanh = 2,
  ReLU = 3,
  LeakyReLU = 4,
  PReLU = 5,
  Sigmoid = 6,
  SiLU = 7,
  Hardswish = 8,
  LeakyHardtanh = 9,
  Softsign = 10,
};

// A plain description of one activation and its optional parameters.
struct ActivationConfig
{
  // An empty optional means the default in get_activation applies. negative_slope serves LeakyReLU
  // and single-slope PReLU, and negative_slopes serves only PReLU.
  ActivationType type = ActivationType::Tanh;
  std::optional<float> negative_slope;
  std::optional<std::vector<float>> negative_slopes;
  std::optional<float> min_val;
  std::optional<float> max_val;
  std::optional<float> min_slope;
  std::optional<float> max_slope;

  static ActivationConfig simple(ActivationType type);
  // A type name, or an object with "type" and parameters.
  static ActivationConfig from_json(const nlohmann::json& j);
};

// Also serve as the functions that sigmoid and SiLU lookup tables sample.
float sigmoid(float x);
float swish(float x);

// Element-wise non-linearity applied in place. The matrix forms treat the values
// as one contiguous run, so callers pass whole columns only.
class Activation
{
public:
  virtual ~Activation() = default;
  // The whole matrix is flattened into one run. PReLU overrides this to pick slopes by row.
  virtual void apply(Matrix& m) { apply(m.data(), static_cast<long>(m.size())); }
  virtual void apply(Eigen::Block<Matrix> block) { apply(block.data(), static_cast<long>(block.size())); }
  // This block type is a run of whole columns, so its data is contiguous.
  virtual void apply(Eigen::Block<Matrix, Eigen::Dynamic, Eigen::Dynamic, true> block)
  {
    apply(block.data(), static_cast<long>(block.size()));
  }
  virtual void apply(float* data, long size) = 0;

  static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);
  static std::shared_ptr<Activation> get_activation(const std::string& name);
  static void enable_fast_tanh();
  static void disable_fast_tanh();
  static void enable_lut(const std::string& function_name, float min_x, float max_x, std::size_t size);
  static void disable_lut(const std::string& function_name);

  static bool using_fast_tanh;

protected:
  // Entries may be replaced by the enable and disable switches. Pointers handed out earlier keep
  // the object they pointed to.
  static std::unordered_map<std::string, std::shared_ptr<Activation>> _activations;
};

class ActivationTanh : public Activation
{
public:
  void apply(float* data, long size) override;
};

class ActivationHardTanh : public Activation
{
public:
  void apply(float* data, long size) override;
};

class ActivationFastTanh : public Activation
{
public:
  // Static, so it can be passed as a plain function.
  static float fast_tanh(float x);
  void apply(float* data, long size) override;
};

class ActivationReLU : public Activation
{
public:
  void apply(float* data, long size) override;
};

class ActivationLeakyReLU : public Activation
{
public:
  explicit ActivationLeakyReLU(float slope = 0.01f)
  : negative_slope(slope)
  {
  }
  void apply(float* data, long size) override;
  // Public and mutable. Changing it on the shared "LeakyReLU" instance changes it for every
  // holder.
  float negative_slope;
};

class ActivationPReLU : public Activation
{
public:
  explicit ActivationPReLU(std::vector<float> slopes)
  : negative_slopes(std::move(slopes))
  {
  }
  // Rows are channels: row r uses slope r.
  void apply(Matrix& m) override;
  // Element i of the run uses slope i mod n.
  void apply(float* data, long size) override;
  // Must not be empty, because apply takes the index modulo its count. from_json rejects an empty
  // list.
  std::vector<float> negative_slopes;
};

class ActivationSigmoid : public Activation
{
public:
  void apply(float* data, long size) override;
};

class ActivationSwish : public Activation
{
public:
  void apply(float* data, long size) override;
};

class ActivationHardSwish : public Activation
{
public:
  void apply(float* data, long size) override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
  ActivationLeakyHardTanh(float min_value = -1.0f, float max_value = 1.0f, float min_slope_value = 0.01f,
                          float max_slope_value = 0.01f)
  : min_val(min_value)
  , max_val(max_value)
  , min_slope(min_slope_value)
  , max_slope(max_slope_value)
  {
  }
  void apply(float* data, long size) override;
  float min_val;
  float max_val;
  float min_slope;
  float max_slope;
};

class ActivationSoftsign : public Activation
{
public:
  void apply(float* data, long size) override;
};

// Linear interpolation in a table of fn over [min_x, max_x]; inputs are clamped.
class FastLUTActivation : public Activation
{
public:
  // Throws if size is below 2.
  FastLUTActivation(float min_x, float max_x, std::size_t size, const std::function<float(float)>& fn);
  float lookup(float x) const;
  void apply(float* data, long size) override;

private:
  float min_x;
  float max_x;
  // Spacing between samples, (max_x - min_x) / (size - 1); inv_step is its reciprocal.
  float step;
  float inv_step;
  // Equals table.size().
  std::size_t size;
  std::vector<float> table;
};

} // namespace nam::activations
