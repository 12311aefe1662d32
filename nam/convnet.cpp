#include "convnet.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace nam::convnet
{
namespace
{
// A model file is outside input: this bounds every history the model keeps before anything
// is allocated. It also keeps 1 + the sum of the dilations (the pre-warm length) inside an int.
constexpr double kMaxHistoryFloats = 1 << 26;
// Floats kept per frame of the largest block, which the host chooses: the input and head-input
// histories (32 per row), the current input block, each block's convolution input, convolution
// output and block output, and the head output.
constexpr double kMaxFloatsPerFrame = 1 << 14;

std::string format_count(const double count)
{
  std::ostringstream text;
  text << std::fixed << std::setprecision(0) << count;
  return text.str();
}

constexpr int kPlannedBlock = static_cast<int>(ModelCost::kPlannedBlockFrames);

// Everything the weights are read by is checked first, so a short list is never read past
// its end. Returns the receptive field of the input history: the largest dilation.
int checked_receptive_field(const int in_channels, const int out_channels, const int channels,
                            const std::vector<int>& dilations, const bool batchnorm, const int groups,
                            const std::vector<float>& weights)
{
  check_convnet_size(in_channels, out_channels, channels, dilations, batchnorm, groups, weights.size());
  return *std::max_element(dilations.begin(), dilations.end());
}
} // namespace

ModelCost check_convnet_size(const int in_channels, const int out_channels, const int channels,
                             const std::vector<int>& dilations, const bool batchnorm, const int groups,
                             const std::size_t num_weights)
{
  if (dilations.empty())
    throw std::runtime_error("ConvNet needs at least one dilation");
  if (channels < 1)
    throw std::runtime_error("ConvNet channels must be positive");
  if (groups < 1)
    throw std::runtime_error("ConvNet groups must be positive");
  check_channel_counts(in_channels, out_channels);
  check_group_divisibility(in_channels, channels, groups);
  check_group_divisibility(channels, channels, groups);
  const int largest = *std::max_element(dilations.begin(), dilations.end());
  if (*std::min_element(dilations.begin(), dilations.end()) < 1)
    throw std::runtime_error("ConvNet dilations must be positive");
  // The input and head-input histories (32 largest dilations per row), then each convolution's
  // own (two dilations per input row, the rest of its ring being the block itself).
  double convolution_histories = 0.0;
  for (std::size_t b = 0; b < dilations.size(); ++b)
    convolution_histories += 2.0 * dilations[b] * (b == 0 ? in_channels : channels);
  if (32.0 * largest * (in_channels + channels) + convolution_histories > kMaxHistoryFloats)
    throw std::runtime_error("ConvNet dilations too large: the histories would exceed "
                             + format_count(kMaxHistoryFloats) + " floats");

  double floats_per_frame = 32.0 * (in_channels + channels) + in_channels + out_channels;
  for (std::size_t b = 0; b < dilations.size(); ++b)
    floats_per_frame += (b == 0 ? in_channels : channels) + 2.0 * channels;
  if (floats_per_frame > kMaxFloatsPerFrame)
    throw std::runtime_error("ConvNet is too large: its buffers would hold more than "
                             + format_count(kMaxFloatsPerFrame) + " floats per frame");

  // In double, so that absurd sizes cannot overflow.
  const double c = channels;
  double expected = 0.0;
  for (std::size_t b = 0; b < dilations.size(); ++b)
  {
    const double inputs_per_group = (b == 0 ? in_channels : channels) / static_cast<double>(groups);
    expected += 2.0 * c * inputs_per_group + (batchnorm ? 4.0 * c + 1.0 : c);
  }
  expected += out_channels * (c + 1.0);
  if (static_cast<double>(num_weights) < expected)
    throw std::runtime_error("ConvNet weights: expected " + format_count(expected) + " values, got "
                             + std::to_string(num_weights));

  // Grouped convolutions keep (and multiply) full block-diagonal matrices, depthwise ones a vector
  // per tap; then per block a bias or batch norm and the activation; the head last.
  double stored_weights = out_channels * (c + 1.0);
  double prewarm = 1.0;
  for (std::size_t b = 0; b < dilations.size(); ++b)
  {
    const int block_inputs = b == 0 ? in_channels : channels;
    const bool depthwise = block_inputs == channels && groups == channels;
    stored_weights += 2.0 * c * (depthwise ? 1 : block_inputs) + 4.0 * c;
    prewarm += dilations[b];
  }
  const double work = stored_weights + (8.0 * c + ModelCost::kWorkPerStep) * static_cast<double>(dilations.size());
  const double histories = static_cast<double>(history_length(largest, kPlannedBlock)) * (in_channels + channels);
  const double memory =
    4.0 * (stored_weights + histories + convolution_histories + floats_per_frame * kPlannedBlock);
  return ModelCost::single(memory, work, prewarm);
}

ConvNet::ConvNet(const int in_channels, const int out_channels, const int channels,
                 const std::vector<int>& dilations, const bool batchnorm,
                 const activations::ActivationConfig& activation, const std::vector<float>& weights,
                 const double expected_sample_rate, const int groups)
: Buffer(in_channels, out_channels,
         checked_receptive_field(in_channels, out_channels, channels, dilations, batchnorm, groups, weights),
         expected_sample_rate)
{
  weights_it it = weights.begin();
  _blocks.resize(dilations.size());
  for (std::size_t b = 0; b < dilations.size(); ++b)
    _blocks[b].set_weights_(b == 0 ? in_channels : channels, channels, dilations[b], batchnorm, activation, groups,
                            it);
  // Zeroed in place: the matrix is as long as the input history, up to a few hundred megabytes.
  _block_vals.resize(1);
  _block_vals[0].setZero(channels, static_cast<Eigen::Index>(_input_buffers[0].size()));
  _head = _Head(channels, out_channels, it);
  if (it != weights.end())
    throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");

  _prewarm_samples = 1;
  for (const int dilation : dilations)
    _prewarm_samples += dilation;
  _chunk_pointers.resize(static_cast<std::size_t>(in_channels + out_channels));
}

void ConvNet::SetMaxBufferSize(const int max_buffer_size)
{
  Buffer::SetMaxBufferSize(max_buffer_size);
  const int frames = std::max(max_buffer_size, 0);
  _reserve_buffers_(frames);
  _fit_block_vals_();
  for (auto& block : _blocks)
    block.SetMaxBufferSize(frames);
  _block_input.setZero(_num_input_channels, frames);
  _head_output.setZero(_num_output_channels, frames);
}

void ConvNet::_fit_block_vals_()
{
  const Eigen::Index rows = _blocks.back().get_out_channels();
  const auto columns = static_cast<Eigen::Index>(_input_buffers[0].size());
  Matrix& values = _block_vals[0];
  if (values.rows() != rows || values.cols() != columns)
    values.setZero(rows, columns);
}

void ConvNet::_update_buffers_(double** input, const int num_frames)
{
  Buffer::_update_buffers_(input, num_frames);
  _fit_block_vals_();
}

void ConvNet::process(double** input, double** output, const int num_frames)
{
  if (num_frames <= 0)
    return;
  if (_max_buffer_size <= 0)
    SetMaxBufferSize(num_frames); // never reset: nothing is real-time yet
  if (num_frames <= _max_buffer_size)
  {
    _process_block(input, output, num_frames);
    return;
  }
  double** chunk_input = _chunk_pointers.data();
  double** chunk_output = chunk_input + _num_input_channels;
  for (int start = 0; start < num_frames; start += _max_buffer_size)
  {
    for (int c = 0; c < _num_input_channels; ++c)
      chunk_input[c] = input[c] + start;
    for (int c = 0; c < _num_output_channels; ++c)
      chunk_output[c] = output[c] + start;
    _process_block(chunk_input, chunk_output, std::min(_max_buffer_size, num_frames - start));
  }
}

void ConvNet::_process_block(double** input, double** output, const int num_frames)
{
  _update_buffers_(input, num_frames);
  for (int c = 0; c < _num_input_channels; ++c)
    _block_input.row(c).head(num_frames) =
      Eigen::Map<const Eigen::RowVectorXf>(_input_buffers[static_cast<std::size_t>(c)].data() + _input_buffer_offset,
                                           num_frames);

  _blocks.front().Process(_block_input, num_frames);
  for (std::size_t b = 1; b < _blocks.size(); ++b)
    _blocks[b].Process(_blocks[b - 1].GetOutput(num_frames), num_frames);

  _block_vals[0].middleCols(_input_buffer_offset, num_frames) = _blocks.back().GetOutput(num_frames);
  _head.process_(_block_vals[0], _head_output, _input_buffer_offset, _input_buffer_offset + num_frames);
  for (int c = 0; c < _num_output_channels; ++c)
    for (int j = 0; j < num_frames; ++j)
      output[c][j] = static_cast<double>(_head_output(c, j));
  _advance_input_buffer_(num_frames);
}

} // namespace nam::convnet
