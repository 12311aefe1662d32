#include "planar_layer_stack.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

namespace nam::wavenet::detail
{
namespace
{
thread_local bool gFastPathDefault = true;
thread_local KernelChoice gKernelChoice = KernelChoice::Widest;

// Register widths: consecutive samples of one channel in one SIMD register.
struct Sse2
{
  using vec = float __attribute__((vector_size(16)));
  static constexpr int lanes = 4;
};
struct Avx2
{
  using vec = float __attribute__((vector_size(32)));
  static constexpr int lanes = 8;
};
// A scalar "register" for the samples left over after the last full vector.
struct Scalar
{
  using vec = float;
  static constexpr int lanes = 1;
};

// Samples per step of the time-vectorised loops.
constexpr int kStep = 16;

template <typename Isa>
[[gnu::always_inline]] inline typename Isa::vec load(const float* p)
{
  typename Isa::vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename Isa>
[[gnu::always_inline]] inline void store(float* p, const typename Isa::vec v)
{
  std::memcpy(p, &v, sizeof v);
}

// A planar ring per signal: `rows` rows of `capacity` samples; the block being processed
// starts at `write`, with at least `lookback` samples of history before it. History is
// copied back to the start only when a block would not fit (once per ~capacity samples).
struct PlanarRing
{
  // Room for the history, a block, and a run of blocks before the history must be copied
  // back: at least the history's length, so copying costs at most one sample per sample
  // written, and at least 1024 samples, so short histories are not copied at every block.
  static long capacity(const long lookback, const int max_block)
  {
    return lookback + max_block + std::max(lookback, 1024L);
  }

  static void make_room(std::vector<float>& storage, const int rows, const long capacity, const long lookback,
                        long& write, const int n)
  {
    if (write + n <= capacity)
      return;
    for (int r = 0; r < rows; ++r)
    {
      float* row = storage.data() + r * capacity;
      std::copy(row + write - lookback, row + write, row);
    }
    write = lookback;
  }
};

// V registers' worth of samples from t0 of the dilated convolution below.
template <typename Isa, int In, int Out, bool Mix, int V>
[[gnu::always_inline]] inline void conv_step(const float* x, const long capacity, const int kernel_size,
                                             const int dilation, const float* w, const float* bias, const float* mix,
                                             const float* cond, float* y, const int stride, const long t0)
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  vec acc[Out][V];
  for (int o = 0; o < Out; ++o)
    for (int v = 0; v < V; ++v)
    {
      acc[o][v] = vec{} + bias[o];
      if constexpr (Mix)
        acc[o][v] += load<Isa>(cond + t0 + v * L) * mix[o];
    }
  for (int k = 0; k < kernel_size; ++k)
  {
    const float* tap = x + t0 - static_cast<long>(kernel_size - 1 - k) * dilation;
    const float* weights = w + k * Out * In;
    for (int i = 0; i < In; ++i)
      for (int v = 0; v < V; ++v)
      {
        const vec source = load<Isa>(tap + i * capacity + v * L);
        for (int o = 0; o < Out; ++o)
          acc[o][v] += source * weights[o * In + i];
      }
  }
  for (int o = 0; o < Out; ++o)
    for (int v = 0; v < V; ++v)
      store<Isa>(y + o * stride + t0 + v * L, acc[o][v]);
}

// y[o][t] = bias[o] (+ mix[o] * cond[t]) + sum_k sum_i w[k][o][i] * x[i][t - (K - 1 - k) * d]
// x: ring rows `capacity` apart, pointing at the block's first sample; y: rows `stride` apart.
template <typename Isa, int In, int Out, bool Mix>
[[gnu::always_inline]] inline void dilated_conv(const float* x, const long capacity, const int kernel_size,
                                                const int dilation, const float* w, const float* bias,
                                                const float* mix, const float* cond, float* y, const int stride,
                                                const int n)
{
  // At least 8 independent accumulators: a one-row output (the head) would otherwise wait
  // on the latency of each multiply-add in turn.
  constexpr int kVecs = std::max(kStep / Isa::lanes, 8 / Out);
  long t0 = 0;
  for (; t0 + kVecs * Isa::lanes <= n; t0 += kVecs * Isa::lanes)
    conv_step<Isa, In, Out, Mix, kVecs>(x, capacity, kernel_size, dilation, w, bias, mix, cond, y, stride, t0);
  for (; t0 + Isa::lanes <= n; t0 += Isa::lanes)
    conv_step<Isa, In, Out, Mix, 1>(x, capacity, kernel_size, dilation, w, bias, mix, cond, y, stride, t0);
  for (; t0 < n; ++t0)
    conv_step<Scalar, In, Out, Mix, 1>(x, capacity, kernel_size, dilation, w, bias, mix, cond, y, stride, t0);
}

// head += a;  out[c][t] = x[c][t] + bias[c] + sum_i w[c][i] * a[i][t]
template <typename Isa, int C>
[[gnu::always_inline]] inline void residual_mix(const float* x, const long capacity, const float* a, const int stride,
                                                const float* w, const float* bias, float* head,
                                                const long head_stride, float* out, const long out_stride,
                                                const int n)
{
  using vec = typename Isa::vec;
  int t0 = 0;
  for (; t0 + Isa::lanes <= n; t0 += Isa::lanes)
  {
    vec activation[C];
    for (int i = 0; i < C; ++i)
      activation[i] = load<Isa>(a + i * stride + t0);
    for (int c = 0; c < C; ++c)
    {
      vec acc = load<Isa>(x + c * capacity + t0) + bias[c];
      for (int i = 0; i < C; ++i)
        acc += activation[i] * w[c * C + i];
      store<Isa>(out + c * out_stride + t0, acc);
      store<Isa>(head + c * head_stride + t0, load<Isa>(head + c * head_stride + t0) + activation[c]);
    }
  }
  for (int t = t0; t < n; ++t)
    for (int c = 0; c < C; ++c)
    {
      float acc = x[c * capacity + t] + bias[c];
      for (int i = 0; i < C; ++i)
        acc += w[c * C + i] * a[i * stride + t];
      out[c * out_stride + t] = acc;
      head[c * head_stride + t] += a[c * stride + t];
    }
}

// The activations the fused layer kernel applies in registers; any other runs as its own
// pass between the convolution and the residual kernels.
enum class Fused
{
  LeakyReLU,
  ReLU,
};

struct LayerArgs
{
  const float* x; // the layer's input ring, at the block's first sample
  long capacity;
  int kernel_size;
  int dilation;
  const float* conv;      // [k][o][i]
  const float* conv_bias; // [o]
  const float* mixin;     // [o]
  const float* cond;
  const float* mix;      // layer 1x1, [o][i]
  const float* mix_bias; // [o]
  float slope;
  float* head; // head-sum ring rows, at the block's first sample
  long head_stride;
  float* out; // the next layer's input
  long out_stride;
  int n;
};

// One whole layer on V registers' worth of samples from t0, kept in registers from the
// convolution to the outputs: z = conv(x) + mixin * cond + bias, a = activation(z),
// head += a, out = x + layer1x1(a).
template <typename Isa, int C, Fused A, int V>
[[gnu::always_inline]] inline void fused_layer_step(const LayerArgs& a, const long t0)
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  vec acc[C][V];
  for (int v = 0; v < V; ++v)
  {
    const vec cond = load<Isa>(a.cond + t0 + v * L);
    for (int o = 0; o < C; ++o)
      acc[o][v] = cond * a.mixin[o] + a.conv_bias[o];
  }
  for (int k = 0; k < a.kernel_size; ++k)
  {
    const float* tap = a.x + t0 - static_cast<long>(a.kernel_size - 1 - k) * a.dilation;
    const float* w = a.conv + k * C * C;
    for (int i = 0; i < C; ++i)
      for (int v = 0; v < V; ++v)
      {
        const vec source = load<Isa>(tap + i * a.capacity + v * L);
        for (int o = 0; o < C; ++o)
          acc[o][v] += source * w[o * C + i];
      }
  }
  const vec zero{};
  for (int o = 0; o < C; ++o)
    for (int v = 0; v < V; ++v)
    {
      // The same comparisons as the general path's activations, so NaNs and signed zeros agree.
      if constexpr (A == Fused::LeakyReLU)
        acc[o][v] = acc[o][v] > zero ? acc[o][v] : acc[o][v] * a.slope;
      else
        acc[o][v] = acc[o][v] < zero ? zero : acc[o][v];
    }
  for (int o = 0; o < C; ++o)
    for (int v = 0; v < V; ++v)
    {
      float* head = a.head + o * a.head_stride + t0 + v * L;
      store<Isa>(head, load<Isa>(head) + acc[o][v]);
    }
  for (int v = 0; v < V; ++v)
    for (int o = 0; o < C; ++o)
    {
      vec sum = load<Isa>(a.x + o * a.capacity + t0 + v * L) + a.mix_bias[o];
      for (int i = 0; i < C; ++i)
        sum += acc[i][v] * a.mix[o * C + i];
      store<Isa>(a.out + o * a.out_stride + t0 + v * L, sum);
    }
}

template <typename Isa, int C, Fused A>
[[gnu::always_inline]] inline void fused_layer_body(const LayerArgs& args)
{
  // A local copy: the stores through the signal pointers cannot alias it, so its fields
  // stay in registers instead of being reloaded after every store.
  const LayerArgs a = args;
  // About 12 accumulators (C rows of kVecs registers) leave room in the 16 registers for
  // a source and its weights; for 3 channels, 4 registers per row measured faster than 2 or 3.
  constexpr int kVecs = C >= 12 ? 1 : 12 / C;
  long t0 = 0;
  for (; t0 + kVecs * Isa::lanes <= a.n; t0 += kVecs * Isa::lanes)
    fused_layer_step<Isa, C, A, kVecs>(a, t0);
  for (; t0 + Isa::lanes <= a.n; t0 += Isa::lanes)
    fused_layer_step<Isa, C, A, 1>(a, t0);
  for (; t0 < a.n; ++t0)
    fused_layer_step<Scalar, C, A, 1>(a, t0);
}

// dst[t * dst_stride + r] = src[r * src_stride + t]: planar rows to a column-major matrix.
template <int C>
[[gnu::always_inline]] inline void interleave_body(const float* src, const long src_stride, float* dst,
                                                   const long dst_stride, const int n)
{
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < C; ++r)
      dst[t * dst_stride + r] = src[r * src_stride + t];
}

