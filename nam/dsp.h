#pragma once

// Base class of every model: blocks of double samples in, blocks out, with the
// sample rate the model was trained at and optional loudness/level metadata.

namespace nam
{

class DSP
{
public:
  DSP(int num_input_channels, int num_output_channels, double expected_sample_rate);
  virtual ~DSP() = default;

  // Runs silence through the model so the first real block starts settled.
  virtual void prewarm();
  // input/output: arrays of per-channel pointers to num_frames doubles; they may alias.
  virtual void process(double** input, double** output, int num_frames);
  virtual int GetPrewarmSamples() { return 0; }
  virtual void Reset(double sample_rate, int max_buffer_size);
  virtual void SetPrewarmOnReset(bool prewarm_on_reset);
  virtual void SetMaxBufferSize(int max_buffer_size);

  void ResetAndPrewarm(double sample_rate, int max_buffer_size);
  bool GetPrewarmOnReset() const { return _prewarm_on_reset; }

  bool HasLoudness() const { return _has_loudness; }
  double GetLoudness() const;
  void SetLoudness(double loudness);

  bool HasInputLevel() const { return _has_input_level; }
  double GetInputLevel() const { return _input_level; }
  void SetInputLevel(double level);
  bool HasOutputLevel() const { return _has_output_level; }
  double GetOutputLevel() const { return _output_level; }
  void SetOutputLevel(double level);

  double GetExpectedSampleRate() const { return _expected_sample_rate; }
  int NumInputChannels() const { return _num_input_channels; }
  int NumOutputChannels() const { return _num_output_channels; }
  int GetMaxBufferSize() const { return _max_buffer_size; }

protected:
  bool _has_loudness = false;
  double _loudness = 0.0;
  double _expected_sample_rate;
  bool _have_external_sample_rate = false;
  double _external_sample_rate = -1.0;
  int _max_buffer_size = 0;
  bool _prewarm_on_reset;
  int _num_input_channels;
  int _num_output_channels;
  bool _has_input_level = false;
  float _input_level = 0.0f;
  bool _has_output_level = false;
  float _output_level = 0.0f;
};

// Throws std::runtime_error "Channel counts must be positive" unless both counts are at least 1:
// the check every model's construction starts with.
void check_channel_counts(int num_input_channels, int num_output_channels);

// Sets the calling thread's default for DSP::_prewarm_on_reset for its lifetime,
// so every model and sub-model built during one load shares one choice.
class ScopedPrewarmOnResetDefault
{
public:
  explicit ScopedPrewarmOnResetDefault(bool value);
  ~ScopedPrewarmOnResetDefault();
  ScopedPrewarmOnResetDefault(const ScopedPrewarmOnResetDefault&) = delete;
  ScopedPrewarmOnResetDefault& operator=(const ScopedPrewarmOnResetDefault&) = delete;

private:
  bool _previous;
};

// The calling thread's current default (true on a fresh thread).
bool GetPrewarmOnResetDefault();

} // namespace nam
