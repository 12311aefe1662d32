#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "../dsp.h"
#include "../matrix.h"
#include "head.h"
#include "layer_array.h"
#include "params.h"

namespace nam::wavenet
{

// A stack of layer arrays over the input (the condition, optionally transformed by a
// conditioning model). Array i + 1 takes array i's layer outputs and continues its head
// sum; the output is the last array's head outputs times the head scale, optionally
// through a post-stack head. The weight vector's last value is the head scale.
class WaveNet : public DSP
{
public:
  WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
          bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
          std::unique_ptr<DSP> condition_dsp, double expected_sample_rate);

  void process(double** input, double** output, int num_frames) override;
  int GetPrewarmSamples() override { return _prewarm_samples; }
  void SetPrewarmOnReset(bool prewarm_on_reset) override;
  void SetMaxBufferSize(int max_buffer_size) override;

  // Whether every layer array runs on the planar fast path.
  bool uses_fast_path() const;
  // Total weight values the model consumes (head scale included).
  long get_num_weights() const;
  // Past input samples (besides the current one) an output sample depends on, over all arrays and the head.
  long get_receptive_field() const;

protected:
  virtual void _process_condition(int num_frames);
  virtual void _set_condition_array(double** input, int num_frames);
  virtual int _get_condition_dim() const { return _in_channels; }

private:
  void check_structure() const;
  void load_weights(const std::vector<float>& weights);

  int _in_channels;
  Matrix _condition_input;
  Matrix _condition_output;
  std::unique_ptr<DSP> _condition_dsp;
  std::vector<std::vector<double>> _condition_dsp_input;
  std::vector<std::vector<double>> _condition_dsp_output;
  std::vector<double*> _condition_dsp_input_ptrs;
  std::vector<double*> _condition_dsp_output_ptrs;
  std::vector<detail::LayerArray> _layer_arrays;
  float _head_scale;
  std::unique_ptr<detail::Head> _head;
  Matrix _head_input;
  int _prewarm_samples = 0;
};

} // namespace nam::wavenet
