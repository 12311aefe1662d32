#include "planar_layer_stack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "../kernel_choice.h"
#include "../vector_activations.h"
#include "../vector_memory.h"

namespace nam::wavenet::detail
{
namespace
{
namespace vector_activations = nam::detail::vector_activations;
using nam::detail::load;
using nam::detail::store;

thread_local bool gFastPathDefault = true;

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

// How a kernel producing `outputs` rows covers them: groups of `group` rows (the last one
// `tail` rows when the count does not divide), each over `vecs` registers of samples. About
// 12 accumulators (group x vecs) hide the multiply-add latency and leave registers for the
// sources and weights; per input row and tap, `vecs` source loads and `group` weight
// broadcasts feed group x vecs multiply-adds, so squarer groups need fewer loads.
struct Plan
{
  int group;
  int vecs;
  int tail;
};

constexpr int kMaxChannels = 16;

constexpr Plan plan_for(const int outputs)
{
  if (outputs <= 5)
    return {outputs, 12 / outputs, 0};
  if (outputs % 4 == 0)
    return {4, 3, 0};
  if (outputs % 3 == 0)
    return {3, 4, 0};
  if (outputs % 5 == 0)
    return {5, 2, 0};
  return {4, 3, outputs % 4};
}

// A tile holds every channel of one step of samples; the plans keep it within 64 registers.
constexpr int kMaxTileVecs = 64;
constexpr int kMaxTileFloats = kMaxTileVecs * Avx2::lanes;

constexpr bool plans_fit_the_tile()
{
  for (int c = 1; c <= kMaxChannels; ++c)
    if (c * plan_for(c).vecs > kMaxTileVecs)
      return false;
  return true;
}
static_assert(plans_fit_the_tile());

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

// acc[o][v] += sum_k sum_i w[(k * in + i) * w_stride + o] * src[i * src_stride + v * lanes - (K - 1 - k) * d]
// src points at the first sample of the step in row 0; w at the group's first output.
template <typename Isa, int Group, int V>
[[gnu::always_inline]] inline void accumulate(typename Isa::vec (&acc)[Group][V], const float* src,
                                              const long src_stride, const int in, const int kernel_size,
                                              const int dilation, const float* w, const int w_stride)
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  for (int k = 0; k < kernel_size; ++k)
  {
    const float* tap = src - static_cast<long>(kernel_size - 1 - k) * dilation;
    const float* weights = w + static_cast<long>(k) * in * w_stride;
    for (int i = 0; i < in; ++i)
    {
      vec source[V];
      for (int v = 0; v < V; ++v)
        source[v] = load<Isa>(tap + i * src_stride + v * L);
      for (int o = 0; o < Group; ++o)
      {
        const float weight = weights[i * w_stride + o];
        for (int v = 0; v < V; ++v)
          acc[o][v] += source[v] * weight;
      }
    }
  }
}

// A convolution without activation (the rechannel and the head rechannel):
// y[o][t] = bias[o] + sum_k sum_i w[k][i][o] * x[i][t - (K - 1 - k) * d]
struct ConvArgs
{
  const float* x; // rows x_stride apart, at the block's first sample
  long x_stride;
  int in;
  int out;
  int kernel_size;
  int dilation;
  const float* w;    // [k][i][o]
  const float* bias; // [o]
  float* y;          // rows y_stride apart
  long y_stride;
  int n;
};

template <typename Isa, int Group, int V>
[[gnu::always_inline]] inline void conv_group(const ConvArgs& a, const long t0, const int o0)
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  vec acc[Group][V];
  for (int o = 0; o < Group; ++o)
    for (int v = 0; v < V; ++v)
      acc[o][v] = vec{} + a.bias[o0 + o];
  accumulate<Isa, Group, V>(acc, a.x + t0, a.x_stride, a.in, a.kernel_size, a.dilation, a.w + o0, a.out);
  for (int o = 0; o < Group; ++o)
    for (int v = 0; v < V; ++v)
      store<Isa>(a.y + (o0 + o) * a.y_stride + t0 + v * L, acc[o][v]);
}

