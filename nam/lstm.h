#pragma once

#include <vector>

#include "dsp.h"
#include "lstm_cell.h"
#include "lstm_kernels.h"
#include "model_cost.h"

namespace nam::lstm
{

// A stack of L LSTM cells run one sample at a time (the first on the I input channels, each
// further one on the hidden state before it) and a linear projection of the last hidden state
// to the output channels. Weights: the cells in order, then _output_weight row-major
// (out_channels x H), then _output_bias. The recurrent state starts at the stored values and
// is not restored by Reset; pre-warming settles it. The cells and the projection run on the
// widest kernels the processor supports, chosen at construction.
class LSTM : public DSP
{
public:
  LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
       const std::vector<float>& weights, double expected_sample_rate);

  void process(double** input, double** output, int num_frames) override;
  // Half a second at the expected rate, at least 1 and at most the largest int.
  int GetPrewarmSamples() override;

private:
  const detail::LSTMKernels* _kernels;
  std::vector<float> _output_weight; // out_channels rows of H, each padded like the hidden state
  std::vector<float> _output_bias; // out_channels
  std::vector<LSTMCell> _layers;
  std::vector<float> _input; // I, the current input sample
  std::vector<float> _output; // out_channels, the current output sample

  void _process_sample();
};

// Throws what the constructor throws for sizes it cannot build (the weight count included), then
// returns what the model will cost, its pre-warm following the sample rate.
ModelCost check_lstm_size(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
                          std::size_t num_weights, double sample_rate);

} // namespace nam::lstm