struct KernelArgs
{
  const float* x;
  long capacity;
  int kernel_size;
  int dilation;
  const float* w;
  const float* bias;
  const float* mix;
  const float* cond;
  float* y;
  int stride;
  int n;
};

template <typename Isa, int C>
[[gnu::always_inline]] inline void layer_conv_body(const KernelArgs& a)
{
  dilated_conv<Isa, C, C, true>(a.x, a.capacity, a.kernel_size, a.dilation, a.w, a.bias, a.mix, a.cond, a.y, a.stride,
                           a.n);
}

template <typename Isa, int C>
[[gnu::always_inline]] inline void head_conv_body(const KernelArgs& a)
{
  dilated_conv<Isa, C, 1, false>(a.x, a.capacity, a.kernel_size, a.dilation, a.w, a.bias, nullptr, nullptr, a.y,
                            a.stride, a.n);
}

struct MixArgs
{
  const float* x;
  long capacity;
  const float* a;
  int stride;
  const float* w;
  const float* bias;
  float* head;
  long head_stride;
  float* out;
  long out_stride;
  int n;
};

template <typename Isa, int C>
[[gnu::always_inline]] inline void residual_body(const MixArgs& m)
{
  residual_mix<Isa, C>(m.x, m.capacity, m.a, m.stride, m.w, m.bias, m.head, m.head_stride, m.out, m.out_stride, m.n);
}