template <typename Isa, Plan P, int V>
[[gnu::always_inline]] inline void conv_step(const ConvArgs& a, const long t0)
{
  const int full = a.out - P.tail;
  for (int o0 = 0; o0 < full; o0 += P.group)
    conv_group<Isa, P.group, V>(a, t0, o0);
  if constexpr (P.tail > 0)
    conv_group<Isa, P.tail, V>(a, t0, full);
}

template <typename Isa, Plan P>
[[gnu::always_inline]] inline void conv_body(const ConvArgs& args)
{
  // A local copy: the stores through the signal pointers cannot alias it, so its fields
  // stay in registers instead of being reloaded after every store.
  const ConvArgs a = args;
  long t0 = 0;
  for (; t0 + P.vecs * Isa::lanes <= a.n; t0 += P.vecs * Isa::lanes)
    conv_step<Isa, P, P.vecs>(a, t0);
  for (; t0 + Isa::lanes <= a.n; t0 += Isa::lanes)
    conv_step<Isa, P, 1>(a, t0);
  for (; t0 < a.n; ++t0)
    conv_step<Scalar, P, 1>(a, t0);
}

// The activations applied inside the layer kernel, each as its vector form; any other
// runs through its own (virtual) apply on the tile.
enum class Kind
{
  Tanh,
  FastTanh,
  LeakyReLU,
  ReLU,
  Hardtanh,
  LeakyHardtanh,
  Softsign,
  Sigmoid,
  SiLU,
  Hardswish,
  Other,
};

struct ActivationPlan
{
  Kind kind = Kind::Other;
  float slope = 0.0f;
  vector_activations::LeakyHardtanh leaky_hardtanh{};
  activations::Activation* reference = nullptr; // the layer's own activation object
};

ActivationPlan plan_activation(activations::Activation& activation)
{
  // Exact types only: a subclass (or a table standing in for one) may compute something else.
  const std::type_info& type = typeid(activation);
  ActivationPlan plan;
  plan.reference = &activation;
  if (type == typeid(activations::ActivationTanh))
    plan.kind = Kind::Tanh;
  else if (type == typeid(activations::ActivationFastTanh))
    plan.kind = Kind::FastTanh;
  else if (type == typeid(activations::ActivationLeakyReLU))
  {
    plan.kind = Kind::LeakyReLU;
    plan.slope = static_cast<const activations::ActivationLeakyReLU&>(activation).negative_slope;
  }
  else if (type == typeid(activations::ActivationReLU))
    plan.kind = Kind::ReLU;
  else if (type == typeid(activations::ActivationHardTanh))
    plan.kind = Kind::Hardtanh;
  else if (type == typeid(activations::ActivationLeakyHardTanh))
  {
    const auto& a = static_cast<const activations::ActivationLeakyHardTanh&>(activation);
    plan.kind = Kind::LeakyHardtanh;
    plan.leaky_hardtanh = {a.min_val, a.max_val, a.min_slope, a.max_slope};
  }
  else if (type == typeid(activations::ActivationSoftsign))
    plan.kind = Kind::Softsign;
  else if (type == typeid(activations::ActivationSigmoid))
    plan.kind = Kind::Sigmoid;
  else if (type == typeid(activations::ActivationSwish))
    plan.kind = Kind::SiLU;
  else if (type == typeid(activations::ActivationHardSwish))
    plan.kind = Kind::Hardswish;
  return plan;
}

struct Identity
{
  template <typename V>
  [[gnu::always_inline]] V operator()(const V x) const
  {
    return x;
  }
};

