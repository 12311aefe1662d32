#pragma once

#include <cstdint>
#include <vector>

#include "dsp.h"

namespace nam
{

// A model whose output depends on a fixed number of past input samples.
// Per input channel the history holds the current block at _input_buffer_offset
// and the _receptive_field - 1 samples before it; it is rewound (not shifted)
// when the write position reaches its end.
class Buffer : public DSP
{
public:
  Buffer(int num_input_channels, int num_output_channels, int receptive_field, double expected_sample_rate);

protected:
  int _receptive_field = 0;
  std::int64_t _input_buffer_offset = 0;
  std::vector<std::vector<float>> _input_buffers;
  std::vector<std::vector<float>> _output_buffers;

  virtual void _update_buffers_(double** input, int num_frames);
  virtual void _rewind_buffers_();

  void _set_receptive_field(int receptive_field);
  void _set_receptive_field(int receptive_field, int input_buffer_size);
  void _reset_input_buffer();
  void _advance_input_buffer_(int num_frames);
  // Grows the history and the scratch outputs now, exactly as a block of max_num_frames
  // would, so that process never allocates. Subclasses call it from SetMaxBufferSize.
  void _reserve_buffers_(int max_num_frames);

private:
  // Regrows (and clears) each history that is too short for a block of num_frames.
  void _grow_history_(int num_frames);
};

// Samples per input channel a Buffer keeps with this receptive field once it has been sized for
// blocks of max_num_frames: at least 32 receptive fields, grown to a power of two for big blocks.
std::int64_t history_length(int receptive_field, int max_num_frames);

} // namespace nam
