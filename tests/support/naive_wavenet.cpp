/*
 * Reference WaveNet computed in double precision straight from a layout and a flat weight vector.
 * naive_wavenet first reads every weight through Reader in a fixed order, each array's layers then
 * its head rechannel, then the optional head convolutions, then one head scale, and throws if
 * weights run out or are left over. It then runs the optional conditioning network recursively to
 * get the condition, passes the signal through each layer array while summing each layer's head
 * output, rechannels that sum after each array, scales it and applies the head. Convolutions are
 * causal, treating samples before time zero as zero.
 */
#include "support/naive_wavenet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace hollowgrit::test
{
namespace
{
// Reads weights in the documented order.
class Reader
{
public:
  // Keeps a reference, so the weight vector must outlive the reader.
  explicit Reader(const std::vector<float>& weights)
  : _weights(weights)
  {
  }
  double next()
  {
    // A layout that needs more weights than were supplied fails here instead of reading past the
    // end.
    if (_position >= _weights.size())
      throw std::logic_error("naive WaveNet: ran out of weights");
    return _weights[_position++];
  }
  std::size_t position() const { return _position; }

private:
  const std::vector<float>& _weights;
  std::size_t _position = 0;
};

// taps[k][o][i]; tap k sees the input delayed by (K - 1 - k) * dilation.
struct Conv
{
  std::vector<std::vector<std::vector<double>>> taps;
  std::vector<double> bias;
  int dilation = 1;
};

// Weights are read group by group, then output, then input, with the tap index innermost, and the
// bias after all taps; entries linking different groups stay zero. With in 4, out 2 and groups 2,
// output 1 reads only inputs 2 and 3, so taps[k][1][0] stays 0.
Conv read_conv(Reader& r, const int in, const int out, const int kernel_size, const bool bias, const int dilation,
               const int groups)
{
  Conv c;
  c.dilation = dilation;
  c.taps.assign(kernel_size, std::vector<std::vector<double>>(out, std::vector<double>(in, 0.0)));
  const int out_per_group = out / groups;
  const int in_per_group = in / groups;
  for (int g = 0; g < groups; ++g)
    for (int o = 0; o < out_per_group; ++o)
      for (int i = 0; i < in_per_group; ++i)
        for (int k = 0; k < kernel_size; ++k)
          c.taps[k][g * out_per_group + o][g * in_per_group + i] = r.next();
  if (bias)
    for (int o = 0; o < out; ++o)
      c.bias.push_back(r.next());
  return c;
}

// Output and input widths come from the taps. With kernel 3 and dilation 2, taps 0, 1 and 2 read
// times t-4, t-2 and t; a source before time zero is skipped, which acts as zero history.
Signal apply_conv(const Conv& c, const Signal& x)
{
  const int kernel_size = static_cast<int>(c.taps.size());
  const std::size_t out = c.taps[0].size();
  const std::size_t in = c.taps[0][0].size();
  const long length = static_cast<long>(x[0].size());
  Signal y(out, std::vector<double>(length, 0.0));
  for (std::size_t o = 0; o < out; ++o)
    for (long t = 0; t < length; ++t)
    {
      double sum = c.bias.empty() ? 0.0 : c.bias[o];
      for (int k = 0; k < kernel_size; ++k)
      {
        const long source = t - long{kernel_size - 1 - k} * c.dilation;
        if (source < 0)
          continue;
        for (std::size_t i = 0; i < in; ++i)
          sum += c.taps[k][o][i] * x[i][source];
      }
      y[o][t] = sum;
    }
  return y;
}

// An unknown name throws, so a layout using an activation without a reference fails loudly.
double activate(const std::string& name, const double x)
{
  if (name == "Tanh")
    return std::tanh(x);
  if (name == "Sigmoid")
    return 1.0 / (1.0 + std::exp(-x));
  if (name == "SiLU")
    return x / (1.0 + std::exp(-x));
  if (name == "ReLU")
    return std::max(x, 0.0);
  if (name == "LeakyReLU")
    return x > 0 ? x : 0.01 * x;
  if (name == "Hardtanh")
    return std::clamp(x, -1.0, 1.0);
  if (name == "Softsign")
    return x / (1.0 + std::fabs(x));
  if (name == "Hardswish")
    return x * std::clamp(x + 3.0, 0.0, 6.0) / 6.0;
  throw std::logic_error("naive WaveNet: no reference for activation " + name);
}

Signal activate(const std::string& name, Signal x)
{
  for (auto& channel : x)
    for (auto& v : channel)
      v = activate(name, v);
  return x;
}

// Copies count rows starting at row first.
Signal rows(const Signal& x, const std::size_t first, const std::size_t count)
{
  return Signal(x.begin() + static_cast<long>(first), x.begin() + static_cast<long>(first + count));
}

// The result takes a's shape; b must have at least as many rows and samples.
Signal add(Signal a, const Signal& b)
{
  for (std::size_t c = 0; c < a.size(); ++c)
    for (std::size_t t = 0; t < a[c].size(); ++t)
      a[c][t] += b[c][t];
  return a;
}

struct Film
{
  bool present = false;
  bool shift = false;
  Conv conv;
};

// An inactive slot reads no weights; an active one is a biased 1x1 convolution from the condition
// to width outputs, or 2 * width when it also shifts.
Film read_film(Reader& r, const FiLMLayout& f, const int condition_size, const int width)
{
  Film film;
  if (!f.active)
    return film;
  film.present = true;
  film.shift = f.shift;
  film.conv = read_conv(r, condition_size, f.shift ? 2 * width : width, 1, true, 1, f.groups);
  return film;
}

// x * scale(condition) [+ shift(condition)]
Signal modulate(const Film& film, Signal x, const Signal& condition)
{
  if (!film.present)
    return x;
  const Signal p = apply_conv(film.conv, condition);
  const std::size_t width = x.size();
  for (std::size_t c = 0; c < width; ++c)
    for (std::size_t t = 0; t < x[c].size(); ++t)
      x[c][t] = x[c][t] * p[c][t] + (film.shift ? p[width + c][t] : 0.0);
  return x;
}

struct NaiveLayer
{
  Conv conv;
  Conv input_mixin;
  bool has_layer1x1 = false;
  Conv layer1x1;
  bool has_head1x1 = false;
  Conv head1x1;
  std::array<Film, kFiLMSlots> films;
};

struct NaiveArray
{
  Conv rechannel;
  std::vector<NaiveLayer> layers;
  Conv head_rechannel;
};

NaiveArray read_array(Reader& r, const LayerArrayLayout& a)
{
  NaiveArray array;
  array.rechannel = read_conv(r, a.input_size, a.channels, 1, false, 1, 1);
  for (std::size_t i = 0; i < a.dilations.size(); ++i)
  {
    NaiveLayer layer;
    layer.conv = read_conv(r, a.channels, a.bg(), a.kernel_sizes[i], true, a.dilations[i], a.groups_input);
    layer.input_mixin = read_conv(r, a.condition_size, a.bg(), 1, false, 1, a.groups_input_mixin);
    if (a.layer1x1_active)
    {
      layer.has_layer1x1 = true;
      layer.layer1x1 = read_conv(r, a.bottleneck, a.channels, 1, true, 1, a.layer1x1_groups);
    }
    if (a.head1x1_active)
    {
      layer.has_head1x1 = true;
      layer.head1x1 = read_conv(r, a.bottleneck, a.head1x1_out_channels, 1, true, 1, a.head1x1_groups);
    }
    // Each slot's width matches the signal that film modulates at that point in run_layer.
    const int widths[kFiLMSlots] = {a.channels, a.bg(),     a.condition_size, a.bg(),
                                    a.bg(),     a.bottleneck, a.channels,     a.head1x1_out_channels};
    for (int slot = 0; slot < kFiLMSlots; ++slot)
    {
      // Post-slots of an absent 1x1 convolution read no weights even if the layout marks their
      // film active.
      if ((slot == kLayer1x1Post && !a.layer1x1_active) || (slot == kHead1x1Post && !a.head1x1_active))
        continue;
      layer.films[slot] = read_film(r, a.films[slot], a.condition_size, widths[slot]);
    }
    array.layers.push_back(std::move(layer));
  }
  array.head_rechannel =
    read_conv(r, a.head_input_width(), a.head_size, a.head_kernel_size, a.head_bias, a.head_dilation, 1);
  return array;
}

// One layer: returns {next-layer output, head contribution}.
std::pair<Signal, Signal> run_layer(const LayerArrayLayout& a, const std::size_t index, const NaiveLayer& layer,
                                    const Signal& x, const Signal& condition)
{
  const auto& f = layer.films;
  Signal conv_out = apply_conv(layer.conv, modulate(f[kConvPre], x, condition));
  conv_out = modulate(f[kConvPost], conv_out, condition);
  Signal mixin_out = apply_conv(layer.input_mixin, modulate(f[kInputMixinPre], condition, condition));
  mixin_out = modulate(f[kInputMixinPost], mixin_out, condition);
  Signal z = modulate(f[kActivationPre], add(conv_out, mixin_out), condition);

  const std::size_t b = static_cast<std::size_t>(a.bottleneck);
  const std::string& primary = a.activation(index);
  Signal activated;
  // When gated, z holds two halves of bottleneck rows: signal then gate. "gated" multiplies
  // primary by gate; any other mode blends, e.g. gate 0.25, primary 0.8, signal 0.4 gives 0.25 *
  // 0.8 + 0.75 * 0.4 = 0.5.
  if (a.gating_mode == "none")
    activated = activate(primary, z);
  else
  {
    const Signal signal = rows(z, 0, b);
    const Signal gate = activate(a.secondary_activation, rows(z, b, b));
    const Signal primary_out = activate(primary, signal);
    activated = signal;
    for (std::size_t c = 0; c < b; ++c)
      for (std::size_t t = 0; t < signal[c].size(); ++t)
        activated[c][t] = a.gating_mode == "gated"
                            ? primary_out[c][t] * gate[c][t]
                            : gate[c][t] * primary_out[c][t] + (1.0 - gate[c][t]) * signal[c][t];
  }
  activated = modulate(f[kActivationPost], activated, condition);

  // The head contribution is the activated output, passed through head1x1 when that convolution
  // exists.
  Signal head = activated;
  if (layer.has_head1x1)
    head = modulate(f[kHead1x1Post], apply_conv(layer.head1x1, activated), condition);

  // Residual connection: the layer input plus its 1x1-mixed or raw activation, so that term must
  // have channels rows.
  Signal next;
  if (layer.has_layer1x1)
    next = add(x, modulate(f[kLayer1x1Post], apply_conv(layer.layer1x1, activated), condition));
  else
    next = add(x, activated);
  return {next, head};
}
} // namespace

Signal naive_wavenet(const WaveNetLayout& layout, const std::vector<float>& weights, const Signal& input)
{
  Reader reader(weights);
  std::vector<NaiveArray> arrays;
  for (const auto& a : layout.arrays)
    arrays.push_back(read_array(reader, a));
  std::vector<Conv> head_convs;
  if (layout.head)
  {
    // The head convolutions chain from the last array's head size; only the final one outputs
    // out_channels, e.g. with three kernel sizes, convolutions 0 and 1 output channels and
    // convolution 2 out_channels.
    int width = layout.arrays.back().head_size;
    for (std::size_t i = 0; i < layout.head->kernel_sizes.size(); ++i)
    {
      const int out = i + 1 == layout.head->kernel_sizes.size() ? layout.head->out_channels : layout.head->channels;
      head_convs.push_back(read_conv(reader, width, out, layout.head->kernel_sizes[i], true, 1, 1));
      width = out;
    }
  }
  // The head scale is the last weight; anything after it is reported as left over.
  const double head_scale = reader.next();
  if (reader.position() != weights.size())
    throw std::logic_error("naive WaveNet: " + std::to_string(weights.size() - reader.position())
                           + " weights left over");

  // Without a conditioning layout the input itself is the condition.
  const Signal condition =
    layout.condition ? naive_wavenet(*layout.condition, layout.condition_weights, input) : input;

  Signal layer_input = input;
  const std::size_t length = input[0].size();
  // The accumulator starts at zero with the first array's head input width.
  Signal head_sum(layout.arrays[0].head_input_width(), std::vector<double>(length, 0.0));
  for (std::size_t ai = 0; ai < arrays.size(); ++ai)
  {
    const LayerArrayLayout& a = layout.arrays[ai];
    Signal x = apply_conv(arrays[ai].rechannel, layer_input);
    for (std::size_t li = 0; li < arrays[ai].layers.size(); ++li)
    {
      auto [next, head] = run_layer(a, li, arrays[ai].layers[li], x, condition);
      head_sum = add(head_sum, head);
      x = std::move(next);
    }
    layer_input = x;
    // The rechanneled sum becomes the starting accumulator for the next array.
    head_sum = apply_conv(arrays[ai].head_rechannel, head_sum);
  }

  Signal output = head_sum;
  for (auto& channel : output)
    for (auto& v : channel)
      v *= head_scale;
  for (std::size_t i = 0; i < head_convs.size(); ++i)
    output = apply_conv(head_convs[i], activate(layout.head->activation, output));
  return output;
}

} // namespace hollowgrit::test
