/*
 * Checks the ConvNet model against a double-precision reference built in this file. ConvNetLayout
 * describes a model, and count_convnet_weights, convnet_config and convnet_weights turn it into a
 * weight count, a config and a random weight list. load_convnet builds the model through get_dsp,
 * and naive_convnet recomputes the expected output from the same layout and list. The tests run
 * random signals through both in various block sizes, in place, across resets and with the fast
 * tanh switch on. Further tests cover the folded batch norm, weight-count and layout errors,
 * config parsing and heap use during process.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/convnet.h"
#include "nam/convnet_batchnorm.h"
#include "nam/convnet_config.h"
#include "nam/get_dsp.h"
#include "support/counting_allocator.h"
#include "support/fast_tanh_switch.h"
#include "support/run_model.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;
using nam::activations::Activation;
using nam::activations::ActivationFastTanh;

// Positional fields in the order channels, dilations, batchnorm, activation, groups, in_channels,
// out_channels; the brace initialisers in the tests rely on this order. The defaults describe a
// two-channel, three-block Tanh model with one input and one output.
struct ConvNetLayout
{
  int channels = 2;
  std::vector<int> dilations{1, 2, 4};
  bool batchnorm = false;
  json activation = "Tanh";
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;
};

// Counted from the layout, never asked from the model.
std::size_t count_convnet_weights(const ConvNetLayout& l)
{
  std::size_t count = 0;
  for (std::size_t b = 0; b < l.dilations.size(); ++b)
  {
    const int in = b == 0 ? l.in_channels : l.channels;
    // Each block has two taps of a channels × (in / groups) grouped kernel, then either one bias
    // per channel or batch norm's mean, variance, gamma and beta per channel plus one eps.
    count += 2u * l.channels * (in / l.groups) + (l.batchnorm ? 4u * l.channels + 1u : l.channels);
  }
  // The head adds channels weights plus one bias per output. For the default layout that is 2·2·1
  // + 2 = 6, then 2·2·2 + 2 = 10 twice, then 1·3 = 3, for 29 in all.
  return count + static_cast<std::size_t>(l.out_channels) * (l.channels + 1);
}

// groups, in_channels and out_channels are written only when they differ from 1, so layouts that
// leave them at 1 also rely on the parser's defaults for those keys.
json convnet_config(const ConvNetLayout& l)
{
  json config{{"channels", l.channels}, {"dilations", l.dilations}, {"batchnorm", l.batchnorm},
              {"activation", l.activation}};
  if (l.groups != 1)
    config["groups"] = l.groups;
  if (l.in_channels != 1)
    config["in_channels"] = l.in_channels;
  if (l.out_channels != 1)
    config["out_channels"] = l.out_channels;
  return config;
}

// Wraps the config in a full model document at 48 kHz with version "0.5.4". DspLoadOptions{false}
// turns pre-warm on reset off, so Reset leaves the histories cleared, which is what naive_convnet
// assumes before the signal starts.
std::unique_ptr<nam::DSP> load_convnet(const json& config, const std::vector<float>& weights)
{
  return nam::get_dsp(document(config, weights, 48000.0, "0.5.4", "ConvNet"), nam::DspLoadOptions{false});
}

// Batch-norm variances must stay positive: every weight is drawn in (-0.5, 0.5), so the
// variances are lifted to (0.5, 1.5) and eps to a small positive value.
std::vector<float> convnet_weights(const ConvNetLayout& l, const unsigned seed)
{
  std::vector<float> weights = random_weights(static_cast<long>(count_convnet_weights(l)), seed);
  if (!l.batchnorm)
    return weights;
  std::size_t next = 0;
  for (std::size_t b = 0; b < l.dilations.size(); ++b)
  {
    const int in = b == 0 ? l.in_channels : l.channels;
    next += 2u * l.channels * (in / l.groups);
    for (int k = 0; k < l.channels; ++k)
      weights[next + l.channels + k] += 1.0f;
    next += 4u * l.channels;
    // After skipping the 4C per-channel values, next points at this block's eps.
    weights[next] = std::fabs(weights[next]) * 0.01f + 1e-5f;
    next += 1;
  }
  return weights;
}

// Reference for the activations the tests use. The name comes either from a bare string or from
// the "type" key of an object.
double naive_activation(const json& activation, const double x, const bool fast_tanh)
{
  const std::string name =
    activation.is_string() ? activation.get<std::string>() : activation.at("type").get<std::string>();
  if (name == "Tanh")
    return fast_tanh ? ActivationFastTanh::fast_tanh(static_cast<float>(x)) : std::tanh(x);
  if (name == "ReLU")
    return x > 0.0 ? x : 0.0;
  if (name == "Sigmoid")
    return 1.0 / (1.0 + std::exp(-x));
  if (name == "Hardtanh")
    return std::clamp(x, -1.0, 1.0);
  if (name == "LeakyReLU")
    return x > 0.0 ? x : x * activation.at("negative_slope").get<double>();
  // Any other name makes the reference refuse rather than guess.
  throw std::logic_error("no reference for activation " + name);
}

// A plain ConvNet in double over a whole signal with silence before it and its own weight
// reader: grouped two-tap convolutions, batch norm in its unfolded form, activation, head.
Signal naive_convnet(const ConvNetLayout& l, const std::vector<float>& weights, const Signal& input,
                     const bool fast_tanh)
{
  std::size_t next = 0;
  // Reads weights strictly in order through at, so reading past the end of the list throws
  // std::out_of_range instead of reading beyond it.
  const auto take = [&] { return static_cast<double>(weights.at(next++)); };
  const std::size_t length = input[0].size();
  Signal x;
  for (const auto& channel : input)
  {
    x.emplace_back();
    // Each input sample is rounded to float precision; everything after this stays in double.
    for (const double v : channel)
      x.back().push_back(static_cast<float>(v));
  }
  for (const int d : l.dilations)
  {
    // The first block sees in_channels rows and later blocks see channels rows, because x is
    // replaced by each block's output.
    const int in = static_cast<int>(x.size());
    const int c_out = l.channels;
    const int in_per_group = in / l.groups, out_per_group = c_out / l.groups;
    // w[k][o][i]: tap k = 0 looks d samples back, tap 1 is the current sample.
    using Taps = std::vector<std::vector<double>>;
    // Dense 2 × c_out × in taps, left at zero outside each group's block, so summing over all
    // inputs below equals a grouped convolution. For example, with 4 channels, 2 groups and 2
    // inputs, input 0 feeds outputs 0–1 and input 1 feeds outputs 2–3.
    std::vector<Taps> w(2, Taps(c_out, std::vector<double>(in, 0.0)));
    // The read order is group, then output within the group, then input within the group, with tap
    // 0 read before tap 1.
    for (int g = 0; g < l.groups; ++g)
      for (int o = 0; o < out_per_group; ++o)
        for (int i = 0; i < in_per_group; ++i)
          for (int k = 0; k < 2; ++k)
            w[k][g * out_per_group + o][g * in_per_group + i] = take();
    std::vector<double> bias(c_out, 0.0);
    if (!l.batchnorm)
      for (auto& b : bias)
        b = take();
    Signal y(c_out, std::vector<double>(length, 0.0));
    for (int o = 0; o < c_out; ++o)
      for (std::size_t t = 0; t < length; ++t)
      {
        double sum = bias[o];
        for (int i = 0; i < in; ++i)
        {
          sum += w[1][o][i] * x[i][t];
          // Samples before the start of the signal count as zero at every block, which models
          // cleared histories rather than pre-warmed ones.
          if (t >= static_cast<std::size_t>(d))
            sum += w[0][o][i] * x[i][t - d];
        }
        y[o][t] = sum;
      }
    if (l.batchnorm)
    {
      std::vector<double> mean(c_out), var(c_out), gamma(c_out), beta(c_out);
      for (auto* values : {&mean, &var, &gamma, &beta})
        for (auto& v : *values)
          v = take();
      const double eps = take();
      for (int o = 0; o < c_out; ++o)
        for (auto& v : y[o])
          v = (v - mean[o]) / std::sqrt(var[o] + eps) * gamma[o] + beta[o];
    }
    for (auto& channel : y)
      for (auto& v : channel)
        v = naive_activation(l.activation, v, fast_tanh);
    x = y;
  }
  Signal output(l.out_channels, std::vector<double>(length, 0.0));
  std::vector<std::vector<double>> head(l.out_channels, std::vector<double>(l.channels));
  // The head reads all out_channels × channels weights first, then one bias per output in the loop
  // below.
  for (auto& row : head)
    for (auto& v : row)
      v = take();
  for (int o = 0; o < l.out_channels; ++o)
  {
    const double b = take();
    for (std::size_t t = 0; t < length; ++t)
    {
      double sum = b;
      for (int i = 0; i < l.channels; ++i)
        sum += head[o][i] * x[i][t];
      output[o][t] = sum;
    }
  }
  // Fails the calling test if weights are left unread, so the count formula and this reader cannot
  // drift apart unnoticed.
  EXPECT_EQ(next, weights.size()) << "the reference and the layout disagree on the weight count";
  return output;
}

Signal random_input(const int channels, const std::size_t length, const unsigned seed)
{
  Signal input;
  for (int c = 0; c < channels; ++c)
    input.push_back(random_signal(length, seed + static_cast<unsigned>(c)));
  return input;
}

Signal concatenated(Signal a, const Signal& b)
{
  // Appends b channel by channel; b needs at least as many channels as a.
  for (std::size_t c = 0; c < a.size(); ++c)
    a[c].insert(a[c].end(), b[c].begin(), b[c].end());
  return a;
}

Signal without_first(Signal s, const std::size_t count)
{
  for (auto& channel : s)
    channel.erase(channel.begin(), channel.begin() + static_cast<long>(count));
  return s;
}

class ConvNetTest : public testing::Test
{
protected:
  // Every test starts with the exact tanh, whatever state an earlier test left the switch in.
  void SetUp() override { Activation::disable_fast_tanh(); }

private:
  FastTanhRestorer _restorer;
};

struct ReferenceCase
{
  std::string name;
  ConvNetLayout layout;
  // Block sizes handed to run_in_blocks for this case.
  std::vector<int> blocks;
};

TEST_F(ConvNetTest, MatchesANaiveConvNet)
{
  ConvNetLayout plain;
  // Four channels split into groups of 2 over two inputs, with two outputs. In the depthwise case
  // below, groups equal both channels and inputs, so each channel convolves only its own input.
  ConvNetLayout normalised{4, {1, 3, 9, 2}, true, "ReLU", 2, 2, 2};
  ConvNetLayout depthwise{2, {2, 1}, true, "Sigmoid", 2, 2, 1};
  ConvNetLayout leaky{3, {8, 1}, false, json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}, 1, 1, 3};
  ConvNetLayout hard{2, {1}, true, "Hardtanh", 1, 1, 1};
  const std::vector<ReferenceCase> cases{
    {"PlainTanh", plain, {64}},
    {"GroupedBatchNormMultiChannel", normalised, {1, 7, 33}},
    {"DepthwiseBatchNorm", depthwise, {32, 5}},
    {"LeakyWideHead", leaky, {17}},
    {"OneBlock", hard, {1}},
  };
  for (const ReferenceCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<float> weights = convnet_weights(c.layout, 101);
    auto model = load_convnet(convnet_config(c.layout), weights);
    // Pre-warm is off for these models, so Reset only sizes them for blocks of 64.
    model->Reset(48000.0, 64);
    // Long enough for the input history (4096 samples at this block size) to be rewound twice.
    const Signal input = random_input(c.layout.in_channels, 9000, 103);
    // The reference runs over all 9000 samples at once while the model runs in the case's block
    // sizes.
    EXPECT_LT(relative_error(run_in_blocks(*model, input, c.blocks), naive_convnet(c.layout, weights, input, false)),
              1e-5);
  }
}

TEST_F(ConvNetTest, SixtyFourFramesAtOnceOrInTwoHalvesAgree)
{
  const ConvNetLayout layout{3, {1, 2, 4}, true, "Tanh", 1, 1, 1};
  const std::vector<float> weights = convnet_weights(layout, 107);
  auto whole = load_convnet(convnet_config(layout), weights);
  auto halves = load_convnet(convnet_config(layout), weights);
  whole->Reset(48000.0, 64);
  halves->Reset(48000.0, 64);
  const Signal input = random_input(1, 64 * 20, 109);
  // Exact equality, not a tolerance: 20 blocks of 64 and 40 blocks of 32 must give bit-identical
  // output.
  EXPECT_EQ(run_in_blocks(*whole, input, {64}), run_in_blocks(*halves, input, {32}));
}

// Blocks beyond the size given to Reset run as several blocks of that size.
TEST_F(ConvNetTest, OversizedBlocksRunInPieces)
{
  const ConvNetLayout layout{2, {1, 5}, false, "Tanh", 1, 1, 2};
  const std::vector<float> weights = convnet_weights(layout, 113);
  auto model = load_convnet(convnet_config(layout), weights);
  // Of the block sizes 100, 3 and 40 below, the first and last exceed the 16 given here.
  model->Reset(48000.0, 16);
  const Signal input = random_input(1, 500, 127);
  EXPECT_LT(relative_error(run_in_blocks(*model, input, {100, 3, 40}), naive_convnet(layout, weights, input, false)),
            1e-5);

  // Never reset (or reset for blocks of 0): the first block sizes the model.
  for (const bool reset : {false, true})
  {
    auto unprepared = load_convnet(convnet_config(layout), weights);
    if (reset)
      unprepared->Reset(48000.0, 0);
    EXPECT_LT(relative_error(run_in_blocks(*unprepared, input, {50}), naive_convnet(layout, weights, input, false)),
              1e-5);
  }
}

TEST_F(ConvNetTest, ProcessesInPlace)
{
  // Two inputs and two outputs, so each pointer below serves as both an input and an output
  // channel.
  const ConvNetLayout layout{2, {1, 3}, true, "ReLU", 1, 2, 2};
  const std::vector<float> weights = convnet_weights(layout, 131);
  auto model = load_convnet(convnet_config(layout), weights);
  model->Reset(48000.0, 40);
  const Signal input = random_input(2, 400, 137);
  Signal buffer = input;
  for (std::size_t start = 0; start < 400; start += 40)
  {
    // The pointers advance by start, so each call works on the next 40 frames of the shared
    // buffer, ten calls for 400 samples.
    std::vector<double*> channels{buffer[0].data() + start, buffer[1].data() + start};
    model->process(channels.data(), channels.data(), 40);
  }
  // The reference uses the untouched copy, because buffer has been overwritten in place.
  EXPECT_LT(relative_error(buffer, naive_convnet(layout, weights, input, false)), 1e-5);
}

// Reset clears every convolution's history; pre-warming then fills it with the response to
// 1 + sum of dilations samples of silence, rounded up to whole blocks.
TEST_F(ConvNetTest, ResetClearsTheHistoriesAndPrewarmRefillsThem)
{
  const ConvNetLayout layout{2, {1, 2, 4}, false, "Tanh", 1, 1, 1};
  const std::vector<float> weights = convnet_weights(layout, 139);
  auto model = load_convnet(convnet_config(layout), weights);
  EXPECT_EQ(model->GetPrewarmSamples(), 8);

  model->Reset(48000.0, 16);
  // Noise fills the histories so that the following Reset has something to clear.
  run_in_blocks(*model, random_input(1, 300, 149), {16});
  const Signal input = random_input(1, 200, 151);

  model->Reset(48000.0, 16);
  // This matches the zero-history reference only if Reset cleared the histories; with pre-warm
  // off, Reset adds nothing.
  EXPECT_LT(relative_error(run_in_blocks(*model, input, {16}), naive_convnet(layout, weights, input, false)), 1e-5);

  run_in_blocks(*model, random_input(1, 300, 157), {16});
  // The 8 pre-warm samples round up to one whole block of 16, so the model has seen 16 samples of
  // silence. The expected output prepends 16 samples of silence and then trims them.
  model->ResetAndPrewarm(48000.0, 16);
  const Signal expected = without_first(naive_convnet(layout, weights, concatenated(silence(1, 16), input), false), 16);
  EXPECT_LT(relative_error(run_in_blocks(*model, input, {16}), expected), 1e-5);
}

// A map built while the switch is on uses the fast tanh for "Tanh".
TEST_F(ConvNetTest, TanhFollowsTheFastTanhSwitch)
{
  const ConvNetLayout layout{3, {1, 2}, false, "Tanh", 1, 1, 1};
  const std::vector<float> weights = convnet_weights(layout, 163);
  const Signal input = random_input(1, 500, 167);
  // The switch is turned on before the model is built, since the test expects the choice of tanh
  // to be made at build time.
  Activation::enable_fast_tanh();
  auto model = load_convnet(convnet_config(layout), weights);
  model->Reset(48000.0, 64);
  const Signal output = run_in_blocks(*model, input, {64});
  EXPECT_LT(relative_error(output, naive_convnet(layout, weights, input, true)), 1e-5);
  EXPECT_GT(relative_error(output, naive_convnet(layout, weights, input, false)), 1e-4)
    << "the fast and exact forms should be told apart by this fixture";
}

TEST_F(ConvNetTest, FoldedBatchNormIsOneAffineMapPerChannel)
{
  // Channel 0: m = 1, v = 3, gamma = 2, beta = 0 with eps = 1: scale 2 / sqrt(4) = 1, loc -1.
  // Channel 1: m = 2, v = 3, gamma = 4, beta = 0.5: scale 2, loc 0.5 - 2 * 2 = -3.5.
  const std::vector<float> weights{1.0f, 2.0f, 3.0f, 3.0f, 2.0f, 4.0f, 0.0f, 0.5f, 1.0f};
  nam::weights_it it = weights.begin();
  // The constructor reads 2·4 + 1 = 9 values and advances it past them.
  const nam::convnet::BatchNorm norm(2, it);
  EXPECT_EQ(it, weights.end());
  nam::Matrix x(2, 4);
  x << 0.5f, 2.0f, -3.0f, 7.0f, //
    0.5f, 2.0f, -3.0f, 7.0f;
  // Only columns 1 and 2 are normalised.
  norm.process_(x, 1, 3);
  nam::Matrix expected(2, 4);
  expected << 0.5f, 1.0f, -4.0f, 7.0f, //
    0.5f, 0.5f, -9.5f, 7.0f;
  EXPECT_EQ(x, expected) << "columns outside i_start ... i_end - 1 are left alone";
}

TEST_F(ConvNetTest, WeightListsMustFitExactly)
{
  const ConvNetLayout layout{2, {1, 2}, true, "Tanh", 1, 1, 1};
  const std::size_t count = count_convnet_weights(layout);
  // Block 0 has 2·2·1 = 4 conv weights and 4·2 + 1 = 9 batch-norm values, block 1 has 2·2·2 = 8
  // and 9, and the head has 2 + 1 = 3, for 33.
  ASSERT_EQ(count, 2u * 2 * 1 + 9 + 2u * 2 * 2 + 9 + 3) << "batch norm replaces the bias with 4C + 1 values";
  EXPECT_NO_THROW(load_convnet(convnet_config(layout), convnet_weights(layout, 173)));

  std::vector<float> surplus = convnet_weights(layout, 173);
  // One value too many and, below, one too few each give their own message, checked word for word.
  surplus.push_back(0.5f);
  try
  {
    load_convnet(convnet_config(layout), surplus);
    ADD_FAILURE() << "expected an exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Didn't touch all the weights when initializing ConvNet");
  }

  std::vector<float> short_list = convnet_weights(layout, 173);
  short_list.pop_back();
  try
  {
    load_convnet(convnet_config(layout), short_list);
    ADD_FAILURE() << "expected an exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_EQ(std::string(e.what()), "ConvNet weights: expected " + std::to_string(count) + " values, got "
                                       + std::to_string(count - 1));
  }
}

TEST_F(ConvNetTest, RejectsLayoutsItCannotBuild)
{
  // None of these layouts takes exactly 64 weights. Each expected message therefore shows that its
  // check fires before a weight-count mismatch would fail the load.
  const std::vector<std::pair<ConvNetLayout, std::string>> cases{
    {{2, {}, false, "Tanh", 1, 1, 1}, "ConvNet needs at least one dilation"},
    {{2, {1, 0}, false, "Tanh", 1, 1, 1}, "ConvNet dilations must be positive"},
    {{0, {1}, false, "Tanh", 1, 1, 1}, "ConvNet channels must be positive"},
    {{2, {1}, false, "Tanh", 0, 1, 1}, "ConvNet groups must be positive"},
    {{3, {1}, false, "Tanh", 2, 2, 1}, "out_channels (3) must be divisible by numGroups (2)"},
    {{2, {1}, false, "Tanh", 2, 1, 1}, "in_channels (1) must be divisible by numGroups (2)"},
    {{2, {1 << 20}, false, "Tanh", 1, 1, 1}, "ConvNet dilations too large: the histories would exceed 67108864 floats"},
    // Each small, but the convolutions' own histories (two dilations per input row) add up past the limit.
    {{1, std::vector<int>(8193, 4096), false, "Tanh", 1, 1, 1},
     "ConvNet dilations too large: the histories would exceed 67108864 floats"},
    {{2, {1}, false, "Wobble", 1, 1, 1}, "Unknown activation type: Wobble"},
    // Depthwise channels cost four weights each, yet every one keeps 32 history floats per frame twice over.
    {{256, {1}, false, "Tanh", 256, 256, 1},
     "ConvNet is too large: its buffers would hold more than 16384 floats per frame"},
    {{1, std::vector<int>(6000, 1), false, "Tanh", 1, 1, 1},
     "ConvNet is too large: its buffers would hold more than 16384 floats per frame"},
  };
  for (const auto& [layout, message] : cases)
  {
    SCOPED_TRACE(message);
    try
    {
      load_convnet(convnet_config(layout), std::vector<float>(64, 0.1f));
      ADD_FAILURE() << "expected an exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST_F(ConvNetTest, ConfigReadsTheKeysWithTheirDefaults)
{
  // Only the four required keys are given; groups, in_channels and out_channels fall back to 1.
  const nam::convnet::ConvNetConfig minimal = nam::convnet::parse_config_json(
    json{{"channels", 4}, {"dilations", {1, 2}}, {"batchnorm", true}, {"activation", "ReLU"}});
  EXPECT_EQ(minimal.channels, 4);
  EXPECT_EQ(minimal.dilations, (std::vector<int>{1, 2}));
  EXPECT_TRUE(minimal.batchnorm);
  EXPECT_EQ(minimal.activation.type, nam::activations::ActivationType::ReLU);
  EXPECT_EQ(minimal.groups, 1);
  EXPECT_EQ(minimal.in_channels, 1);
  EXPECT_EQ(minimal.out_channels, 1);

  const nam::convnet::ConvNetConfig full = nam::convnet::parse_config_json(
    json{{"channels", 4},
         {"dilations", {1}},
         {"batchnorm", false},
         {"activation", {{"type", "LeakyReLU"}, {"negative_slope", 0.3}}},
         {"groups", 2},
         {"in_channels", 2},
         {"out_channels", 3}});
  EXPECT_EQ(full.groups, 2);
  EXPECT_EQ(full.in_channels, 2);
  EXPECT_EQ(full.out_channels, 3);
  EXPECT_EQ(full.activation.type, nam::activations::ActivationType::LeakyReLU);
  EXPECT_FLOAT_EQ(full.activation.negative_slope.value_or(0.0f), 0.3f);

  // A missing "batchnorm" key and a scalar where the dilation list belongs both surface as the
  // JSON library's own exception types.
  EXPECT_THROW(nam::convnet::parse_config_json(json{{"channels", 4}, {"dilations", {1}}, {"activation", "ReLU"}}),
               json::out_of_range);
  EXPECT_THROW(nam::convnet::parse_config_json(
                 json{{"channels", 4}, {"dilations", 1}, {"batchnorm", false}, {"activation", "ReLU"}}),
               json::type_error);
}

TEST_F(ConvNetTest, ProcessAllocatesNothingAfterReset)
{
  for (const bool batchnorm : {false, true})
  {
    // Eight channels over five blocks, two groups, two inputs and two outputs, run once without
    // and once with batch norm.
    const ConvNetLayout layout{8, {1, 2, 4, 8, 16}, batchnorm, "Tanh", 2, 2, 2};
    auto model = load_convnet(convnet_config(layout), convnet_weights(layout, 179));
    constexpr int kMaxBlock = 256;
    model->Reset(48000.0, kMaxBlock);
    // The buffers hold 2 × kMaxBlock frames so the final oversized call has room; both channels
    // are processed in place.
    std::vector<double> left(2 * kMaxBlock, 0.25), right(2 * kMaxBlock, -0.5);
    std::vector<double*> channels{left.data(), right.data()};
    // Counting starts after Reset, so only allocations made inside process are seen.
    AllocationCounter counter;
    for (int round = 0; round < 30; ++round)
      for (const int n : {kMaxBlock, 1, 17, 255, 128, 3, 64, kMaxBlock})
        model->process(channels.data(), channels.data(), n);
    // Oversized blocks are split, so they allocate nothing either.
    model->process(channels.data(), channels.data(), 2 * kMaxBlock);
    EXPECT_EQ(counter.heap_allocations(), 0u);
  }
}

} // namespace
