#include "lstm_cell.h"

#include "activations.h"

namespace nam::lstm
{

LSTMCell::LSTMCell(const int input_size, const int hidden_size, weights_it& weights,
                   const detail::LSTMKernels& kernels)
: _kernels(&kernels)
, _input_size(input_size)
, _hidden_size(hidden_size)
, _padded((hidden_size + kernels.lanes - 1) / kernels.lanes * kernels.lanes)
{
  const int lanes = kernels.lanes;
  const long columns = input_size + hidden_size;
  const long chunk_column = 4L * lanes; // one column of one chunk: the runs of gates i, f, g, o
  // Unit k of a gate sits in chunk k / lanes, at lane k % lanes of that gate's run.
  const auto chunk = [lanes](const int k) { return static_cast<long>(k / lanes); };
  const auto in_column = [lanes](const int gate, const int k) { return static_cast<long>(gate * lanes + k % lanes); };
  _w.assign(static_cast<std::size_t>(_padded / lanes * columns * chunk_column), 0.0f);
  for (int gate = 0; gate < 4; ++gate)
    for (int k = 0; k < hidden_size; ++k)
      for (long j = 0; j < columns; ++j)
        _w[static_cast<std::size_t>((chunk(k) * columns + j) * chunk_column + in_column(gate, k))] = *(weights++);
  _b.assign(static_cast<std::size_t>(4 * _padded), 0.0f);
  for (int gate = 0; gate < 4; ++gate)
    for (int k = 0; k < hidden_size; ++k)
      _b[static_cast<std::size_t>(chunk(k) * chunk_column + in_column(gate, k))] = *(weights++);
  _h.assign(static_cast<std::size_t>(2 * _padded), 0.0f);
  for (int k = 0; k < hidden_size; ++k)
    _h[static_cast<std::size_t>(k)] = *(weights++);
  _c.assign(static_cast<std::size_t>(_padded), 0.0f);
  for (int k = 0; k < hidden_size; ++k)
    _c[static_cast<std::size_t>(k)] = *(weights++);
}

void LSTMCell::process_(const float* x)
{
  const int next = 1 - _current;
  // The switch is process-wide and may change between steps.
  _kernels->step({_w.data(), _b.data(), x, _input_size, _hidden_size, _padded / _kernels->lanes,
                  get_hidden_state(), _h.data() + next * _padded, _c.data(),
                  activations::Activation::using_fast_tanh});
  _current = next;
}

} // namespace nam::lstm
