#pragma once

namespace nam::lstm::detail
{

// One step of one cell on its packed weights. The hidden units are taken in chunks of
// `lanes` (the kernels' register width); a chunk's weights are stored column after column of
// the cell's input-and-hidden vector, each column as four runs of `lanes` values (gates i, f,
// g, o), hidden units past H padded with zeros. Biases: per chunk, the same four runs.
struct CellStep
{
  const float* weights;
  const float* bias;
  const float* x; // the n inputs of this step
  int n;
  int hidden; // H
  int chunks; // H rounded up to whole chunks, in chunks
  const float* h; // the previous hidden state, padded to whole chunks
  float* h_next; // receives the new hidden state (must not alias h)
  float* c; // the cell state, padded to whole chunks; updated in place
  bool fast; // the fast tanh and sigmoid, or the exact ones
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
  void (*step)(const CellStep&);
  void (*project)(const Projection&);
  // Applies one of the gate functions in place, as the step evaluates it.
  void (*evaluate)(GateFunction function, float* data, long size);
};

// The kernels for cells built on the calling thread: the widest the processor supports
// (AVX2 with FMA), unless a ScopedKernelChoice asks for the portable baseline (SSE2 on x86-64).
const LSTMKernels& SelectKernels();

enum class KernelChoice
{
  Widest,
  Baseline,
};

// Lets tests and benchmarks build cells on the portable kernels on any machine.
class ScopedKernelChoice
{
public:
  explicit ScopedKernelChoice(KernelChoice choice);
  ~ScopedKernelChoice();
  ScopedKernelChoice(const ScopedKernelChoice&) = delete;
  ScopedKernelChoice& operator=(const ScopedKernelChoice&) = delete;

private:
  KernelChoice _previous;
};

} // namespace nam::lstm::detail
