/*
 * Gives every model its base behaviour. It keeps a thread-local default for pre-warming on reset,
 * which each DSP copies once at construction, and a pass-through process. Reset records the host's
 * sample rate, calls the virtual SetMaxBufferSize and, if enabled, prewarm. prewarm feeds zeros
 * through the virtual process, one max-buffer-size block at a time, until GetPrewarmSamples frames
 * have run. Loudness and levels are optional metadata, and each has a flag that only its setter
 * raises.
 */
#include "dsp.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace nam
{
namespace
{
// Thread-local, so loads on different threads never see each other's scoped default.
thread_local bool gPrewarmOnResetDefault = true;
constexpr int kPrewarmBlockWhenUnsized = 4096;
} // namespace

bool GetPrewarmOnResetDefault()
{
  return gPrewarmOnResetDefault;
}

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(const bool value)
: _previous(gPrewarmOnResetDefault)
{
  gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
  gPrewarmOnResetDefault = _previous;
}

DSP::DSP(const int num_input_channels, const int num_output_channels, const double expected_sample_rate)
: _expected_sample_rate(expected_sample_rate)
, _prewarm_on_reset(gPrewarmOnResetDefault)
, _num_input_channels(num_input_channels)
, _num_output_channels(num_output_channels)
{
  check_channel_counts(num_input_channels, num_output_channels);
}

void check_channel_counts(const int num_input_channels, const int num_output_channels)
{
  if (num_input_channels <= 0 || num_output_channels <= 0)
    throw std::runtime_error("Channel counts must be positive");
}

void DSP::prewarm()
{
  // An unsized model is sized to 4096 frames before warming, and keeps that size afterwards.
  if (_max_buffer_size == 0)
    SetMaxBufferSize(kPrewarmBlockWhenUnsized);
  const int prewarm_samples = GetPrewarmSamples();
  if (prewarm_samples == 0)
    return;

  // A block is at least one frame, even if the size was set to zero or below. Example: 10000
  // pre-warm samples with 4096-frame blocks makes three calls and runs 12288 frames, rounding up
  // to whole blocks.
  const int block = std::max(_max_buffer_size, 1);
  std::vector<std::vector<double>> inputs(_num_input_channels, std::vector<double>(block, 0.0));
  std::vector<std::vector<double>> outputs(_num_output_channels, std::vector<double>(block, 0.0));
  std::vector<double*> input_ptrs, output_ptrs;
  for (auto& channel : inputs)
    input_ptrs.push_back(channel.data());
  for (auto& channel : outputs)
    output_ptrs.push_back(channel.data());

  // 64-bit count: a pre-warm length near the int range would overflow an int count on its
  // last block.
  for (std::int64_t processed = 0; processed < prewarm_samples; processed += block)
    process(input_ptrs.data(), output_ptrs.data(), block);
}

void DSP::process(double** input, double** output, const int num_frames)
{
  if (num_frames <= 0)
    return;
  // Example: 2 inputs and 1 output copies channel 0 only. 1 input and 2 outputs copies channel 0
  // and zeroes channel 1.
  const int copied = std::min(_num_input_channels, _num_output_channels);
  for (int c = 0; c < copied; ++c)
    std::copy_n(input[c], num_frames, output[c]);
  for (int c = copied; c < _num_output_channels; ++c)
    std::fill_n(output[c], num_frames, 0.0);
}

void DSP::Reset(const double sample_rate, const int max_buffer_size)
{
  _external_sample_rate = sample_rate;
  _have_external_sample_rate = true;
  SetMaxBufferSize(max_buffer_size);
  if (_prewarm_on_reset)
    prewarm();
}

void DSP::ResetAndPrewarm(const double sample_rate, const int max_buffer_size)
{
  // Restores the caller's setting, so this one-off pre-warm does not change later Reset calls.
  const bool previous = _prewarm_on_reset;
  SetPrewarmOnReset(true);
  Reset(sample_rate, max_buffer_size);
  SetPrewarmOnReset(previous);
}

void DSP::SetPrewarmOnReset(const bool prewarm_on_reset)
{
  _prewarm_on_reset = prewarm_on_reset;
}

void DSP::SetMaxBufferSize(const int max_buffer_size)
{
  _max_buffer_size = max_buffer_size;
}

double DSP::GetLoudness() const
{
  if (!_has_loudness)
    throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
  return _loudness;
}

void DSP::SetLoudness(const double loudness)
{
  _loudness = loudness;
  _has_loudness = true;
}

void DSP::SetInputLevel(const double level)
{
  // Stored as float, so the given double is rounded.
  _input_level = static_cast<float>(level);
  _has_input_level = true;
}

void DSP::SetOutputLevel(const double level)
{
  _output_level = static_cast<float>(level);
  _has_output_level = true;
}

} // namespace nam
