#pragma once

#include "matrix.h"
#include "weights.h"

namespace nam::lstm
{

// One long short-term memory cell with input size n and hidden size H, advanced one
// sample at a time. Weights, in order: _w row-major (4H rows of n + H values), _b (4H),
// the initial hidden state (H), the initial cell state (H).
class LSTMCell
{
public:
  LSTMCell(int input_size, int hidden_size, weights_it& weights);

  // x: the n inputs of this step. Updates the cell state and the hidden state.
  void process_(const Eigen::Ref<const Vector>& x);
  // The current hidden state h (the last H entries of _xh).
  Eigen::VectorBlock<const Vector> get_hidden_state() const { return _xh.tail(get_hidden_size()); }
  int get_hidden_size() const { return static_cast<int>(_c.size()); }
  int get_input_size() const { return static_cast<int>(_xh.size()) - get_hidden_size(); }

private:
  Matrix _w; // 4H x (n + H): columns 0 ... n-1 act on the input, n ... n+H-1 on h
  Vector _b; // 4H
  Vector _xh; // the input (n) followed by h (H)
  Vector _ifgo; // gate pre-activations, H each: input i, forget f, candidate g, output o
  Vector _c; // H, cell state
};

} // namespace nam::lstm
