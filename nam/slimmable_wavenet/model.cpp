#include "model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "../get_dsp.h"
#include "slice.h"

namespace nam::slimmable_wavenet
{
namespace
{
int output_channels(const std::vector<wavenet::LayerArrayParams>& arrays)
{
  return arrays.empty() ? 1 : arrays.back().head_size;
}

// The entry of a list of n allowed widths for size: the number of breakpoints i / n
// (as GetSlimmableSizeBreakpoints reports them) at or below size, so a reported breakpoint
// always selects the wider entry. Below 0 gives the smallest width, NaN the full width.
std::size_t width_index(const std::size_t n, const double size)
{
  if (std::isnan(size))
    return n - 1;
  std::size_t index = 0;
  while (index + 1 < n && static_cast<double>(index + 1) / static_cast<double>(n) <= size)
    ++index;
  return index;
}
} // namespace

SlimmableWavenet::SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                                   std::vector<std::vector<int>> per_array_allowed_channels, const int in_channels,
                                   const float head_scale, const bool with_head, nlohmann::json condition_dsp,
                                   std::vector<float> weights, const double expected_sample_rate,
                                   std::unique_ptr<DSP> full_width_condition)
: DSP(in_channels, output_channels(layer_array_params), expected_sample_rate)
, _layer_array_params(std::move(layer_array_params))
, _per_array_allowed_channels(std::move(per_array_allowed_channels))
, _in_channels(in_channels)
, _head_scale(head_scale)
, _with_head(with_head)
, _condition_dsp_json(std::move(condition_dsp))
, _weights(std::move(weights))
{
  if (_per_array_allowed_channels.size() != _layer_array_params.size())
    throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
  bool any_slimmable = false;
  for (std::size_t i = 0; i < _per_array_allowed_channels.size(); ++i)
  {
    const std::vector<int>& allowed = _per_array_allowed_channels[i];
    if (allowed.empty())
      continue;
    any_slimmable = true;
    for (std::size_t j = 1; j < allowed.size(); ++j)
      if (allowed[j] <= allowed[j - 1])
        throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
    if (allowed.back() != _layer_array_params[i].channels)
      throw std::runtime_error(
        "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    // A width below one channel leaves nothing to slice.
    if (allowed.front() < 1)
      throw std::runtime_error("SlimmableWavenet: allowed_channels entries must be >= 1");
  }
  if (!any_slimmable)
    throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
  if (_with_head)
    throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

  std::vector<int> full;
  for (const auto& params : _layer_array_params)
    full.push_back(params.channels);
  _rebuild_model(full, std::move(full_width_condition));
}

std::vector<int> SlimmableWavenet::_get_channels_for_slimmable_size(const double size) const
{
  std::vector<int> channels;
  for (std::size_t i = 0; i < _layer_array_params.size(); ++i)
  {
    const std::vector<int>& allowed = _per_array_allowed_channels[i];
    channels.push_back(allowed.empty() ? _layer_array_params[i].channels : allowed[width_index(allowed.size(), size)]);
  }
  return channels;
}

std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
  std::vector<double> breakpoints;
  for (const auto& allowed : _per_array_allowed_channels)
    for (std::size_t i = 1; i < allowed.size(); ++i)
      breakpoints.push_back(static_cast<double>(i) / static_cast<double>(allowed.size()));
  std::sort(breakpoints.begin(), breakpoints.end());
  breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
  return breakpoints;
}

std::vector<int> SlimmableWavenet::GetSlimmableChannels() const
{
  const std::lock_guard<std::mutex> lock(_staging_mutex);
  return _requested_channels;
}

std::unique_ptr<wavenet::WaveNet> SlimmableWavenet::_create_wavenet_for_channels(
  const std::vector<int>& channels, std::unique_ptr<DSP> condition) const
{
  SlicedWaveNet sliced = slice_channels_uniform(_layer_array_params, channels, _weights);
  if (!condition && !_condition_dsp_json.is_null())
    condition = get_dsp(_condition_dsp_json);
  const double rate = _last_reset_sample_rate > 0.0 ? _last_reset_sample_rate : _expected_sample_rate;
  auto model = std::make_unique<wavenet::WaveNet>(_in_channels, sliced.layer_array_params, _head_scale, _with_head,
                                                  std::nullopt, std::move(sliced.weights), std::move(condition), rate);
  model->SetPrewarmOnReset(_prewarm_on_reset);
  return model;
}

