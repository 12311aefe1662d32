#pragma once

#include <vector>

#include "aligned_allocator.h"
#include "lstm_kernels.h"
#include "weights.h"

namespace nam::lstm
{

// One long short-term memory cell with input size n and hidden size H, advanced one
// sample at a time. Weights, in order: the gate weights row-major (4H rows of n + H values;
// rows i, f, g, o of H each; columns on the input, then on h), the biases (4H), the initial
// hidden state (H), the initial cell state (H). They are kept packed for the kernels chosen
// at construction (see detail::CellStep), the hidden units padded to whole registers, the
// rows and biases of the logistic gates (i, f, o) halved.
class LSTMCell
{
public:
  LSTMCell(int input_size, int hidden_size, weights_it& weights,
           const detail::LSTMKernels& kernels = detail::SelectKernels());

  // x: the n inputs of this step. Updates the cell state and the hidden state, with the fast
  // or the exact gate functions as the process-wide fast-tanh switch says at this step.
  void process_(const float* x);
  // The current hidden state h: H values, then zeros up to get_padded_size().
  const float* get_hidden_state() const { return current_h(); }
  int get_hidden_size() const { return _hidden_size; }
  int get_input_size() const { return _input_size; }
  int get_padded_size() const { return _padded; }

private:
  const detail::LSTMKernels* _kernels;
  int _input_size;
  int _hidden_size;
  int _chunks; // H in registers of the kernels, rounded up
  int _padded; // H rounded up to whole registers
  // Whole cache lines: the kernels read the packed runs in registers of up to 64 bytes.
  using Packed = std::vector<float, AlignedAllocator<float, 64>>;
  Packed _w; // packed gate weights
  Packed _b; // packed gate biases
  Packed _h; // two hidden states of _padded: the current one, and the next, which a step writes
  Packed _c; // cell state, _padded
  int _current = 0; // which of the two hidden states is current

  const float* current_h() const { return _h.data() + _current * _padded; }
  float* next_h() { return _h.data() + (1 - _current) * _padded; }
};

} // namespace nam::lstm
