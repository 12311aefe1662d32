/*
 * Applies feature-wise modulation. A 1x1 convolution of the condition gives per-channel scale
 * rows, followed by shift rows when shift is on. Process multiplies the input by the scale and
 * adds the shift. SetMaxBufferSize must run first, because it sizes both the convolution and
 * _output.
 */
#include "film.h"

namespace nam
{

FiLM::FiLM(const int condition_dim, const int num_channels, const bool shift, const int groups)
: _cond_to_scale_shift(condition_dim, num_channels * (shift ? 2 : 1), true, groups)
, _do_shift(shift)
{
}

void FiLM::SetMaxBufferSize(const int max_buffer_size)
{
  _cond_to_scale_shift.SetMaxBufferSize(max_buffer_size);
  // Recovers the channel count from the convolution's width, for example 16 rows with shift gives
  // 8 channels.
  _output.resize(_cond_to_scale_shift.get_out_channels() / (_do_shift ? 2 : 1), max_buffer_size);
}

void FiLM::Process(const ConstBlockRef& input, const ConstBlockRef& condition, const int num_frames)
{
  _cond_to_scale_shift.process_(condition, num_frames);
  const Matrix& p = _cond_to_scale_shift.GetOutput();
  const auto rows = _output.rows();
  auto output = _output.leftCols(num_frames);
  output = input.topLeftCorner(rows, num_frames).cwiseProduct(p.topLeftCorner(rows, num_frames));
  if (_do_shift)
    output += p.block(rows, 0, rows, num_frames);
}

void FiLM::Process_(BlockRef inout, const ConstBlockRef& condition, const int num_frames)
{
  Process(inout, condition, num_frames);
  // Process leaves the result in _output, so it is copied back over inout's first num_frames
  // columns.
  inout.leftCols(num_frames) = _output.leftCols(num_frames);
}

} // namespace nam
