#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "../dsp.h"
#include "../slimmable_model.h"
#include "../wavenet/model.h"
#include "../wavenet/params.h"
#include "owned_slot.h"

namespace nam::slimmable_wavenet
{

// A WaveNet whose layer arrays can also run at fewer channels. It keeps the full-width
// layout and weights and, on SetSlimmableSize, builds a complete narrower WaveNet from the
// leading rows and columns of every weight matrix (slice_channels_uniform).
//
// Threads: SetSlimmableSize builds, sizes and pre-warms the new WaveNet on the calling thread
// and publishes it in _pending; the audio thread adopts it at the start of its next process
// call with one pointer exchange and two swaps, and hands the model it replaced back through
// _retired, so process never allocates, frees, locks or waits. The replaced model is freed
// by the next SetSlimmableSize, Reset, SetMaxBufferSize, prewarm or by the destructor.
// Reset, SetMaxBufferSize, prewarm and SetPrewarmOnReset are for when processing is stopped.
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
  struct StagedSlimModel
  {
    std::unique_ptr<wavenet::WaveNet> model;
    std::vector<int> channels; // one width per layer array
  };

  // per_array_allowed_channels: one list per layer array, strictly ascending, ending at the
  // array's channels; an empty list leaves that array at full width. condition_dsp: a nested
  // model document (or null) built afresh for every WaveNet, except that the first (full-width)
  // one takes full_width_condition when a caller has already built that.
  SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                   bool with_head, nlohmann::json condition_dsp, std::vector<float> weights,
                   double expected_sample_rate, std::unique_ptr<DSP> full_width_condition = nullptr);

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  int GetPrewarmSamples() override { return 0; }
  void Reset(double sample_rate, int max_buffer_size) override;
  void SetPrewarmOnReset(bool prewarm_on_reset) override;
  void SetMaxBufferSize(int max_buffer_size) override;

  void SetSlimmableSize(double size) override;
  std::vector<double> GetSlimmableSizeBreakpoints() const override;
  // The widths (one per layer array) the model runs once any staged model has been adopted.
  std::vector<int> GetSlimmableChannels() const;

private:
  std::vector<int> _get_channels_for_slimmable_size(double size) const;
  // condition: the new WaveNet's conditioning model; when null, one is built from _condition_dsp_json.
  std::unique_ptr<wavenet::WaveNet> _create_wavenet_for_channels(const std::vector<int>& channels,
                                                                  std::unique_ptr<DSP> condition = nullptr) const;
  void _rebuild_model(const std::vector<int>& channels, std::unique_ptr<DSP> condition);
  void _stage_rebuild_model(const std::vector<int>& channels);
  // Sizes (and, by its flag, pre-warms) a new model as this one was last sized.
  void _prepare_new_model(wavenet::WaveNet& model) const;
  void _free_retired_model();

  // The block size nam::DSP::prewarm gives a model that was never sized.
  static constexpr int kPrewarmBlockWhenUnsized = 4096;

  const std::vector<wavenet::LayerArrayParams> _layer_array_params;
  const std::vector<std::vector<int>> _per_array_allowed_channels;
  const int _in_channels;
  const float _head_scale;
  const bool _with_head;
  const nlohmann::json _condition_dsp_json;
  const std::vector<float> _weights;

  // Audio thread while processing runs.
  std::unique_ptr<wavenet::WaveNet> _model;
  std::vector<int> _current_channels;

  // Shared: staging side -> audio thread, and the replaced model back.
  OwnedSlot<StagedSlimModel> _pending;
  OwnedSlot<StagedSlimModel> _retired;

  // Staging side, under _staging_mutex (never taken by process).
  mutable std::mutex _staging_mutex;
  // Widths the audio thread runs once it has adopted whatever is pending.
  std::vector<int> _requested_channels;
  // Widths the audio thread runs while the last published model is still pending.
  std::vector<int> _running_channels;
  int _last_reset_max_buffer_size = 0;
  double _last_reset_sample_rate = 0.0;
};

} // namespace nam::slimmable_wavenet
