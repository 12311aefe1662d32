#include "lstm_cell.h"


#include "activations.h"

namespace nam::lstm
{

LSTMCell::LSTMCell(const int input_size, const int hidden_size, weights_it& weights,
                   const detail::LSTMKernels& kernels)
: _kernels(&kernels)
, _input_size(input_size)
, _hidden_size(hidden_size)
, _chunks((hidden_size + kernels.lanes - 1) / kernels.lanes)
, _padded(_chunks * kernels.lanes)
{
  const int lanes = kernels.lanes;
  const long columns = input_size + hidden_size;
  const long chunk_column = 4L * lanes; // one column of one chunk: the runs of gates i, f, g, o
  // Unit k of a gate sits in chunk k / lanes, at lane k % lanes of that gate's run.
  const auto chunk = [lanes](const int k) { return static_cast<long>(k / lanes); };
  const auto in_column = [lanes](const int gate, const int k) { return static_cast<long>(gate * lanes + k % lanes); };
  // The logistic gates are evaluated from half their pre-activation (exact: halving commutes
  // with rounding).
  const auto scale = [](const int gate) { return gate == 2 ? 1.0f : 0.5f; };
  _w.assign(static_cast<std::size_t>(_chunks * columns * chunk_column), 0.0f);
  for (int gate = 0; gate < 4; ++gate)
    for (int k = 0; k < hidden_size; ++k)
      for (long j = 0; j < columns; ++j)
        _w[static_cast<std::size_t>((chunk(k) * columns + j) * chunk_column + in_column(gate, k))] =
          scale(gate) * *(weights++);
  _b.assign(static_cast<std::size_t>(4 * _padded), 0.0f);
  for (int gate = 0; gate < 4; ++gate)
    for (int k = 0; k < hidden_size; ++k)
      _b[static_cast<std::size_t>(chunk(k) * chunk_column + in_column(gate, k))] = scale(gate) * *(weights++);
  _h.assign(static_cast<std::size_t>(2 * _padded), 0.0f);
  for (int k = 0; k < hidden_size; ++k)
    _h[static_cast<std::size_t>(k)] = *(weights++);
  _c.assign(static_cast<std::size_t>(_padded), 0.0f);
  for (int k = 0; k < hidden_size; ++k)
    _c[static_cast<std::size_t>(k)] = *(weights++);
}

void LSTMCell::process_(const float* x)
{
  const detail::CellStep step{_w.data(), _b.data(), x, _input_size, current_h(), _hidden_size, _chunks, next_h(),
                              _c.data()};
  // The switch is process-wide and may change between steps.
  if (activations::Activation::using_fast_tanh)
    _kernels->step_fast(step);
  else
    _kernels->step_exact(step);
  _current = 1 - _current;
}

} // namespace nam::lstm