template <int C>
void layer_conv_baseline(const KernelArgs& a)
{
  layer_conv_body<Sse2, C>(a);
}
template <int C>
void head_conv_baseline(const KernelArgs& a)
{
  head_conv_body<Sse2, C>(a);
}
template <int C>
void residual_baseline(const MixArgs& m)
{
  residual_body<Sse2, C>(m);
}
template <int C, Fused A>
void fused_layer_baseline(const LayerArgs& a)
{
  fused_layer_body<Sse2, C, A>(a);
}
template <int C>
void interleave_baseline(const float* src, const long src_stride, float* dst, const long dst_stride, const int n)
{
  interleave_body<C>(src, src_stride, dst, dst_stride, n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <int C>
[[gnu::target("avx2,fma")]] void layer_conv_avx2(const KernelArgs& a)
{
  layer_conv_body<Avx2, C>(a);
}
template <int C>
[[gnu::target("avx2,fma")]] void head_conv_avx2(const KernelArgs& a)
{
  head_conv_body<Avx2, C>(a);
}
template <int C>
[[gnu::target("avx2,fma")]] void residual_avx2(const MixArgs& m)
{
  residual_body<Avx2, C>(m);
}
template <int C, Fused A>
[[gnu::target("avx2,fma")]] void fused_layer_avx2(const LayerArgs& a)
{
  fused_layer_body<Avx2, C, A>(a);
}
template <int C>
[[gnu::target("avx2,fma")]] void interleave_avx2(const float* src, const long src_stride, float* dst,
                                                 const long dst_stride, const int n)
{
  interleave_body<C>(src, src_stride, dst, dst_stride, n);
}
bool cpu_has_avx2_fma()
{
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
#endif
} // namespace

// The kernels for one channel count and the processor's instruction set.
struct PlanarKernels
{
  void (*layer_conv)(const KernelArgs&);
  void (*head_conv)(const KernelArgs&);
  void (*residual)(const MixArgs&);
  void (*fused_layer[2])(const LayerArgs&); // by Fused
  void (*interleave)(const float*, long, float*, long, int);
};

namespace
{
template <int C>
const PlanarKernels* kernels_for()
{
  static const PlanarKernels baseline{
    layer_conv_baseline<C>,
    head_conv_baseline<C>,
    residual_baseline<C>,
    {fused_layer_baseline<C, Fused::LeakyReLU>, fused_layer_baseline<C, Fused::ReLU>},
    interleave_baseline<C>};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const PlanarKernels wide{
    layer_conv_avx2<C>,
    head_conv_avx2<C>,
    residual_avx2<C>,
    {fused_layer_avx2<C, Fused::LeakyReLU>, fused_layer_avx2<C, Fused::ReLU>},
    interleave_avx2<C>};
  if (gKernelChoice == KernelChoice::Widest && cpu_has_avx2_fma())
    return &wide;
#endif
  return &baseline;
}

const PlanarKernels* select_kernels(const int channels)
{
  switch (channels)
  {
    case 2: return kernels_for<2>();
    case 3: return kernels_for<3>();
    case 4: return kernels_for<4>();
    case 8: return kernels_for<8>();
    default: throw std::invalid_argument("no planar kernels for this channel count");
  }
}

bool is_supported_activation(const activations::ActivationConfig& config)
{
  // The per-channel slopes of PReLU depend on the element order, which differs here.
  return config.type != activations::ActivationType::PReLU;
}
} // namespace

struct PlanarLayerStack::Layer
{
  int kernel_size;
  int dilation;
  std::vector<float> conv;      // [k][o][i]
  std::vector<float> conv_bias; // [o]
  std::vector<float> mixin;     // [o]
  std::vector<float> mix;       // layer 1x1, [o][i]
  std::vector<float> mix_bias;  // [o]
  std::shared_ptr<activations::Activation> activation;
  const activations::ActivationLeakyReLU* leaky = nullptr; // when fused as LeakyReLU
  int fused = -1; // a Fused, or -1 for a separate activation pass
  std::vector<float> history;   // planar ring of the layer's input
  long capacity = 0;
  long write = 0;
  long lookback = 0;
};

bool PlanarLayerStack::supports(const LayerArrayParams& p)
{
  const int c = p.channels;
  if (c != 2 && c != 3 && c != 4 && c != 8)
    return false;
  if (p.bottleneck != c || p.condition_size != 1 || p.head_size != 1 || p.groups_input != 1
      || p.groups_input_mixin != 1 || !p.layer1x1_params.active || p.layer1x1_params.groups != 1
      || p.head1x1_params.active || p.input_size < 1)
    return false;
  const LayerFiLMs& f = p.films;
  for (const _FiLMParams* film : {&f.conv_pre_film, &f.conv_post_film, &f.input_mixin_pre_film,
                                  &f.input_mixin_post_film, &f.activation_pre_film, &f.activation_post_film,
                                  &f.layer1x1_post_film, &f.head1x1_post_film})
    if (film->active)
      return false;
  for (std::size_t i = 0; i < p.dilations.size(); ++i)
    if (p.gating_modes[i] != GatingMode::NONE || !is_supported_activation(p.activation_configs[i])
        || p.kernel_sizes[i] < 1 || p.dilations[i] < 0)
      return false;
  return p.head_kernel_size >= 1 && p.head_dilation >= 0;
}

PlanarLayerStack::PlanarLayerStack(const LayerArrayParams& p)
: _channels(p.channels)
, _input_size(p.input_size)
, _head_has_bias(p.head_bias)
, _head_kernel_size(p.head_kernel_size)
, _head_dilation(p.head_dilation)
, _kernels(select_kernels(p.channels))
{
  const auto c = static_cast<std::size_t>(_channels);
  _rechannel.resize(c * static_cast<std::size_t>(_input_size));
  _layers.resize(p.dilations.size());
  for (std::size_t i = 0; i < _layers.size(); ++i)
  {
    Layer& layer = _layers[i];
    layer.kernel_size = p.kernel_sizes[i];
    layer.dilation = p.dilations[i];
    layer.lookback = static_cast<long>(layer.kernel_size - 1) * layer.dilation;
    layer.conv.resize(static_cast<std::size_t>(layer.kernel_size) * c * c);
    layer.conv_bias.resize(c);
    layer.mixin.resize(c);
    layer.mix.resize(c * c);
    layer.mix_bias.resize(c);
    layer.activation = activations::Activation::get_activation(p.activation_configs[i]);
    if (!layer.activation)
      throw std::invalid_argument("WaveNet layer: unsupported activation");
    // Exact types only: a subclass (or a table standing in for one) may compute something else.
    const std::type_info& type = typeid(*layer.activation);
    if (type == typeid(activations::ActivationLeakyReLU))
    {
      layer.leaky = static_cast<const activations::ActivationLeakyReLU*>(layer.activation.get());
      layer.fused = static_cast<int>(Fused::LeakyReLU);
    }
    else if (type == typeid(activations::ActivationReLU))
      layer.fused = static_cast<int>(Fused::ReLU);
  }
  _head_weights.resize(static_cast<std::size_t>(_head_kernel_size) * c);
}

PlanarLayerStack::~PlanarLayerStack() = default;

void PlanarLayerStack::set_weights_(weights_it& weights)
{
  const int c = _channels;
  for (int o = 0; o < c; ++o)
    for (int i = 0; i < _input_size; ++i)
      _rechannel[static_cast<std::size_t>(o * _input_size + i)] = *(weights++);
  for (Layer& layer : _layers)
  {
    const int k_size = layer.kernel_size;
    for (int o = 0; o < c; ++o)
      for (int i = 0; i < c; ++i)
        for (int k = 0; k < k_size; ++k)
          layer.conv[static_cast<std::size_t>((k * c + o) * c + i)] = *(weights++);
    for (auto& b : layer.conv_bias)
      b = *(weights++);
    for (auto& m : layer.mixin)
      m = *(weights++);
    for (auto& m : layer.mix)
      m = *(weights++);
    for (auto& b : layer.mix_bias)
      b = *(weights++);
  }
  for (int i = 0; i < c; ++i)
    for (int k = 0; k < _head_kernel_size; ++k)
      _head_weights[static_cast<std::size_t>(k * c + i)] = *(weights++);
  if (_head_has_bias)
    _head_bias = *(weights++);
}

void PlanarLayerStack::SetMaxBufferSize(const int max_buffer_size)
{
  _stride = std::max(1, max_buffer_size);
  const auto rows = static_cast<std::size_t>(_channels);
  for (Layer& layer : _layers)
  {
    layer.capacity = PlanarRing::capacity(layer.lookback, _stride);
    layer.history.assign(rows * static_cast<std::size_t>(layer.capacity), 0.0f);
    layer.write = layer.lookback;
  }
  const long head_lookback = static_cast<long>(_head_kernel_size - 1) * _head_dilation;
  _head_capacity = PlanarRing::capacity(head_lookback, _stride);
  _head_history.assign(rows * static_cast<std::size_t>(_head_capacity), 0.0f);
  _head_write = head_lookback;
  _x.assign(rows * static_cast<std::size_t>(_stride), 0.0f);
  _z.assign(rows * static_cast<std::size_t>(_stride), 0.0f);
}

void PlanarLayerStack::Process(const ConstBlockRef& input, const ConstBlockRef& condition,
                               const ConstBlockRef* head_inputs,
                               Matrix& layer_outputs, Matrix& head_outputs, const int n)
{
  const int c = _channels;
  const float* cond = condition.data();
  // The layers add into the head ring directly, starting from zero or from the preceding
  // array's head outputs.
  const long head_lookback = static_cast<long>(_head_kernel_size - 1) * _head_dilation;
  PlanarRing::make_room(_head_history, c, _head_capacity, head_lookback, _head_write, n);
  float* head = _head_history.data() + _head_write;
  for (int r = 0; r < c; ++r)
  {
    float* row = head + r * _head_capacity;
    if (head_inputs)
      for (int t = 0; t < n; ++t)
        row[t] = (*head_inputs)(r, t);
    else
      std::fill_n(row, n, 0.0f);
  }

  // Rechannel straight into the first layer's history.
  Layer& first = _layers.front();
  PlanarRing::make_room(first.history, c, first.capacity, first.lookback, first.write, n);
  const float* in = input.data();
  const long in_stride = input.outerStride();
  for (int o = 0; o < c; ++o)
  {
    float* row = first.history.data() + o * first.capacity + first.write;
    const float* w = _rechannel.data() + o * _input_size;
    if (_input_size == 1 && in_stride == 1) // a mono input: one contiguous row
      for (int t = 0; t < n; ++t)
        row[t] = w[0] * in[t];
    else
      for (int t = 0; t < n; ++t)
      {
        float sum = 0.0f;
        for (int i = 0; i < _input_size; ++i)
          sum += w[i] * in[t * in_stride + i];
        row[t] = sum;
      }
  }

  for (std::size_t l = 0; l < _layers.size(); ++l)
  {
    Layer& layer = _layers[l];
    const float* x = layer.history.data() + layer.write;

    // The next layer's input goes straight into its history; the last layer's into _x.
    float* out = _x.data();
    long out_stride = _stride;
    if (l + 1 < _layers.size())
    {
      Layer& next = _layers[l + 1];
      PlanarRing::make_room(next.history, c, next.capacity, next.lookback, next.write, n);
      out = next.history.data() + next.write;
      out_stride = next.capacity;
    }

    if (layer.fused >= 0)
    {
      const float slope = layer.leaky ? layer.leaky->negative_slope : 0.0f;
      _kernels->fused_layer[layer.fused]({x, layer.capacity, layer.kernel_size, layer.dilation, layer.conv.data(),
                                          layer.conv_bias.data(), layer.mixin.data(), cond, layer.mix.data(),
                                          layer.mix_bias.data(), slope, head, _head_capacity, out, out_stride, n});
    }
    else
    {
      _kernels->layer_conv({x, layer.capacity, layer.kernel_size, layer.dilation, layer.conv.data(),
                            layer.conv_bias.data(), layer.mixin.data(), cond, _z.data(), _stride, n});
      for (int r = 0; r < c; ++r)
        layer.activation->apply(_z.data() + r * _stride, n);
      _kernels->residual({x, layer.capacity, _z.data(), _stride, layer.mix.data(), layer.mix_bias.data(), head,
                          _head_capacity, out, out_stride, n});
    }
    layer.write += n;
  }

  _kernels->interleave(_x.data(), _stride, layer_outputs.data(), layer_outputs.rows(), n);

  const float bias = _head_has_bias ? _head_bias : 0.0f;
  _kernels->head_conv({head, _head_capacity, _head_kernel_size, _head_dilation, _head_weights.data(), &bias, nullptr,
                       nullptr, head_outputs.data(), 1, n});
  _head_write += n;
}

ScopedFastPathDefault::ScopedFastPathDefault(const bool enabled)
: _previous(gFastPathDefault)
{
  gFastPathDefault = enabled;
}

ScopedFastPathDefault::~ScopedFastPathDefault()
{
  gFastPathDefault = _previous;
}

bool GetFastPathDefault()
{
  return gFastPathDefault;
}

ScopedKernelChoice::ScopedKernelChoice(const KernelChoice choice)
: _previous(gKernelChoice)
{
  gKernelChoice = choice;
}

ScopedKernelChoice::~ScopedKernelChoice()
{
  gKernelChoice = _previous;
}

const char* WidestKernelName()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (cpu_has_avx2_fma())
    return "avx2+fma";
#endif
  return "baseline";
}

} // namespace nam::wavenet::detail
