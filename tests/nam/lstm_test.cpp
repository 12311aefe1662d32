/*
 * Tests the LSTM model loaded through get_dsp against NaiveLSTM, a double-precision scalar
 * reference that reads the same flat weight list, under every kernel choice and both settings of
 * the global fast-tanh switch. count_lstm_weights, lstm_config and load_lstm turn an LSTMLayout
 * into a model document, and random_input makes deterministic multichannel signals. Further tests
 * pin how state carries across blocks and Reset calls, pre-warming, the pass-through with no
 * layers, in-place processing, the exact loader error messages, the config defaults, and that
 * process allocates nothing once Reset has run.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "nam/lstm.h"
#include "nam/lstm_config.h"
#include "nam/lstm_kernels.h"
#include "support/counting_allocator.h"
#include "support/fast_tanh_switch.h"
#include "support/run_model.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;
using nam::activations::Activation;
using nam::activations::ActivationFastTanh;
using nam::lstm::detail::KernelChoice;
using nam::lstm::detail::ScopedKernelChoice;

// On a machine without some instruction set, its choice falls back to a narrower one.
constexpr KernelChoice kAllKernels[] = {KernelChoice::Widest, KernelChoice::UpToAvx2, KernelChoice::Baseline};

// The leading space lets the name be appended directly to a trace label; the final return is
// reached only for values outside the three enumerators.
std::string kernels_name(const KernelChoice kernels)
{
  switch (kernels)
  {
    case KernelChoice::Widest: return " widest kernels";
    case KernelChoice::UpToAvx2: return " kernels up to AVX2";
    case KernelChoice::Baseline: return " baseline kernels";
  }
  return "";
}

struct LSTMLayout
{
  // The defaults give the smallest model: one layer of one unit, one input and one output channel.
  int num_layers = 1;
  int hidden_size = 1;
  int in_channels = 1;
  int out_channels = 1;
};

// Counted from the layout, never asked from the model.
std::size_t count_lstm_weights(const LSTMLayout& l)
{
  std::size_t count = 0;
  for (int layer = 0; layer < l.num_layers; ++layer)
  {
    // The first layer reads the model inputs; later ones read the previous layer's hidden state.
    const int n = layer == 0 ? l.in_channels : l.hidden_size;
    // Per layer: 4H rows of n + H weights, 4H biases, then H initial hidden and H initial cell
    // values. For {1, 1, 1, 1} that is 8 + 4 + 2 = 14.
    count += 4u * l.hidden_size * (n + l.hidden_size) + 4u * l.hidden_size + 2u * l.hidden_size;
  }
  // The output head is out_channels rows of H weights plus one bias each, so {1, 1, 1, 1} totals
  // 14 + 2 = 16; with no layers it is still counted, and {0, 3, 2, 3} gives 3 * 4 = 12.
  return count + static_cast<std::size_t>(l.out_channels) * (l.hidden_size + 1);
}

json lstm_config(const LSTMLayout& l)
{
  // input_size always equals in_channels here; the channel keys are written only when not 1, so
  // the common case exercises the loader's defaults.
  json config{{"num_layers", l.num_layers}, {"input_size", l.in_channels}, {"hidden_size", l.hidden_size}};
  if (l.in_channels != 1)
    config["in_channels"] = l.in_channels;
  if (l.out_channels != 1)
    config["out_channels"] = l.out_channels;
  return config;
}

std::unique_ptr<nam::DSP> load_lstm(const json& config, const std::vector<float>& weights,
                                    const double sample_rate = 48000.0)
{
  json doc = document(config, weights, sample_rate, "0.5.4", "LSTM");
  // A rate of zero or below means the document carries no sample_rate at all.
  if (sample_rate <= 0.0)
    doc.erase("sample_rate");
  return nam::get_dsp(doc, nam::DspLoadOptions{false});
}

// A plain scalar LSTM in double with its own weight reader, following the switch the way
// the model is documented to: exact functions, or sigma(z) = (fast_tanh(z / 2) + 1) / 2.
class NaiveLSTM
{
public:
  NaiveLSTM(const LSTMLayout& layout, const std::vector<float>& weights, const bool fast)
  : _layout(layout)
  , _fast(fast)
  {
    // Reads the list in the model's order: per layer the gate weight rows, biases, initial h and
    // initial c, then the output weights row by row and the output biases. at() throws if the list
    // runs short, and the final check flags leftover values.
    std::size_t next = 0;
    const auto take = [&] { return static_cast<double>(weights.at(next++)); };
    const int h = layout.hidden_size;
    for (int layer = 0; layer < layout.num_layers; ++layer)
    {
      Cell cell;
      const int n = layer == 0 ? layout.in_channels : h;
      // Rows come in blocks of H for the i, f, g and o gates, as step reads them; columns are the
      // inputs followed by the recurrent state.
      cell.w.assign(4 * h, std::vector<double>(n + h));
      for (auto& row : cell.w)
        for (auto& value : row)
          value = take();
      for (int i = 0; i < 4 * h; ++i)
        cell.b.push_back(take());
      for (int i = 0; i < h; ++i)
        cell.h.push_back(take());
      for (int i = 0; i < h; ++i)
        cell.c.push_back(take());
      _cells.push_back(cell);
    }
    _out_w.assign(layout.out_channels, std::vector<double>(h));
    for (auto& row : _out_w)
      for (auto& value : row)
        value = take();
    for (int o = 0; o < layout.out_channels; ++o)
      _out_b.push_back(take());
    EXPECT_EQ(next, weights.size());
  }

  void use_fast(const bool fast) { _fast = fast; }

  // Continues from the state the previous call left.
  Signal run(const Signal& input)
  {
    Signal output(_layout.out_channels, std::vector<double>(input[0].size()));
    for (std::size_t t = 0; t < input[0].size(); ++t)
    {
      std::vector<double> x;
      for (const auto& channel : input)
        x.push_back(static_cast<float>(channel[t]));
      if (_cells.empty())
      {
        // With no layers, the first min(in, out) channels pass through and any extra output
        // channels stay zero.
        for (int o = 0; o < _layout.out_channels; ++o)
          output[o][t] = o < _layout.in_channels ? x[o] : 0.0;
        continue;
      }
      for (Cell& cell : _cells)
      {
        step(cell, x);
        // Each layer's new hidden state is the next layer's input, and the last one feeds the
        // output head.
        x = cell.h;
      }
      for (int o = 0; o < _layout.out_channels; ++o)
      {
        double sum = _out_b[o];
        for (int k = 0; k < _layout.hidden_size; ++k)
          sum += _out_w[o][k] * x[k];
        output[o][t] = sum;
      }
    }
    return output;
  }

private:
  struct Cell
  {
    std::vector<std::vector<double>> w;
    std::vector<double> b, h, c;
  };

  double tanh_(const double z) const
  {
    // The fast form rounds to float, since fast_tanh takes and returns float, then widens the
    // result.
    return _fast ? ActivationFastTanh::fast_tanh(static_cast<float>(z)) : std::tanh(z);
  }
  // The fast logistic is built from fast_tanh at z / 2, which gives exactly (0 + 1) / 2 = 0.5 at
  // zero.
  double sigma(const double z) const { return _fast ? (tanh_(0.5 * z) + 1.0) * 0.5 : 1.0 / (1.0 + std::exp(-z)); }

  void step(Cell& cell, const std::vector<double>& x) const
  {
    const int h = _layout.hidden_size;
    // The concatenation [x, h] matches the column order of each weight row.
    std::vector<double> xh = x;
    xh.insert(xh.end(), cell.h.begin(), cell.h.end());
    std::vector<double> z(4 * h);
    // All pre-activations use the previous h, since xh was copied before the loop below overwrites
    // cell.h.
    for (int r = 0; r < 4 * h; ++r)
    {
      z[r] = cell.b[r];
      for (std::size_t k = 0; k < xh.size(); ++k)
        z[r] += cell.w[r][k] * xh[k];
    }
    for (int k = 0; k < h; ++k)
    {
      const double i = sigma(z[k]), f = sigma(z[h + k]), g = tanh_(z[2 * h + k]), o = sigma(z[3 * h + k]);
      cell.c[k] = f * cell.c[k] + i * g;
      cell.h[k] = o * tanh_(cell.c[k]);
    }
  }

  LSTMLayout _layout;
  bool _fast;
  std::vector<Cell> _cells;
  std::vector<std::vector<double>> _out_w;
  std::vector<double> _out_b;
};

Signal random_input(const int channels, const std::size_t length, const unsigned seed)
{
  Signal input;
  for (int c = 0; c < channels; ++c)
    input.push_back(random_signal(length, seed + static_cast<unsigned>(c)));
  return input;
}

class LSTMTest : public testing::Test
{
private:
  FastTanhRestorer _restorer;
};

struct ReferenceCase
{
  std::string name;
  LSTMLayout layout;
  std::vector<int> blocks;
};

// Hidden sizes below, at and across whole registers (4 and 8 lanes) exercise the padding.
TEST_F(LSTMTest, MatchesAScalarReferenceWithEitherTanhOnEitherKernels)
{
  // Layouts are {num_layers, hidden_size, in_channels, out_channels}.
  const std::vector<ReferenceCase> cases{
    {"Smallest", {1, 1, 1, 1}, {1}},
    {"TwoLayers", {2, 8, 1, 1}, {32, 7, 100}},
    {"ThreeLayersMultiChannel", {3, 5, 2, 3}, {64, 1, 13}},
    {"Sixteen", {1, 16, 1, 1}, {64}},
    {"TwoOfThirteen", {2, 13, 1, 2}, {5, 64}},
    {"Forty", {1, 40, 1, 1}, {3, 128}},
    // Column counts that leave every remainder of the kernels' partial sums.
    {"SevenOfThreeInputs", {1, 7, 3, 1}, {16}},
    {"ThirtyTwoOfThreeInputs", {2, 32, 3, 1}, {50}},
  };
  for (const auto kernels : kAllKernels)
    for (const bool fast : {false, true})
      for (const ReferenceCase& c : cases)
      {
        SCOPED_TRACE(c.name + (fast ? " fast tanh" : " exact tanh") + kernels_name(kernels));
        // The choice is in force while the model is loaded and run.
        const ScopedKernelChoice choice(kernels);
        set_fast_tanh(fast);
        const std::vector<float> weights = random_weights(static_cast<long>(count_lstm_weights(c.layout)), 41, 0.6f);
        auto model = load_lstm(lstm_config(c.layout), weights);
        // The maximum block of 128 covers the largest block size any case uses.
        model->Reset(48000.0, 128);
        const Signal input = random_input(c.layout.in_channels, 1500, 43);
        const Signal expected = NaiveLSTM(c.layout, weights, fast).run(input);
        // The model works in float against the double reference, hence a relative bound rather
        // than equality.
        EXPECT_LT(relative_error(run_in_blocks(*model, input, c.blocks), expected), 2e-5);
      }
}

// The state carries across calls exactly: the output is the same bits whatever the blocks.
TEST_F(LSTMTest, EveryBlockSizeUpToTheMaximumGivesTheSameOutput)
{
  const LSTMLayout layout{2, 11, 1, 1};
  const std::vector<float> weights = random_weights(static_cast<long>(count_lstm_weights(layout)), 101, 0.6f);
  const Signal input = random_input(1, 400, 103);
  // Block sizes run from 1 up to the size given to Reset.
  constexpr int kMaxBlock = 96;
  for (const auto kernels : kAllKernels)
    for (const bool fast : {false, true})
    {
      SCOPED_TRACE(std::string(fast ? "fast tanh" : "exact tanh") + kernels_name(kernels));
      const ScopedKernelChoice choice(kernels);
      set_fast_tanh(fast);
      auto one_at_a_time = load_lstm(lstm_config(layout), weights);
      one_at_a_time->Reset(48000.0, kMaxBlock);
      // One-sample blocks give the baseline, which is checked against the reference first so a
      // wrong baseline cannot pass by agreeing with itself.
      const Signal expected = run_in_blocks(*one_at_a_time, input, {1});
      EXPECT_LT(relative_error(expected, NaiveLSTM(layout, weights, fast).run(input)), 2e-5);
      for (int block = 2; block <= kMaxBlock; ++block)
      {
        // A fresh model for each block size, so every run starts from the same stored state.
        auto model = load_lstm(lstm_config(layout), weights);
        model->Reset(48000.0, kMaxBlock);
        ASSERT_EQ(run_in_blocks(*model, input, {block}), expected) << "blocks of " << block;
      }
    }
}

// The kernel sets compute the same model: they differ only in rounding.
TEST_F(LSTMTest, EveryKernelSetComputesTheSameModel)
{
  const LSTMLayout layout{2, 16, 1, 1};
  const std::vector<float> weights = random_weights(static_cast<long>(count_lstm_weights(layout)), 107, 0.6f);
  const Signal input = random_input(1, 3000, 109);
  for (const bool fast : {false, true})
  {
    set_fast_tanh(fast);
    std::vector<Signal> outputs;
    for (const auto kernels : kAllKernels)
    {
      const ScopedKernelChoice choice(kernels);
      auto model = load_lstm(lstm_config(layout), weights);
      model->Reset(48000.0, 64);
      outputs.push_back(run_in_blocks(*model, input, {64}));
    }
    // Each narrower choice is compared with the widest; where choices fall back, the two may be
    // the same set and agree trivially.
    for (std::size_t k = 1; k < outputs.size(); ++k)
      EXPECT_LT(relative_error(outputs[0], outputs[k]), 1e-5)
        << (fast ? "fast tanh" : "exact tanh") << kernels_name(kAllKernels[k]);
  }
}

// A model built before the switch changes follows it from the next step on.
TEST_F(LSTMTest, ReadsTheFastTanhSwitchOnEveryStep)
{
  const LSTMLayout layout{2, 5, 1, 1};
  const std::vector<float> weights = random_weights(static_cast<long>(count_lstm_weights(layout)), 191, 0.6f);
  const Signal first = random_input(1, 300, 193);
  const Signal second = random_input(1, 300, 197);
  set_fast_tanh(false);
  auto model = load_lstm(lstm_config(layout), weights);
  model->Reset(48000.0, 64);
  NaiveLSTM reference(layout, weights, false);
  EXPECT_LT(relative_error(run_in_blocks(*model, first, {64}), reference.run(first)), 2e-5);

  // The copy holds the same state after the first signal but keeps the exact functions, so it
  // shows what ignoring the switch would give.
  NaiveLSTM still_exact = reference;
  set_fast_tanh(true);
  reference.use_fast(true);
  const Signal output = run_in_blocks(*model, second, {64});
  EXPECT_LT(relative_error(output, reference.run(second)), 2e-5);
  // This guards the test itself: if both forms agreed this closely, the check above would prove
  // nothing.
  EXPECT_GT(relative_error(output, still_exact.run(second)), 1e-4)
    << "the fast and exact forms should be told apart by this fixture";
}

TEST_F(LSTMTest, StoredStatesDecideTheFirstOutput)
{
  // One cell, I = H = 1: W rows i, f, g, o over (x, h); only f sees h. b = 0, h0 = 1, c0 = 2.
  // Output weight 3, bias 0.25. For x = 0: c = sigma(1) * 2, h = tanh(c) * sigma(0).
  const std::vector<float> weights{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0.25f};
  ASSERT_EQ(weights.size(), 16u);
  set_fast_tanh(false);
  auto model = load_lstm(lstm_config({1, 1, 1, 1}), weights);
  model->Reset(48000.0, 1);
  const Signal output = run_in_blocks(*model, silence(1, 1), {1});
  // Here c = 2 * sigma(1) ≈ 1.4621, tanh(c) ≈ 0.8981 and the output ≈ 3 * 0.8981 * 0.5 + 0.25 ≈
  // 1.5971; i * g adds nothing since g = tanh(0) = 0.
  const double c = 2.0 / (1.0 + std::exp(-1.0));
  EXPECT_NEAR(output[0][0], 3.0 * std::tanh(c) * 0.5 + 0.25, 1e-6);
}

// With zero gates, sigma(0) = 1/2 exactly and tanh(0) = 0 exactly, so c goes from 2 to 1.
TEST_F(LSTMTest, FastGatesAreExactAtZero)
{
  // All gate weights and biases are zero, h0 = 0, c0 = 2, the output weight is 1 and the bias 0,
  // so the output is h itself.
  const std::vector<float> weights{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0};
  for (const bool fast : {false, true})
  {
    set_fast_tanh(fast);
    auto model = load_lstm(lstm_config({1, 1, 1, 1}), weights);
    model->Reset(48000.0, 1);
    const Signal output = run_in_blocks(*model, silence(1, 1), {1});
    if (fast)
      EXPECT_EQ(output[0][0], static_cast<double>(ActivationFastTanh::fast_tanh(1.0f) * 0.5f));
    else
      EXPECT_NEAR(output[0][0], std::tanh(1.0) * 0.5, 1e-7);
  }
  EXPECT_EQ(ActivationFastTanh::fast_tanh(0.0f), 0.0f);
}

TEST_F(LSTMTest, PrewarmsHalfASecondAndResetKeepsTheState)
{
  const LSTMLayout layout{2, 4, 1, 1};
  const std::vector<float> weights = random_weights(static_cast<long>(count_lstm_weights(layout)), 47, 0.6f);
  // Pre-warm is half the sample rate: 48000 gives 24000 and 44100 gives 22050; without a rate it
  // is 1.
  EXPECT_EQ(load_lstm(lstm_config(layout), weights, 48000.0)->GetPrewarmSamples(), 24000);
  EXPECT_EQ(load_lstm(lstm_config(layout), weights, 44100.0)->GetPrewarmSamples(), 22050);
  EXPECT_EQ(load_lstm(lstm_config(layout), weights, -1.0)->GetPrewarmSamples(), 1);
  // Half a second beyond the int range saturates rather than wrapping around. No model file may
  // declare such a rate; a model built in code still may.
  EXPECT_EQ(nam::lstm::LSTM(1, 1, 2, 1, 4, weights, 1e10).GetPrewarmSamples(), std::numeric_limits<int>::max());
  // The file loader refuses the same rate.
  EXPECT_THROW(load_lstm(lstm_config(layout), weights, 1e10), std::runtime_error);

  // Pre-warming runs 24000 samples of silence (a whole number of 1000-frame blocks).
  auto warmed = load_lstm(lstm_config(layout), weights);
  warmed->ResetAndPrewarm(48000.0, 1000);
  const Signal input = random_input(1, 500, 53);
  Signal settled_then_input = silence(1, 24000);
  settled_then_input[0].insert(settled_then_input[0].end(), input[0].begin(), input[0].end());
  // The reference follows whatever the switch currently holds. It runs the silence and the input
  // as one signal, then drops the 24000 warm-up outputs, so the warmed model must continue from
  // the settled state.
  Signal expected = NaiveLSTM(layout, weights, Activation::using_fast_tanh).run(settled_then_input);
  expected[0].erase(expected[0].begin(), expected[0].begin() + 24000);
  EXPECT_LT(relative_error(run_in_blocks(*warmed, input, {100}), expected), 2e-5);

  // Reset without pre-warm leaves the recurrent state where processing left it.
  auto model = load_lstm(lstm_config(layout), weights);
  model->Reset(48000.0, 64);
  const Signal first = random_input(1, 300, 59);
  const Signal second = random_input(1, 300, 61);
  run_in_blocks(*model, first, {64});
  model->Reset(48000.0, 64);
  Signal joined = first;
  joined[0].insert(joined[0].end(), second[0].begin(), second[0].end());
  // The reference runs both signals joined and drops the first 300 outputs, which matches only if
  // the state carried over the second Reset.
  Signal continuous = NaiveLSTM(layout, weights, Activation::using_fast_tanh).run(joined);
  continuous[0].erase(continuous[0].begin(), continuous[0].begin() + 300);
  EXPECT_LT(relative_error(run_in_blocks(*model, second, {64}), continuous), 2e-5);
}

TEST_F(LSTMTest, TwoBlocksOf32EqualOneOf64)
{
  const LSTMLayout layout{2, 6, 1, 2};
  const std::vector<float> weights = random_weights(static_cast<long>(count_lstm_weights(layout)), 67, 0.6f);
  auto split = load_lstm(lstm_config(layout), weights);
  auto whole = load_lstm(lstm_config(layout), weights);
  split->Reset(48000.0, 64);
  whole->Reset(48000.0, 64);
  const Signal input = random_input(1, 64, 71);
  // Bitwise equality: splitting a block must not change any rounding.
  EXPECT_EQ(run_in_blocks(*split, input, {32}), run_in_blocks(*whole, input, {64}));
}

TEST_F(LSTMTest, WithoutLayersPassesTheFirstChannelsThrough)
{
  const LSTMLayout layout{0, 3, 2, 3};
  // With no layers only the head is counted: 3 outputs * (3 + 1) = 12 weights.
  ASSERT_EQ(count_lstm_weights(layout), 12u);
  auto model = load_lstm(lstm_config(layout), random_weights(12, 73));
  model->Reset(48000.0, 16);
  const Signal input = random_input(2, 40, 79);
  const Signal output = run_in_blocks(*model, input, {16});
  for (int c = 0; c < 2; ++c)
    for (std::size_t t = 0; t < 40; ++t)
      ASSERT_EQ(output[c][t], static_cast<double>(static_cast<float>(input[c][t])));
  // The third output channel has no input to copy and stays zero.
  EXPECT_EQ(output[2], std::vector<double>(40, 0.0));
}

// The island processes in place; every input of a frame must be read before its outputs are written.
TEST_F(LSTMTest, ProcessesInPlace)
{
  const LSTMLayout layout{1, 4, 2, 2};
  const std::vector<float> weights = random_weights(static_cast<long>(count_lstm_weights(layout)), 83, 0.6f);
  auto model = load_lstm(lstm_config(layout), weights);
  model->Reset(48000.0, 50);
  const Signal input = random_input(2, 200, 89);
  Signal buffer = input;
  for (std::size_t start = 0; start < 200; start += 50)
  {
    // Each call gets the same pointers for input and output, offset into one shared buffer by the
    // block start.
    std::vector<double*> channels{buffer[0].data() + start, buffer[1].data() + start};
    model->process(channels.data(), channels.data(), 50);
  }
  EXPECT_LT(relative_error(buffer, NaiveLSTM(layout, weights, Activation::using_fast_tanh).run(input)), 2e-5);
}

TEST_F(LSTMTest, RejectsWeightListsAndSizesItCannotRead)
{
  const LSTMLayout smallest{1, 1, 1, 1};
  // 16 is the exact count for the smallest layout, so only this list loads.
  EXPECT_NO_THROW(load_lstm(lstm_config(smallest), std::vector<float>(16, 0.1f)));
  const std::vector<std::pair<std::size_t, std::string>> counts{
    {15, "LSTM weights: expected 16 values, got 15"},
    {17, "LSTM weights: expected 16 values, got 17"},
    {0, "LSTM weights: expected 16 values, got 0"}};
  for (const auto& [count, message] : counts)
  {
    // Messages are compared exactly, so their wording is part of what this test pins.
    try
    {
      load_lstm(lstm_config(smallest), std::vector<float>(count, 0.1f));
      ADD_FAILURE() << "expected an exception for " << count << " weights";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }

  // For two layers and H = 100000 the count is 120000000000 + 1700000 + 1 = 120001700001, which
  // the message must show in full.
  const std::vector<std::pair<json, std::string>> configs{
    {json{{"num_layers", 1}, {"input_size", 2}, {"hidden_size", 1}}, "LSTM input_size (2) must equal in_channels (1)"},
    {json{{"num_layers", -1}, {"input_size", 1}, {"hidden_size", 1}}, "LSTM num_layers must not be negative"},
    {json{{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 0}}, "LSTM hidden_size must be positive"},
    // 12 H^2 + 17 H + 1 would overflow 32-bit arithmetic.
    {json{{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 100000}},
     "LSTM weights: expected 120001700001 values, got 16"},
  };
  for (const auto& [config, message] : configs)
  {
    try
    {
      load_lstm(config, std::vector<float>(16, 0.1f));
      ADD_FAILURE() << "expected an exception for " << config.dump();
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // Only the exception type is required for this even larger layout, not its message.
  EXPECT_THROW(load_lstm(json{{"num_layers", 3}, {"input_size", 1}, {"hidden_size", 2000000000}},
                         std::vector<float>(16, 0.1f)),
               std::runtime_error);
}

TEST_F(LSTMTest, ConfigReadsTheKeysWithTheirDefaults)
{
  // Absent in_channels and out_channels default to 1.
  const nam::lstm::LSTMConfig minimal =
    nam::lstm::parse_config_json(json{{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 8}});
  EXPECT_EQ(minimal.num_layers, 2);
  EXPECT_EQ(minimal.input_size, 1);
  EXPECT_EQ(minimal.hidden_size, 8);
  EXPECT_EQ(minimal.in_channels, 1);
  EXPECT_EQ(minimal.out_channels, 1);
  const nam::lstm::LSTMConfig full = nam::lstm::parse_config_json(
    json{{"num_layers", 1}, {"input_size", 2}, {"hidden_size", 3}, {"in_channels", 2}, {"out_channels", 4}});
  EXPECT_EQ(full.in_channels, 2);
  EXPECT_EQ(full.out_channels, 4);

  // A missing required key and a wrong type surface as the json library's own exceptions, not as
  // runtime_error.
  EXPECT_THROW(nam::lstm::parse_config_json(json{{"num_layers", 1}, {"input_size", 1}}), json::out_of_range);
  EXPECT_THROW(nam::lstm::parse_config_json(json{{"num_layers", "1"}, {"input_size", 1}, {"hidden_size", 3}}),
               json::type_error);
}

TEST_F(LSTMTest, ProcessAllocatesNothingAfterReset)
{
  const LSTMLayout layout{2, 16, 2, 2};
  for (const auto kernels : kAllKernels)
  {
    const ScopedKernelChoice choice(kernels);
    auto model = load_lstm(lstm_config(layout), random_weights(static_cast<long>(count_lstm_weights(layout)), 97));
    for (const bool fast : {false, true})
    {
      set_fast_tanh(fast);
      model->Reset(48000.0, 256);
      std::vector<double> left(256, 0.25), right(256, -0.5);
      std::vector<double*> channels{left.data(), right.data()};
      // The counter is created after Reset, so only the process calls below fall within its
      // lifetime.
      AllocationCounter counter;
      // Block sizes vary, including 1, odd sizes and the full 256, all within the size given to
      // Reset.
      for (const int n : {256, 1, 17, 255, 64})
        model->process(channels.data(), channels.data(), n);
      EXPECT_EQ(counter.heap_allocations(), 0u);
    }
  }
}

} // namespace
