/*
 * Runs the post-stack head: a chain of convolutions, each stage activating its input in place
 * before its convolution. The first convolution takes in_channels, the last gives out_channels,
 * and each one between gives channels. Weights are read stage by stage in order. The receptive
 * field grows by kernel_size - 1 per stage.
 */
#include "head.h"

#include <stdexcept>

namespace nam::wavenet::detail
{

Head::Head(const HeadParams& p)
: _in_channels(p.in_channels)
, _out_channels(p.out_channels)
{
  if (p.kernel_sizes.empty())
    throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
  const std::size_t count = p.kernel_sizes.size();
  _convs.reserve(count);
  int width = p.in_channels;
  for (std::size_t i = 0; i < count; ++i)
  {
    if (p.kernel_sizes[i] < 1)
      throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    // With in_channels 8, channels 16, out_channels 1 and kernel_sizes {3, 1}, the stages are 8 to
    // 16 with kernel 3, then 16 to 1 with kernel 1.
    const int out = i + 1 == count ? p.out_channels : p.channels;
    _convs.emplace_back(width, out, p.kernel_sizes[i], true, 1, 1);
    // Each stage gets its own activation object built from the same config.
    auto activation = activations::Activation::get_activation(p.activation_config);
    if (!activation)
      throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    _activations.push_back(std::move(activation));
    width = out;
  }
}

void Head::set_weights_(weights_it& weights)
{
  for (auto& conv : _convs)
    conv.set_weights_(weights);
}

long Head::get_num_weights() const
{
  long count = 0;
  for (const auto& conv : _convs)
    count += conv.get_num_weights();
  return count;
}

void Head::SetMaxBufferSize(const int max_buffer_size)
{
  for (auto& conv : _convs)
    conv.SetMaxBufferSize(max_buffer_size);
}

long Head::receptive_field() const
{
  // Kernels {3, 1} give 1 + 2 + 0 = 3 samples.
  long field = 1;
  for (const auto& conv : _convs)
    field += conv.get_kernel_size() - 1;
  return field;
}

void Head::process(Matrix& input, const int num_frames)
{
  // Each stage activates its input in place; a convolution's output is the next stage's input.
  Matrix* current = &input;
  for (std::size_t i = 0; i < _convs.size(); ++i)
  {
    // The first stage changes the caller's matrix. The result is left in the last convolution's
    // output.
    _activations[i]->apply(current->leftCols(num_frames));
    _convs[i].Process(*current, num_frames);
    current = &_convs[i].GetOutput();
  }
}

} // namespace nam::wavenet::detail
