/*
 * Estimates the memory, per-sample work and pre-warm work of a whole model document before
 * anything is built, and throws when a total passes LoadLimits. A Planner walks the top model and,
 * through plan_document, every conditioning model and container sub-model, counting models and
 * tracking nesting depth. Each architecture's config goes through its own parser and size check,
 * so that model's own errors surface here. Conditioning models add to the WaveNet that runs them,
 * container variants add memory but only their largest work, and check_load_plan adds the staged
 * slimmable variant before check_totals compares.
 */
#include "load_plan.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "convnet.h"
#include "convnet_config.h"
#include "get_dsp.h"
#include "linear.h"
#include "linear_config.h"
#include "lstm.h"
#include "lstm_config.h"
#include "model_cost.h"
#include "wavenet/config.h"
#include "wavenet/size_limits.h"

namespace nam
{
namespace
{
using nlohmann::json;

// Three significant digits: the figures are estimates.
std::string about(const double value)
{
  std::ostringstream text;
  // Without std::fixed this gives three significant digits: 1536.4 prints as "1.54e+03" and 12.345
  // as "12.3".
  text << std::setprecision(3) << value;
  return text.str();
}

std::string exactly(const double value)
{
  std::ostringstream text;
  // Whole numbers with no exponent: 1024.0 prints as "1024", where about would print "1.02e+03".
  text << std::fixed << std::setprecision(0) << value;
  return text.str();
}

void check_totals(const ModelCost& cost)
{
  // 1048576 bytes, so the memory limit of 1 << 30 reads as "1024 MB".
  constexpr double kMegabyte = 1 << 20;
  // Memory, then work, then pre-warm: one error reports only the first limit passed.
  if (cost.memory_bytes > LoadLimits::max_memory_bytes)
    throw std::runtime_error("Model file's models would keep about " + about(cost.memory_bytes / kMegabyte)
                             + " MB, more than the " + exactly(LoadLimits::max_memory_bytes / kMegabyte)
                             + " MB a model file may use");
  if (cost.work_per_sample > LoadLimits::max_work_per_sample)
    throw std::runtime_error("Model file's model needs about " + about(cost.work_per_sample)
                             + " multiply-adds per sample, more than the " + exactly(LoadLimits::max_work_per_sample)
                             + " that can run in real time");
  if (cost.prewarm_work > LoadLimits::max_prewarm_work)
    throw std::runtime_error("Model file's pre-warm would take about " + about(cost.prewarm_work)
                             + " multiply-adds, more than the " + exactly(LoadLimits::max_prewarm_work)
                             + " a model file may ask for");
}

// Bytes a copy of a JSON value keeps: 16 a value, more for strings and object members.
double json_bytes(const json& value)
{
  double bytes = 0.0;
  // An explicit stack of pending values, so a deep document never deepens the call stack. For
  // {"a":"xy"}: 16 for the object plus 96 + 1 for its member, then 16 + 32 + 2 for the string, 163
  // in all.
  std::vector<const json*> pending{&value};
  while (!pending.empty())
  {
    const json& current = *pending.back();
    pending.pop_back();
    bytes += 16.0;
    if (current.is_string())
      bytes += 32.0 + static_cast<double>(current.get_ref<const std::string&>().size());
    else if (current.is_object())
      for (auto member = current.begin(); member != current.end(); ++member)
      {
        bytes += 96.0 + static_cast<double>(member.key().size());
        pending.push_back(&member.value());
      }
    else if (current.is_array())
      for (const json& element : current)
        pending.push_back(&element);
  }
  return bytes;
}

// A WaveNet runs its conditioning model on every sample and pre-warms for the conditioning
// model's pre-warm plus its own receptive field (plus one sample without a conditioning model).
ModelCost conditioned(ModelCost model, const std::optional<ModelCost>& condition)
{
  // For example, an own pre-warm of 4096 samples and a conditioning pre-warm of 24000 give 28096.
  model.prewarm_samples += condition ? condition->prewarm_samples : 1.0;
  if (condition)
  {
    model.memory_bytes += condition->memory_bytes;
    model.work_per_sample += condition->work_per_sample;
  }
  // Recomputed from the combined samples and work, so the conditioning model's own prewarm_work is
  // not added on top.
  model.prewarm_work = model.prewarm_samples * model.work_per_sample;
  return model;
}

// Every variant of a container is built and kept; one runs at a time, and each pre-warms when it
// becomes the one that runs.
void add_variant(ModelCost& container, const ModelCost& variant)
{
  // For example, variants with work 1000 and 3000 and pre-warm work 2e6 and 5e6 give work 3000 and
  // pre-warm work 7e6.
  container.memory_bytes += variant.memory_bytes;
  container.work_per_sample = std::max(container.work_per_sample, variant.work_per_sample);
  container.prewarm_samples = std::max(container.prewarm_samples, variant.prewarm_samples);
  container.prewarm_work += variant.prewarm_work;
}

class Planner
{
public:
  ModelCost plan(const std::string& architecture, const json& config, const double sample_rate,
                 const std::size_t num_weights)
  {
    // Counted before the architecture is looked at, so unknown and nested documents count too; the
    // 65th model throws.
    if (++_models > LoadLimits::max_models)
      throw std::runtime_error("Model file holds more than " + std::to_string(LoadLimits::max_models) + " models");
    if (architecture == "Linear")
    {
      const linear::LinearConfig c = linear::parse_config_json(config);
      return check_linear_size(c.in_channels, c.out_channels, c.receptive_field, c.bias, num_weights,
                               c.implementation);
    }
    if (architecture == "LSTM")
    {
      const lstm::LSTMConfig c = lstm::parse_config_json(config);
      return lstm::check_lstm_size(c.in_channels, c.out_channels, c.num_layers, c.input_size, c.hidden_size,
                                   num_weights, sample_rate);
    }
    if (architecture == "ConvNet")
    {
      const convnet::ConvNetConfig c = convnet::parse_config_json(config);
      return convnet::check_convnet_size(c.in_channels, c.out_channels, c.channels, c.dilations, c.batchnorm,
                                         c.groups, num_weights);
    }
    if (architecture == "WaveNet")
      return plan_wavenet(config, wavenet::has_slimmable_layers(config), num_weights);
    if (architecture == "SlimmableWavenet")
      return plan_wavenet(config.is_object() && config.contains("model") ? config.at("model") : config, true,
                          num_weights);
    if (architecture == "SlimmableContainer")
      return plan_container(config);
    // Zero cost, so an unknown name adds nothing to the totals.
    return {}; // the registry reports an unknown name
  }