void SlimmableWavenet::_rebuild_model(const std::vector<int>& channels, std::unique_ptr<DSP> condition)
{
  _model = _create_wavenet_for_channels(channels, std::move(condition));
  _current_channels = channels;
  _requested_channels = channels;
  _running_channels = channels;
}

void SlimmableWavenet::_prepare_new_model(wavenet::WaveNet& model) const
{
  // _max_buffer_size is the latest size, whether it came through Reset or SetMaxBufferSize.
  if (_last_reset_max_buffer_size > 0)
    model.Reset(_last_reset_sample_rate, _max_buffer_size);
  else if (_max_buffer_size > 0)
    model.SetMaxBufferSize(_max_buffer_size);
}

void SlimmableWavenet::_free_retired_model()
{
  _retired.take();
}

void SlimmableWavenet::SetSlimmableSize(const double size)
{
  const std::vector<int> channels = _get_channels_for_slimmable_size(size);
  const std::lock_guard<std::mutex> lock(_staging_mutex);
  _stage_rebuild_model(channels);
}

void SlimmableWavenet::_stage_rebuild_model(const std::vector<int>& channels)
{
  _free_retired_model();
  if (channels == _requested_channels)
    return;
  if (channels == _running_channels)
  {
    // Back to what the audio thread runs: withdraw the staged model if it has not been adopted.
    if (_pending.take())
    {
      _requested_channels = channels;
      return;
    }
    _running_channels = _requested_channels;
  }
  auto staged = std::make_unique<StagedSlimModel>(StagedSlimModel{_create_wavenet_for_channels(channels), channels});
  _prepare_new_model(*staged->model);
  // Replacing a model the audio thread never adopted leaves it on its current widths.
  if (!_pending.exchange(std::move(staged)))
    _running_channels = _requested_channels;
  _requested_channels = channels;
  // The audio thread may have retired a model between the first collection and the publication.
  _free_retired_model();
}

void SlimmableWavenet::process(double** input, double** output, const int num_frames)
{
  // A retired model not yet collected keeps the staged one waiting: the slot holds only one,
  // and dropping it here would free memory on this thread.
  if (_retired.empty())
  {
    if (std::unique_ptr<StagedSlimModel> taken = _pending.take())
    {
      std::swap(_model, taken->model);
      std::swap(_current_channels, taken->channels);
      _retired.exchange(std::move(taken));
    }
  }
  if (_model)
    _model->process(input, output, num_frames);
}

void SlimmableWavenet::prewarm()
{
  // Like any model pre-warmed before it was sized, take the default block size first, so that
  // the models staged afterwards are sized too.
  if (_max_buffer_size == 0)
    SetMaxBufferSize(kPrewarmBlockWhenUnsized);
  const std::lock_guard<std::mutex> lock(_staging_mutex);
  _free_retired_model();
  _model->prewarm();
  if (StagedSlimModel* staged = _pending.peek())
    staged->model->prewarm();
}

void SlimmableWavenet::Reset(const double sample_rate, const int max_buffer_size)
{
  const std::lock_guard<std::mutex> lock(_staging_mutex);
  _free_retired_model();
  _last_reset_sample_rate = sample_rate;
  _last_reset_max_buffer_size = max_buffer_size;
  _have_external_sample_rate = true;
  _external_sample_rate = sample_rate;
  DSP::SetMaxBufferSize(max_buffer_size);
  _model->Reset(sample_rate, max_buffer_size);
  if (StagedSlimModel* staged = _pending.peek())
    staged->model->Reset(sample_rate, max_buffer_size);
}

void SlimmableWavenet::SetMaxBufferSize(const int max_buffer_size)
{
  // Forwarded so that a model sized only through this call can be processed at that size.
  const std::lock_guard<std::mutex> lock(_staging_mutex);
  _free_retired_model();
  DSP::SetMaxBufferSize(max_buffer_size);
  _model->SetMaxBufferSize(max_buffer_size);
  if (StagedSlimModel* staged = _pending.peek())
    staged->model->SetMaxBufferSize(max_buffer_size);
}

void SlimmableWavenet::SetPrewarmOnReset(const bool prewarm_on_reset)
{
  const std::lock_guard<std::mutex> lock(_staging_mutex);
  DSP::SetPrewarmOnReset(prewarm_on_reset);
  _model->SetPrewarmOnReset(prewarm_on_reset);
  if (StagedSlimModel* staged = _pending.peek())
    staged->model->SetPrewarmOnReset(prewarm_on_reset);
}

} // namespace nam::slimmable_wavenet
