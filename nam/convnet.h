#pragma once

#include <vector>

#include "activations.h"
#include "buffer.h"
#include "convnet_block.h"
#include "convnet_head.h"
#include "matrix.h"
#include "model_cost.h"

namespace nam::convnet
{

// A stack of ConvNetBlocks (one per dilation, C channels each, the first fed by the input
// channels) and a pointwise linear head to the output channels. The input history of
// Buffer supplies the current block; each block's convolution keeps its own history.
// Weights: the blocks in order, then the head; the list must be used up exactly.
class ConvNet : public Buffer
{
public:
  ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
          const activations::ActivationConfig& activation, const std::vector<float>& weights,
          double expected_sample_rate, int groups = 1);

  // Blocks longer than the last SetMaxBufferSize run as several shorter ones.
  void process(double** input, double** output, int num_frames) override;
  // 1 + the sum of the dilations: enough to fill every block's history.
  int GetPrewarmSamples() override { return _prewarm_samples; }
  // Sizes every per-block matrix and clears the convolutions' histories.
  void SetMaxBufferSize(int max_buffer_size) override;

protected:
  // Keeps _block_vals shaped like the input history.
  void _update_buffers_(double** input, int num_frames) override;

private:
  std::vector<ConvNetBlock> _blocks;
  std::vector<Matrix> _block_vals; // one matrix: last block's C x history length, the head's input
  Matrix _head_output; // out_channels x max buffer size
  _Head _head;
  int _prewarm_samples = 0;
  Matrix _block_input; // in_channels x max buffer size: the current block taken from the history
  std::vector<double*> _chunk_pointers; // in + out channel pointers for splitting oversized blocks

  void _process_block(double** input, double** output, int num_frames);
  void _fit_block_vals_();
};

// Throws what the constructor throws for a layout it cannot build (a weight list too short for it
// included), then returns what the model will cost.
ModelCost check_convnet_size(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                             bool batchnorm, int groups, std::size_t num_weights);

} // namespace nam::convnet
