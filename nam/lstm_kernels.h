#pragma once

#include "kernel_choice.h"

namespace nam::lstm::detail
{

// One step of one cell on its packed weights. The hidden units are taken in chunks of
// `lanes` (the kernels' register width); a chunk's weights are stored column after column of
// the cell's input-and-hidden vector (x, then h), each column as four runs of `lanes` values (gates i, f,
// g, o), hidden units past H padded with zeros. Biases: per chunk, the same four runs. The
// rows and biases of the gates i, f and o are stored halved: the logistic is evaluated as
// (fast_tanh(z / 2) + 1) / 2 or 1 / (exp(-2 (z / 2)) + 1), and halving is exact in floats.
struct CellStep
{
  const float* weights;
  const float* bias;
  const float* x; // the n inputs of this step
  int n;
  const float* h; // the previous hidden state
  int hidden; // H
  int chunks; // H rounded up to whole chunks, in chunks
  float* h_next; // receives the new hidden state, padded to whole chunks (must not alias x or h)
  float* c; // the cell state, padded to whole chunks; updated in place
};

// out[o] = bias[o] + sum_k weights[o][k] * h[k], each row of weights padded to `padded` values.
struct Projection
{
  const float* weights;
  const float* bias;
  const float* h;
  int padded; // H rounded up to whole chunks
  int outputs;
  float* out;
};

enum class GateFunction
{
  FastTanh,
  FastSigmoid,
  ExactTanh,
  ExactSigmoid,
};

// The kernels for one instruction set.
struct LSTMKernels
{
  const char* name;
  int lanes;
  void (*step_exact)(const CellStep&); // with the exact tanh and logistic
  void (*step_fast)(const CellStep&); // with the fast ones
  void (*project)(const Projection&);
  // Applies one of the gate functions in place, as the step evaluates it.
  void (*evaluate)(GateFunction function, float* data, long size);
};

// The kernels for cells built on the calling thread: the widest the processor supports
// (AVX-512, then AVX2 with FMA), unless a ScopedKernelChoice asks for at most AVX2 or for the
// portable baseline (SSE2 on x86-64).
const LSTMKernels& SelectKernels();

// Tests and benchmarks build cells on the portable kernels on any machine with a
// ScopedKernelChoice.
using nam::detail::KernelChoice;
using nam::detail::ScopedKernelChoice;

} // namespace nam::lstm::detail
