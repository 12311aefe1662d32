#pragma once

#include <memory>
#include <vector>

#include "buffer.h"
#include "linear_fft_state.h"
#include "matrix.h"
#include "model_cost.h"

namespace nam
{

enum class LinearImplementation
{
  Auto = 0, // FFT above 256 taps, direct otherwise
  Direct = 1,
  FFT = 2,
};

// A finite impulse response: y[t] = bias + sum_k tap_k * x[t - k], k = 0 ... R - 1, with
// the same taps on every channel below min(in, out); further outputs are silent.
// Weights: the R taps in order (tap 0 multiplies the current sample), then the bias if any.
// Long responses run as a partitioned FFT convolution that adds no latency.
class Linear : public Buffer
{
public:
  Linear(int in_channels, int out_channels, int receptive_field, bool bias, const std::vector<float>& weights,
         double expected_sample_rate, LinearImplementation implementation = LinearImplementation::Auto);

  void process(double** input, double** output, int num_frames) override;
  // Also rebuilds the FFT state, so every Reset starts the tail from silence.
  void SetMaxBufferSize(int max_buffer_size) override;

  LinearImplementation GetImplementation() const { return _implementation; }
  bool IsUsingFFT() const { return _active_implementation == kActiveFFT; }
  // Null unless the FFT implementation is active.
  const LinearFFTState* GetFFTState() const { return _fft_state.get(); }

private:
  static constexpr int kActiveDirect = 1;
  static constexpr int kActiveFFT = 2;

  Vector _weight; // R taps reversed, aligned with the history for a dot product
  Vector _head_weight; // first H taps reversed (FFT only)
  float _bias = 0.0f;
  std::vector<float> _kernel; // R taps in file order
  LinearImplementation _implementation;
  int _active_implementation = kActiveDirect;
  std::unique_ptr<LinearFFTState> _fft_state;

  void _configure_implementation();
  void _configure_fft_state();
  void _process_direct(double** input, double** output, int num_frames);
  void _process_fft(double** input, double** output, int num_frames);
  void _run_fft_block(int channel);
  int _num_processed_channels() const;
};

// Throws what the constructor throws for sizes it cannot build (the weight count included), then
// returns what the model will cost. Channel counts below 1 are left to nam::DSP to reject.
ModelCost check_linear_size(int in_channels, int out_channels, int receptive_field, bool bias,
                            std::size_t num_weights, LinearImplementation implementation);

} // namespace nam