// tile[r][v] = f(tile[r][v]) and head[r] += the result, over `rows` rows of V registers.
template <typename Isa, int V, typename F>
[[gnu::always_inline]] inline void activate_rows(const F f, float* tile, const int rows, float* head,
                                                 const long head_stride)
{
  constexpr int L = Isa::lanes;
  for (int r = 0; r < rows; ++r)
    for (int v = 0; v < V; ++v)
    {
      float* z = tile + (r * V + v) * L;
      const typename Isa::vec a = f(load<Isa>(z));
      store<Isa>(z, a);
      float* h = head + r * head_stride + v * L;
      store<Isa>(h, load<Isa>(h) + a);
    }
}

template <typename Isa, int V>
[[gnu::always_inline]] inline void activate(const ActivationPlan& p, float* tile, const int rows, float* head,
                                            const long head_stride)
{
  namespace va = vector_activations;
  // Single samples take the activation object itself: the exact general-path values.
  if (Isa::lanes == 1 || p.kind == Kind::Other)
  {
    p.reference->apply(tile, static_cast<long>(rows) * V * Isa::lanes);
    activate_rows<Isa, V>(Identity{}, tile, rows, head, head_stride);
    return;
  }
  if constexpr (Isa::lanes > 1)
    switch (p.kind)
    {
      case Kind::Tanh: activate_rows<Isa, V>(va::Tanh{}, tile, rows, head, head_stride); break;
      case Kind::FastTanh: activate_rows<Isa, V>(va::FastTanh{}, tile, rows, head, head_stride); break;
      case Kind::LeakyReLU: activate_rows<Isa, V>(va::LeakyReLU{p.slope}, tile, rows, head, head_stride); break;
      case Kind::ReLU: activate_rows<Isa, V>(va::ReLU{}, tile, rows, head, head_stride); break;
      case Kind::Hardtanh: activate_rows<Isa, V>(va::Hardtanh{}, tile, rows, head, head_stride); break;
      case Kind::LeakyHardtanh: activate_rows<Isa, V>(p.leaky_hardtanh, tile, rows, head, head_stride); break;
      case Kind::Softsign: activate_rows<Isa, V>(va::Softsign{}, tile, rows, head, head_stride); break;
      case Kind::Sigmoid: activate_rows<Isa, V>(va::Sigmoid{}, tile, rows, head, head_stride); break;
      case Kind::SiLU: activate_rows<Isa, V>(va::SiLU{}, tile, rows, head, head_stride); break;
      case Kind::Hardswish: activate_rows<Isa, V>(va::Hardswish{}, tile, rows, head, head_stride); break;
      case Kind::Other: break;
    }
}

// One layer: z = conv(x) + mixin * cond + bias; a = activation(z); head += a;
// out = x + layer1x1(a) + bias.
struct LayerArgs
{
  const float* x; // the layer's input ring, at the block's first sample
  long capacity;
  int channels;
  int kernel_size;
  int dilation;
  const float* conv;      // [k][i][o]
  const float* conv_bias; // [o]
  const float* mixin;     // [o]
  const float* cond;
  const float* mix;      // layer 1x1, [i][o]
  const float* mix_bias; // [o]
  const ActivationPlan* activation;
  float* head; // head-sum ring rows, at the block's first sample
  long head_stride;
  float* out; // the next layer's input
  long out_stride;
  int n;
};

template <typename Isa, int Group, int V>
[[gnu::always_inline]] inline void layer_conv_group(const LayerArgs& a, const long t0, const int o0,
                                                    const typename Isa::vec (&cond)[V], float* tile)
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  vec acc[Group][V];
  for (int o = 0; o < Group; ++o)
    for (int v = 0; v < V; ++v)
      acc[o][v] = cond[v] * a.mixin[o0 + o] + a.conv_bias[o0 + o];
  accumulate<Isa, Group, V>(acc, a.x + t0, a.capacity, a.channels, a.kernel_size, a.dilation, a.conv + o0,
                            a.channels);
  for (int o = 0; o < Group; ++o)
    for (int v = 0; v < V; ++v)
      store<Isa>(tile + ((o0 + o) * V + v) * L, acc[o][v]);
}