  // Only the model a caller loads is ever resized: when it is a slimmable WaveNet, a narrower
  // variant (with its own conditioning model) is built beside the one that runs.
  double staged_variant_bytes() const { return _staged_variant_bytes; }

private:
  int _models = 0;
  int _level = 1; // of the document being planned; the top one is 1
  double _staged_variant_bytes = 0.0;

  // A nested document: its own build reports what makes it unreadable.
  std::optional<ModelCost> plan_document(const json& document)
  {
    // A malformed document returns nullopt and adds nothing; its build reports the problem.
    if (!document.is_object() || !document.contains("architecture") || !document.contains("config")
        || !document.contains("weights") || !document.at("architecture").is_string()
        || !document.at("weights").is_array())
      return std::nullopt;
    // The top document plans at level 1, so a document reached from level 16 would be the 17th and
    // throws.
    if (_level == LoadLimits::max_model_nesting)
      throw_nested_too_deep();
    ++_level;
    const ModelCost cost = plan(document.at("architecture").get<std::string>(), document.at("config"),
                                get_sample_rate_from_nam_file(document), document.at("weights").size());
    // Not restored when plan throws; the exception leaves check_load_plan and the Planner with it.
    --_level;
    return cost;
  }

  ModelCost plan_wavenet(const json& config, const bool slimmable, const std::size_t num_weights)
  {
    const wavenet::WaveNetConfig layout = wavenet::parse_layout_json(config);
    const ModelCost own = wavenet::check_model_size(layout.in_channels, layout.layer_array_params, layout.head_params);
    const bool has_condition = config.contains("condition_dsp") && !config.at("condition_dsp").is_null();
    const json& condition_document = has_condition ? config.at("condition_dsp") : config;
    ModelCost model = conditioned(own, has_condition ? plan_document(condition_document) : std::nullopt);
    if (!slimmable)
      return model;
    // Only the top model is planned at level 1, so only it records a staged variant, sized as its
    // own running model.
    if (_level == 1)
      _staged_variant_bytes = model.memory_bytes;
    // It keeps the full weights and the conditioning document to build its variants from.
    model.memory_bytes +=
      4.0 * static_cast<double>(num_weights) + (has_condition ? json_bytes(condition_document) : 0.0);
    return model;
  }

  ModelCost plan_container(const json& config)
  {
    ModelCost container;
    // A config without a "submodels" array costs nothing here.
    if (!config.is_object() || !config.contains("submodels") || !config.at("submodels").is_array())
      return container;
    for (const json& entry : config.at("submodels"))
      if (entry.is_object() && entry.contains("model"))
        if (const std::optional<ModelCost> variant = plan_document(entry.at("model")))
          add_variant(container, *variant);
    return container;
  }
};
} // namespace

void check_load_plan(const std::string& architecture, const json& config, const double sample_rate,
                     const std::size_t num_weights)
{
  Planner planner;
  ModelCost cost = planner.plan(architecture, config, sample_rate, num_weights);
  // Added after planning, since the staged variant sits beside every model the plan counted.
  cost.memory_bytes += planner.staged_variant_bytes();
  check_totals(cost);
}

void throw_nested_too_deep()
{
  throw std::runtime_error("Model documents are nested more than " + std::to_string(LoadLimits::max_model_nesting)
                           + " levels deep");
}

} // namespace nam
