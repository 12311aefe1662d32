#pragma once

#include <cstdint>

#include "matrix.h"

namespace nam
{

// Per-convolution input history. Storage is channels x (2L + B): blocks are
// appended at _write_pos and the last L columns are copied back to the start
// only when the next block would not fit, so history moves once per ~L + B samples.
class RingBuffer
{
public:
  void Reset(int channels, int max_buffer_size);
  // Appends the first num_frames columns of input (rewinding first if needed).
  void Write(const ConstBlockRef& input, int num_frames);
  // The num_frames columns starting lookback samples before the block just written.
  auto Read(const int num_frames, const long lookback) const
  {
    return _storage.middleCols(_write_pos - lookback, num_frames);
  }
  void Advance(int num_frames) { _write_pos += num_frames; }
  bool NeedsRewind(int num_frames) const { return _write_pos + num_frames > _storage.cols(); }
  void Rewind();

  void SetMaxLookback(std::int64_t max_lookback) { _max_lookback = max_lookback; }
  std::int64_t GetMaxLookback() const { return _max_lookback; }

private:
  Matrix _storage;
  std::int64_t _write_pos = 0;
  std::int64_t _max_lookback = 0;
  int _max_buffer_size = 0;
};

} // namespace nam