template <typename Isa, int Group, int V>
[[gnu::always_inline]] inline void layer_mix_group(const LayerArgs& a, const long t0, const int o0, const float* tile)
{
  using vec = typename Isa::vec;
  constexpr int L = Isa::lanes;
  vec acc[Group][V];
  for (int o = 0; o < Group; ++o)
    for (int v = 0; v < V; ++v)
      acc[o][v] = load<Isa>(a.x + (o0 + o) * a.capacity + t0 + v * L) + a.mix_bias[o0 + o];
  accumulate<Isa, Group, V>(acc, tile, V * L, a.channels, 1, 0, a.mix + o0, a.channels);
  for (int o = 0; o < Group; ++o)
    for (int v = 0; v < V; ++v)
      store<Isa>(a.out + (o0 + o) * a.out_stride + t0 + v * L, acc[o][v]);
}

// One step of samples through the whole layer; the activations stay in an L1 tile between
// the dilated convolution and the layer 1x1.
template <typename Isa, Plan P, int V>
[[gnu::always_inline]] inline void layer_step(const LayerArgs& a, const long t0, float* tile)
{
  using vec = typename Isa::vec;
  vec cond[V];
  for (int v = 0; v < V; ++v)
    cond[v] = load<Isa>(a.cond + t0 + v * Isa::lanes);
  const int full = a.channels - P.tail;
  for (int o0 = 0; o0 < full; o0 += P.group)
    layer_conv_group<Isa, P.group, V>(a, t0, o0, cond, tile);
  if constexpr (P.tail > 0)
    layer_conv_group<Isa, P.tail, V>(a, t0, full, cond, tile);
  activate<Isa, V>(*a.activation, tile, a.channels, a.head + t0, a.head_stride);
  for (int o0 = 0; o0 < full; o0 += P.group)
    layer_mix_group<Isa, P.group, V>(a, t0, o0, tile);
  if constexpr (P.tail > 0)
    layer_mix_group<Isa, P.tail, V>(a, t0, full, tile);
}

template <typename Isa, Plan P>
[[gnu::always_inline]] inline void layer_body(const LayerArgs& args)
{
  const LayerArgs a = args;
  alignas(32) float tile[kMaxTileFloats];
  long t0 = 0;
  for (; t0 + P.vecs * Isa::lanes <= a.n; t0 += P.vecs * Isa::lanes)
    layer_step<Isa, P, P.vecs>(a, t0, tile);
  for (; t0 + Isa::lanes <= a.n; t0 += Isa::lanes)
    layer_step<Isa, P, 1>(a, t0, tile);
  for (; t0 < a.n; ++t0)
    layer_step<Scalar, P, 1>(a, t0, tile);
}

template <Plan P>
void layer_baseline(const LayerArgs& a)
{
  layer_body<Sse2, P>(a);
}
template <Plan P>
void conv_baseline(const ConvArgs& a)
{
  conv_body<Sse2, P>(a);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <Plan P>
[[gnu::target("avx2,fma")]] void layer_avx2(const LayerArgs& a)
{
  layer_body<Avx2, P>(a);
}
template <Plan P>
[[gnu::target("avx2,fma")]] void conv_avx2(const ConvArgs& a)
{
  conv_body<Avx2, P>(a);
}
#endif

// planar rows (src_stride apart) -> column-major (dst_stride apart): dst[t][r] = src[r][t]
void interleave(const float* src, const long src_stride, const int rows, float* dst, const long dst_stride,
                const int n)
{
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < rows; ++r)
      dst[t * dst_stride + r] = src[r * src_stride + t];
}

// column-major block -> planar rows: dst[r][t] = block(r, t)
void deinterleave(const ConstBlockRef& block, float* dst, const long dst_stride, const int n)
{
  const float* src = block.data();
  const long src_stride = block.outerStride();
  const auto rows = static_cast<int>(block.rows());
  for (int t = 0; t < n; ++t)
    for (int r = 0; r < rows; ++r)
      dst[r * dst_stride + t] = src[t * src_stride + r];
}
} // namespace

