/*
 * Builds and runs one ConvNet block. set_weights_ reads the convolution's weights and then, only
 * when batch norm is on, the batch norm's weights from the same iterator, so the order of these
 * reads fixes the file layout. SetMaxBufferSize must run before Process. Process convolves, copies
 * the result into _output, then normalises and activates the first num_frames columns in place.
 */
#include "convnet_block.h"

namespace nam::convnet
{
namespace
{
constexpr int kKernelSize = 2;
}

void ConvNetBlock::set_weights_(const int in_channels, const int out_channels, const int dilation,
                                const bool with_batchnorm, const activations::ActivationConfig& activation_config,
                                const int groups, weights_it& weights)
{
  _batchnorm = with_batchnorm;
  // The batch norm's shift takes the place of the convolution's bias.
  conv.set_size_and_weights_(in_channels, out_channels, kKernelSize, dilation, !_batchnorm, groups, weights);
  if (_batchnorm)
    batchnorm = BatchNorm(out_channels, weights);
  activation = activations::Activation::get_activation(activation_config);
}

void ConvNetBlock::SetMaxBufferSize(const int max_buffer_size)
{
  conv.SetMaxBufferSize(max_buffer_size);
  _output.setZero(get_out_channels(), max_buffer_size);
}

void ConvNetBlock::Process(const ConstBlockRef& input, const int num_frames)
{
  conv.Process(input, num_frames);
  // The copy lets batch norm and activation work on the block's own buffer and leaves the
  // convolution's output untouched.
  _output.leftCols(num_frames) = conv.GetOutput().leftCols(num_frames);
  if (_batchnorm)
    batchnorm.process_(_output, 0, num_frames);
  activation->apply(_output.leftCols(num_frames));
}

} // namespace nam::convnet
