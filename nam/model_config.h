#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp.h"

namespace nam
{

// A parsed "config" object of one architecture; create() builds the model, consuming the weights.
class ModelConfig
{
public:
  virtual ~ModelConfig() = default;
  virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) = 0;
};

// One parsed .nam document between reading and building.
struct dspData
{
  std::string version;
  std::string architecture;
  nlohmann::json config;
  nlohmann::json metadata; // null when the document has none
  std::vector<float> weights;
  double sample_rate = -1.0;
};

// What the builder stamps onto a new model.
struct ModelMetadata
{
  std::string version;
  double sample_rate = -1.0;
  std::optional<double> loudness;
  std::optional<double> input_level;
  std::optional<double> output_level;
};

struct DspLoadOptions
{
  // Empty: the calling thread's pre-warm default stays in force.
  std::optional<bool> prewarm_on_reset;
};

} // namespace nam