// The kernels for one count of output rows and the processor's instruction set.
struct PlanarKernels
{
  void (*layer)(const LayerArgs&);
  void (*conv)(const ConvArgs&);
};

namespace
{
template <int... Counts>
constexpr std::array<PlanarKernels, kMaxChannels> baseline_table(std::integer_sequence<int, Counts...>)
{
  return {PlanarKernels{layer_baseline<plan_for(Counts + 1)>, conv_baseline<plan_for(Counts + 1)>}...};
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <int... Counts>
constexpr std::array<PlanarKernels, kMaxChannels> avx2_table(std::integer_sequence<int, Counts...>)
{
  return {PlanarKernels{layer_avx2<plan_for(Counts + 1)>, conv_avx2<plan_for(Counts + 1)>}...};
}
#endif

const PlanarKernels* select_kernels(const int outputs)
{
  if (outputs < 1 || outputs > kMaxChannels)
    throw std::invalid_argument("no planar kernels for this channel count");
  const auto index = static_cast<std::size_t>(outputs - 1);
  static constexpr auto baseline = baseline_table(std::make_integer_sequence<int, kMaxChannels>{});
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static constexpr auto wide = avx2_table(std::make_integer_sequence<int, kMaxChannels>{});
  if (nam::detail::CurrentKernelChoice() != KernelChoice::Baseline && nam::detail::CpuHasAvx2Fma())
    return &wide[index];
#endif
  return &baseline[index];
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
  std::vector<float> conv;      // [k][i][o]
  std::vector<float> conv_bias; // [o]
  std::vector<float> mixin;     // [o]
  std::vector<float> mix;       // layer 1x1, [i][o]
  std::vector<float> mix_bias;  // [o]
  std::shared_ptr<activations::Activation> activation;
  ActivationPlan plan;
  std::vector<float> history; // planar ring of the layer's input
  long capacity = 0;
  long write = 0;
  long lookback = 0;
};

bool PlanarLayerStack::supports(const LayerArrayParams& p)
{
  const auto within = [](const int count) { return count >= 1 && count <= kMaxChannels; };
  if (!within(p.channels) || !within(p.head_size) || p.bottleneck != p.channels || p.condition_size != 1
      || p.groups_input != 1 || p.groups_input_mixin != 1 || !p.layer1x1_params.active
      || p.layer1x1_params.groups != 1 || p.head1x1_params.active || p.input_size < 1)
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
, _head_size(p.head_size)
, _head_has_bias(p.head_bias)
, _head_kernel_size(p.head_kernel_size)
, _head_dilation(p.head_dilation)
, _kernels(select_kernels(p.channels))
, _head_kernels(select_kernels(p.head_size))
{
  const auto c = static_cast<std::size_t>(_channels);
  _rechannel.resize(c * static_cast<std::size_t>(_input_size));
  _no_bias.assign(c, 0.0f);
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
    layer.plan = plan_activation(*layer.activation);
  }
  const auto h = static_cast<std::size_t>(_head_size);
  _head_weights.resize(static_cast<std::size_t>(_head_kernel_size) * c * h);
  _head_bias.assign(h, 0.0f);
}

PlanarLayerStack::~PlanarLayerStack() = default;

// The general blocks' order ([o][i] matrices, taps innermost) into the kernels' ([k][i][o]).
void PlanarLayerStack::set_weights_(weights_it& weights)
{
  const int c = _channels;
  for (int o = 0; o < c; ++o)
    for (int i = 0; i < _input_size; ++i)
      _rechannel[static_cast<std::size_t>(i * c + o)] = *(weights++);
  for (Layer& layer : _layers)
  {
    for (int o = 0; o < c; ++o)
      for (int i = 0; i < c; ++i)
        for (int k = 0; k < layer.kernel_size; ++k)
          layer.conv[static_cast<std::size_t>((k * c + i) * c + o)] = *(weights++);
    for (auto& b : layer.conv_bias)
      b = *(weights++);
    for (auto& m : layer.mixin)
      m = *(weights++);
    for (int o = 0; o < c; ++o)
      for (int i = 0; i < c; ++i)
        layer.mix[static_cast<std::size_t>(i * c + o)] = *(weights++);
    for (auto& b : layer.mix_bias)
      b = *(weights++);
  }
  const int h_size = _head_size;
  for (int h = 0; h < h_size; ++h)
    for (int i = 0; i < c; ++i)
      for (int k = 0; k < _head_kernel_size; ++k)
        _head_weights[static_cast<std::size_t>((k * c + i) * h_size + h)] = *(weights++);
  if (_head_has_bias)
    for (auto& b : _head_bias)
      b = *(weights++);
}

void PlanarLayerStack::SetMaxBufferSize(const int max_buffer_size)
{
  _stride = std::max(1, max_buffer_size);
  const auto stride = static_cast<std::size_t>(_stride);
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
  _x.assign(rows * stride, 0.0f);
  _input.assign(static_cast<std::size_t>(_input_size) * stride, 0.0f);
  _head_out.assign(static_cast<std::size_t>(_head_size) * stride, 0.0f);
}

void PlanarLayerStack::Process(const ConstBlockRef& input, const ConstBlockRef& condition,
                               const ConstBlockRef* head_inputs, Matrix& layer_outputs, Matrix& head_outputs,
                               const int n)
{
  const int c = _channels;
  const float* cond = condition.data();
  // The layers add into the head ring directly, starting from zero or from the preceding
  // array's head outputs.
  const long head_lookback = static_cast<long>(_head_kernel_size - 1) * _head_dilation;
  PlanarRing::make_room(_head_history, c, _head_capacity, head_lookback, _head_write, n);
  float* head = _head_history.data() + _head_write;
  if (head_inputs)
    deinterleave(*head_inputs, head, _head_capacity, n);
  else
    for (int r = 0; r < c; ++r)
      std::fill_n(head + r * _head_capacity, n, 0.0f);

  // Rechannel straight into the first layer's history. A mono input is one contiguous row;
  // a wider one (a preceding array's layer outputs) is made planar first.
  const float* in = input.data();
  if (_input_size > 1)
  {
    deinterleave(input, _input.data(), _stride, n);
    in = _input.data();
  }
  Layer& first = _layers.front();
  PlanarRing::make_room(first.history, c, first.capacity, first.lookback, first.write, n);
  _kernels->conv({in, _stride, _input_size, c, 1, 0, _rechannel.data(), _no_bias.data(),
                  first.history.data() + first.write, first.capacity, n});

  for (std::size_t l = 0; l < _layers.size(); ++l)
  {
    Layer& layer = _layers[l];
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
    _kernels->layer({layer.history.data() + layer.write, layer.capacity, c, layer.kernel_size, layer.dilation,
                     layer.conv.data(), layer.conv_bias.data(), layer.mixin.data(), cond, layer.mix.data(),
                     layer.mix_bias.data(), &layer.plan, head, _head_capacity, out, out_stride, n});
    layer.write += n;
  }

  interleave(_x.data(), _stride, c, layer_outputs.data(), layer_outputs.rows(), n);

  // One head row is already laid out as the output; more are made column-major after.
  float* head_out = _head_size == 1 ? head_outputs.data() : _head_out.data();
  _head_kernels->conv({head, _head_capacity, c, _head_size, _head_kernel_size, _head_dilation, _head_weights.data(),
                       _head_bias.data(), head_out, _stride, n});
  if (_head_size > 1)
    interleave(_head_out.data(), _stride, _head_size, head_outputs.data(), head_outputs.rows(), n);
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

const char* WidestKernelName()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (nam::detail::CpuHasAvx2Fma())
    return "avx2+fma";
#endif
  return "baseline";
}

} // namespace nam::wavenet::detail
