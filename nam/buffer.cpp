/*
 * Keeps, for each input channel, a float history in which the current block sits at
 * _input_buffer_offset with the receptive field of past samples before it. A block is written with
 * _update_buffers_ and stepped past with _advance_input_buffer_. When the next block would run
 * past the end, the last receptive field is copied to the front. history_length predicts the
 * per-channel length after _set_receptive_field and _reserve_buffers_.
 */
#include "buffer.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{
namespace
{
// Histories hold 32 receptive fields or 32 blocks, so a rewind copy happens only about once per 32
// blocks.
constexpr int kHistoryBlocks = 32;

// The smallest power of two (from 2) that holds a block of num_frames after the receptive field.
std::int64_t grown_history_length(const int receptive_field, const int num_frames)
{
  // For example, receptive field 100 with 512 frames needs 16484, which rounds up to 32768.
  const std::int64_t needed = std::int64_t{kHistoryBlocks} * num_frames + receptive_field;
  std::int64_t size = 2;
  while (size < needed)
    size *= 2;
  return size;
}
} // namespace

std::int64_t history_length(const int receptive_field, const int max_num_frames)
{
  // Receptive field 100 with blocks of 64 keeps 3200, because 3200 covers the 2148 needed; with
  // blocks of 512 it grows to 32768. A negative receptive field starts from 0.
  const std::int64_t initial = std::int64_t{kHistoryBlocks} * std::max(receptive_field, 0);
  const std::int64_t needed = std::int64_t{kHistoryBlocks} * max_num_frames + receptive_field;
  return initial >= needed ? initial : grown_history_length(receptive_field, max_num_frames);
}

Buffer::Buffer(const int num_input_channels, const int num_output_channels, const int receptive_field,
               const double expected_sample_rate)
: DSP(num_input_channels, num_output_channels, expected_sample_rate)
{
  _set_receptive_field(receptive_field);
}

void Buffer::_set_receptive_field(const int receptive_field)
{
  _set_receptive_field(receptive_field, kHistoryBlocks * receptive_field);
}

void Buffer::_set_receptive_field(const int receptive_field, const int input_buffer_size)
{
  _receptive_field = receptive_field;
  _input_buffers.resize(_num_input_channels);
  for (auto& history : _input_buffers)
    history.assign(static_cast<std::size_t>(std::max(input_buffer_size, 0)), 0.0f);
  _output_buffers.resize(_num_output_channels);
  // Starts past one receptive field so that the first block already has a readable history behind
  // it.
  _input_buffer_offset = receptive_field;
}

void Buffer::_reset_input_buffer()
{
  // Only the write position moves back; the stored samples are kept.
  _input_buffer_offset = _receptive_field;
}

void Buffer::_grow_history_(const int num_frames)
{
  const std::int64_t needed = std::int64_t{kHistoryBlocks} * num_frames + _receptive_field;
  for (auto& history : _input_buffers)
    if (static_cast<std::int64_t>(history.size()) < needed)
      history.assign(static_cast<std::size_t>(grown_history_length(_receptive_field, num_frames)), 0.0f);
}

void Buffer::_reserve_buffers_(const int max_num_frames)
{
  _grow_history_(max_num_frames);
  for (auto& scratch : _output_buffers)
    scratch.reserve(static_cast<std::size_t>(std::max(max_num_frames, 0)));
}

void Buffer::_update_buffers_(double** input, const int num_frames)
{
  _grow_history_(num_frames);

  // For example, with length 3200, receptive field 100 and offset 3150, a block of 64 reaches 3214
  // and triggers a rewind to offset 100.
  if (!_input_buffers.empty()
      && _input_buffer_offset + num_frames > static_cast<std::int64_t>(_input_buffers[0].size()))
    _rewind_buffers_();

  for (std::size_t c = 0; c < _input_buffers.size(); ++c)
  {
    float* destination = _input_buffers[c].data() + _input_buffer_offset;
    for (int t = 0; t < num_frames; ++t)
      destination[t] = static_cast<float>(input[c][t]);
  }

  // Each scratch output is resized to the block and zeroed.
  for (auto& scratch : _output_buffers)
    scratch.assign(static_cast<std::size_t>(num_frames), 0.0f);
}

void Buffer::_rewind_buffers_()
{
  if (!_input_buffers.empty() && _receptive_field > 0)
  {
    for (auto& history : _input_buffers)
    {
      // Copies the receptive field that precedes the current offset, so a block written at the
      // front still sees its history.
      const auto source = history.begin() + (_input_buffer_offset - _receptive_field);
      std::copy(source, source + _receptive_field, history.begin());
    }
  }
  _input_buffer_offset = _receptive_field;
}

void Buffer::_advance_input_buffer_(const int num_frames)
{
  // Nothing is checked here; the next _update_buffers_ rewinds if this went past the end.
  _input_buffer_offset += num_frames;
}

} // namespace nam
