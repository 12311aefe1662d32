#include "ring_buffer.h"

namespace nam
{

void RingBuffer::Reset(const int channels, const int max_buffer_size)
{
  _max_buffer_size = max_buffer_size;
  _storage.setZero(channels, 2 * _max_lookback + max_buffer_size);
  _write_pos = _max_lookback;
}

void RingBuffer::Write(const ConstBlockRef& input, const int num_frames)
{
  if (NeedsRewind(num_frames))
    Rewind();
  _storage.middleCols(_write_pos, num_frames) = input.leftCols(num_frames);
}

void RingBuffer::Rewind()
{
  // With num_frames <= B a rewind only happens once _write_pos > 2L, so source and destination never overlap.
  if (_max_lookback > 0)
    _storage.leftCols(_max_lookback) = _storage.middleCols(_write_pos - _max_lookback, _max_lookback);
  _write_pos = _max_lookback;
}

} // namespace nam
