/*
 * Builds and runs a WaveNet model. The constructor checks that the params and the optional head
 * and condition DSP fit together, builds the layer arrays, checks their shapes, loads the weights
 * and works out the prewarm length. SetMaxBufferSize must run before process. process turns the
 * input into a float condition and optionally passes it through the condition DSP. The first array
 * then gets the raw input as layer input, and each later array continues from its predecessor's
 * layer outputs and head sum. The last head outputs are scaled by the head scale, either before
 * the post-stack head or at the end.
 */
#include "model.h"

#include <stdexcept>
#include <string>

#include "size_limits.h"

namespace nam::wavenet
{
namespace
{
// With a head, the output width is the head's out_channels. Otherwise it is the last array's
// head_size. An empty list yields 1, so the DSP base can be built before the constructor throws on
// it.
int output_channels(const std::vector<LayerArrayParams>& arrays, const bool with_head,
                    const std::optional<HeadParams>& head)
{
  if (with_head && head)
    return head->out_channels;
  return arrays.empty() ? 1 : arrays.back().head_size;
}

std::string str(const long value)
{
  return std::to_string(value);
}
} // namespace

WaveNet::WaveNet(const int in_channels, const std::vector<LayerArrayParams>& layer_array_params,
                 const float head_scale, const bool with_head, std::optional<HeadParams> head_params,
                 std::vector<float> weights, std::unique_ptr<DSP> condition_dsp, const double expected_sample_rate)
: DSP(in_channels, output_channels(layer_array_params, with_head, head_params), expected_sample_rate)
, _in_channels(in_channels)
, _condition_dsp(std::move(condition_dsp))
, _head_scale(head_scale)
{
  if (layer_array_params.empty())
    throw std::runtime_error("WaveNet requires at least one layer array");
  if (_condition_dsp && _condition_dsp->NumInputChannels() != in_channels)
    throw std::runtime_error("input channels of WaveNet (" + str(in_channels)
                             + ") don't match input channels of condition DSP ("
                             + str(_condition_dsp->NumInputChannels()) + "!\n");
  if (with_head && !head_params)
    throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
  check_model_size(in_channels, layer_array_params, with_head ? head_params : std::nullopt);
  if (with_head)
  {
    // The head reads the last array's head outputs, so its input width must equal that array's
    // head_size.
    const int last_head_size = layer_array_params.back().head_size;
    if (head_params->in_channels != last_head_size)
      throw std::runtime_error("WaveNet head in_channels (" + str(head_params->in_channels)
                               + ") must match last layer array head_size (" + str(last_head_size) + ")");
    _head = std::make_unique<detail::Head>(*head_params);
  }
  else if (head_params)
    throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

  _layer_arrays.reserve(layer_array_params.size());
  for (std::size_t i = 0; i < layer_array_params.size(); ++i)
  {
    const LayerArrayParams& params = layer_array_params[i];
    if (_condition_dsp && params.condition_size != _condition_dsp->NumOutputChannels())
      throw std::runtime_error("condition_size of layer " + str(static_cast<long>(i)) + " ("
                               + str(params.condition_size) + ") doesn't match output channels of condition DSP ("
                               + str(_condition_dsp->NumOutputChannels()) + "!\n");
    _layer_arrays.emplace_back(params);
    // Array i continues array i-1's head sum, so its channels must equal the preceding head_size.
    // The check runs after the array is built, so the array's own constructor has already run.
    if (i > 0 && params.channels != layer_array_params[i - 1].head_size)
      throw std::runtime_error("channels of layer " + str(static_cast<long>(i)) + " (" + str(params.channels)
                               + ") doesn't match head_size of preceding layer ("
                               + str(layer_array_params[i - 1].head_size) + "!\n");
  }
  check_structure();
  load_weights(weights);

  // Without a condition DSP the base is 1. For example, a receptive field of 100 then gives 101
  // prewarm samples.
  const long condition_prewarm = _condition_dsp ? _condition_dsp->GetPrewarmSamples() : 1;
  _prewarm_samples = static_cast<int>(condition_prewarm + get_receptive_field());
}

void WaveNet::check_structure() const
{
  // A model whose blocks disagree on their shapes cannot be run: its matrices would not line up.
  const int condition_rows = _condition_dsp ? _condition_dsp->NumOutputChannels() : _in_channels;
  for (std::size_t i = 0; i < _layer_arrays.size(); ++i)
  {
    const detail::LayerArray& array = _layer_arrays[i];
    const std::string where = "WaveNet layer array " + str(static_cast<long>(i)) + ": ";
    // Array 0 reads the in_channels-row input. Each later array reads its predecessor's layer
    // outputs, which have that array's channels rows.
    const int expected_input = i == 0 ? _in_channels : _layer_arrays[i - 1]._get_channels();
    if (array.get_input_size() != expected_input)
      throw std::runtime_error(where + "input_size (" + str(array.get_input_size()) + ") must be "
                               + str(expected_input));
    // Without a condition DSP the condition is the raw input, so every array's condition_size must
    // equal in_channels.
    if (!_condition_dsp && array.get_condition_size() != condition_rows)
      throw std::runtime_error(where + "condition_size (" + str(array.get_condition_size()) + ") must equal in_channels ("
                               + str(condition_rows) + ")");
    if (i > 0 && array.get_head_input_channels() != _layer_arrays[i - 1].get_head_size())
      throw std::runtime_error(where + "head input width (" + str(array.get_head_input_channels())
                               + ") must equal the preceding head_size (" + str(_layer_arrays[i - 1].get_head_size())
                               + ")");
  }
}

bool WaveNet::uses_fast_path() const
{
  for (const auto& array : _layer_arrays)
    if (!array.uses_fast_path())
      return false;
  return true;
}

long WaveNet::get_num_weights() const
{
  // The count starts at 1 for the head scale, which is the last value in the weight vector.
  long count = 1; // head scale
  for (const auto& array : _layer_arrays)
    count += array.get_num_weights();
  if (_head)
    count += _head->get_num_weights();
  return count;
}

long WaveNet::get_receptive_field() const
{
  long field = 0;
  for (const auto& array : _layer_arrays)
    field += array.get_receptive_field();
  if (_head)
    field += _head->receptive_field() - 1;
  return field;
}

void WaveNet::load_weights(const std::vector<float>& weights)
{
  // Counted before loading so a short vector is never read past its end.
  const long expected = get_num_weights();
  const long provided = static_cast<long>(weights.size());
  // Both checks run before any weight is read.
  if (provided < expected)
    throw std::runtime_error("Weight mismatch: provided " + str(provided) + " weights, but the model expects more.");
  if (provided > expected)
    throw std::runtime_error("Weight mismatch: assigned " + str(expected) + " weights, but " + str(provided)
                             + " were provided.");
  // Weights are read in this order: arrays, then the head, then the head scale. This is the same
  // order get_num_weights counts them.
  weights_it it = weights.begin();
  for (auto& array : _layer_arrays)
    array.set_weights_(it);
  if (_head)
    _head->set_weights_(it);
  _head_scale = *(it++);
}

void WaveNet::SetPrewarmOnReset(const bool prewarm_on_reset)
{
  DSP::SetPrewarmOnReset(prewarm_on_reset);
  if (_condition_dsp)
    _condition_dsp->SetPrewarmOnReset(prewarm_on_reset);
}

void WaveNet::SetMaxBufferSize(const int max_buffer_size)
{
  DSP::SetMaxBufferSize(max_buffer_size);
  _condition_input.resize(_get_condition_dim(), max_buffer_size);
  if (_condition_dsp)
  {
    _condition_dsp->SetMaxBufferSize(max_buffer_size);
    _condition_output.resize(_condition_dsp->NumOutputChannels(), max_buffer_size);
    // The condition DSP takes double channel pointers. The pointer tables are rebuilt after
    // assign, because the channel storage may have moved.
    _condition_dsp_input.assign(_condition_dsp->NumInputChannels(), std::vector<double>(max_buffer_size));
    _condition_dsp_output.assign(_condition_dsp->NumOutputChannels(), std::vector<double>(max_buffer_size));
    _condition_dsp_input_ptrs.clear();
    _condition_dsp_output_ptrs.clear();
    for (auto& channel : _condition_dsp_input)
      _condition_dsp_input_ptrs.push_back(channel.data());
    for (auto& channel : _condition_dsp_output)
      _condition_dsp_output_ptrs.push_back(channel.data());
  }
  else
    _condition_output.resize(_get_condition_dim(), max_buffer_size);
  for (auto& array : _layer_arrays)
    array.SetMaxBufferSize(max_buffer_size);
  if (_head)
  {
    _head->SetMaxBufferSize(max_buffer_size);
    _head_input.resize(_head->get_in_channels(), max_buffer_size);
  }
}

void WaveNet::_set_condition_array(double** input, const int num_frames)
{
  // Reads _get_condition_dim channels from the caller's input and narrows each value to float.
  for (int c = 0; c < _get_condition_dim(); ++c)
    for (int t = 0; t < num_frames; ++t)
      _condition_input(c, t) = static_cast<float>(input[c][t]);
}

void WaveNet::_process_condition(const int num_frames)
{
  if (!_condition_dsp)
  {
    // Without a condition DSP the condition is the input itself.
    _condition_output.leftCols(num_frames) = _condition_input.leftCols(num_frames);
    return;
  }
  // The float condition is copied into double buffers because the condition DSP's process takes
  // double**, and its output is converted back the same way.
  for (std::size_t c = 0; c < _condition_dsp_input.size(); ++c)
    for (int t = 0; t < num_frames; ++t)
      _condition_dsp_input[c][t] = _condition_input(static_cast<Eigen::Index>(c), t);
  _condition_dsp->process(_condition_dsp_input_ptrs.data(), _condition_dsp_output_ptrs.data(), num_frames);
  for (std::size_t c = 0; c < _condition_dsp_output.size(); ++c)
    for (int t = 0; t < num_frames; ++t)
      _condition_output(static_cast<Eigen::Index>(c), t) = static_cast<float>(_condition_dsp_output[c][t]);
}

void WaveNet::process(double** input, double** output, const int num_frames)
{
  // A non-positive frame count returns without touching the output.
  if (num_frames <= 0)
    return;
  _set_condition_array(input, num_frames);
  _process_condition(num_frames);
  _layer_arrays.front().Process(_condition_input, _condition_output, num_frames);
  for (std::size_t i = 1; i < _layer_arrays.size(); ++i)
  {
    const detail::LayerArray& previous = _layer_arrays[i - 1];
    _layer_arrays[i].Process(previous.GetLayerOutputs(), _condition_output, previous.GetHeadOutputs(), num_frames);
  }
  const Matrix& head_outputs = _layer_arrays.back().GetHeadOutputs();
  if (_head)
  {
    // With a head, the head scale is applied to the head's input, so the final scale below is 1.
    // Without a head, the scale is applied to the output instead.
    _head_input.leftCols(num_frames) = _head_scale * head_outputs.leftCols(num_frames);
    _head->process(_head_input, num_frames);
  }
  const Matrix& result = _head ? _head->GetOutput() : head_outputs;
  const float scale = _head ? 1.0f : _head_scale;
  // Writes _num_output_channels rows, matching the width given to the DSP base at construction.
  for (int c = 0; c < _num_output_channels; ++c)
    for (int t = 0; t < num_frames; ++t)
      output[c][t] = static_cast<double>(scale * result(c, t));
}

} // namespace nam::wavenet
