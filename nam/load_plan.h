#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace nam
{

// Bounds on what one model document may ask for, summed over every model it holds: the
// sub-models of containers and the conditioning models, at any depth. A .nam file is outside
// input, and a document can multiply what each model's own limits allow.
struct LoadLimits
{
  // The text of one document (a file, or one handed over in memory), what parsing it would
  // take, and how deep its JSON may nest: parsed JSON takes up to about twenty times its text
  // (empty arrays, one-digit numbers), and copying a value recurses once per level. A million
  // weights take 16 MB of text; real documents nest a few levels per model.
  static constexpr std::size_t max_text_bytes = std::size_t{48} << 20;
  static constexpr std::size_t max_parsed_bytes = std::size_t{128} << 20;
  static constexpr std::size_t max_json_nesting = 256;
  static constexpr int max_models = 64;
  static constexpr int max_model_nesting = 16;
  // Weights, histories, state and per-block buffers of every model (see ModelCost).
  static constexpr double max_memory_bytes = 1 << 30;
  // Work of one sample through the model that runs (a container's largest variant, with any
  // conditioning models): about twice what one core manages at 48 kHz.
  static constexpr double max_work_per_sample = 1 << 17;
  // Work of pre-warming every model once: a few seconds.
  static constexpr double max_prewarm_work = 4.0 * (1 << 30);
};

// Estimates every model of a document (its top model given by architecture, "config", sample
// rate and weight count) and throws std::runtime_error when the whole exceeds LoadLimits. It runs
// before any model is built. Each model's own size errors surface here as they would when it is
// built; what the estimate cannot read (an unknown architecture, a malformed sub-document) is
// left for the build to report.
void check_load_plan(const std::string& architecture, const nlohmann::json& config, double sample_rate,
                     std::size_t num_weights);

// The error for models nested deeper than LoadLimits::max_model_nesting.
[[noreturn]] void throw_nested_too_deep();

} // namespace nam
