#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "../dsp.h"
#include "../model_config.h"
#include "../wavenet/config.h"

namespace nam::slimmable_wavenet
{

// The "config" object of a slimmable WaveNet: either a WaveNet "config" object whose layer arrays
// may carry a "slimmable" object, or {"model": <that object>}.
class SlimmableWavenetConfig : public ModelConfig
{
public:
  // Parses and checks everything and builds the full-width model's conditioning model, so that
  // only the "condition_dsp" document is copied (the model builds its narrower variants from it).
  SlimmableWavenetConfig(const nlohmann::json& config, double sample_rate);
  std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

private:
  wavenet::WaveNetConfig _layout;
  std::vector<std::vector<int>> _allowed_channels;
  nlohmann::json _condition_dsp;
};

// The parser of the "SlimmableWavenet" architecture; "WaveNet" documents whose arrays use
// "slice_channels_uniform" are handed here too.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

// The allowed widths of one "layers" entry: empty without a "slimmable" object or with
// "allowed_channels": null; 1 ... "channels" when "kwargs" or "allowed_channels" is absent.
// Throws std::runtime_error for a method other than "slice_channels_uniform".
std::vector<int> parse_allowed_channels(const nlohmann::json& layer_array);

} // namespace nam::slimmable_wavenet
