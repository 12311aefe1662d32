/*
 * Tests of the Linear model, loaded from documents through `get_dsp`. `load_linear` builds each
 * model and hands it back as a `nam::Linear`, so tests can reach its FFT state. `naive_fir` is the
 * double-precision direct reference that outputs are compared against, over block sequences that
 * straddle partition edges. Further tests cover how the FFT partition layout follows the receptive
 * field, impulse responses and channel routing. They also check in-place processing, what `Reset`
 * keeps, refusal of bad weight counts and oversized buffers, config parsing, and that `process`
 * allocates nothing once `Reset` has run.
 */
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "nam/linear.h"
#include "nam/linear_config.h"
#include "support/counting_allocator.h"
#include "support/run_model.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;

// Writes `implementation`, `in_channels` and `out_channels` only when they differ from the empty
// text or 1, so the common cases leave those keys out and the parser's defaults are exercised.
json linear_config(const int receptive_field, const bool bias, const std::string& implementation,
                   const int in_channels = 1, const int out_channels = 1)
{
  json config{{"receptive_field", receptive_field}, {"bias", bias}};
  if (!implementation.empty())
    config["implementation"] = implementation;
  if (in_channels != 1)
    config["in_channels"] = in_channels;
  if (out_channels != 1)
    config["out_channels"] = out_channels;
  return config;
}

std::unique_ptr<nam::Linear> load_linear(const json& config, const std::vector<float>& weights)
{
  // Every document built here is Linear at 48 kHz, so only `config` and `weights` vary between
  // tests.
  auto model = nam::get_dsp(document(config, weights, 48000.0, "0.5.4", "Linear"), nam::DspLoadOptions{false});
  // The cast confirms that "Linear" really built a `nam::Linear`; if it did not, `model` still
  // owns the object and frees it when the exception leaves.
  auto* linear = dynamic_cast<nam::Linear*>(model.get());
  if (linear == nullptr)
    throw std::logic_error("\"Linear\" did not build a nam::Linear");
  // Ownership moves from `model` to the returned pointer only after the check, so the object is
  // never owned by two pointers at once.
  model.release();
  return std::unique_ptr<nam::Linear>(linear);
}

// y[t] = bias + sum_k taps[k] * x[t - k] in double, silence before the first sample;
// only taps below `taps_used` take part.
Signal naive_fir(const std::vector<float>& weights, const int receptive_field, const bool bias, const Signal& input,
                 const int out_channels, const int taps_used)
{
  // The bias weight follows the taps, at index `receptive_field`. With 3 taps and weights {1, 2,
  // 3, 0.5}, b is 0.5.
  const double b = bias ? weights[static_cast<std::size_t>(receptive_field)] : 0.0;
  Signal output(static_cast<std::size_t>(out_channels), std::vector<double>(input[0].size(), 0.0));
  // Only the first min(in, out) output channels are filtered; any surplus output channel stays all
  // zero, as the widening test expects.
  const std::size_t channels = std::min(input.size(), output.size());
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t t = 0; t < input[c].size(); ++t)
    {
      double sum = b;
      // The bound `k <= t` stands for silence before the first sample. A `taps_used` below
      // `receptive_field` drops the later taps, which models a tail that restarted from silence.
      for (int k = 0; k < taps_used && static_cast<std::size_t>(k) <= t; ++k)
      {
        // Each past sample is rounded to float before it is multiplied, and only the sum is kept
        // in double.
        const auto past = static_cast<float>(input[c][t - static_cast<std::size_t>(k)]);
        sum += static_cast<double>(weights[static_cast<std::size_t>(k)]) * static_cast<double>(past);
      }
      output[c][t] = sum;
    }
  return output;
}

// The usual reference, in which every tap takes part.
Signal naive_fir(const std::vector<float>& weights, const int receptive_field, const bool bias, const Signal& input,
                 const int out_channels = 1)
{
  return naive_fir(weights, receptive_field, bias, input, out_channels, receptive_field);
}

Signal random_input(const int channels, const std::size_t length, const unsigned seed)
{
  Signal input;
  // Channel c uses seed + c, so each channel gets a different signal.
  for (int c = 0; c < channels; ++c)
    input.push_back(random_signal(length, seed + static_cast<unsigned>(c)));
  return input;
}

// `blocks` is the sequence of block sizes fed to `run_in_blocks`; an empty `implementation` leaves
// the key out of the config.
struct ReferenceCase
{
  std::string name;
  int receptive_field;
  bool bias;
  std::string implementation;
  std::vector<int> blocks;
};

void PrintTo(const ReferenceCase& c, std::ostream* os)
{
  *os << c.name;
}

class LinearMatchesDirectConvolution : public testing::TestWithParam<ReferenceCase>
{
};

// Block sizes cross partition boundaries at every phase: 1-frame blocks, odd sizes that are
// no multiple of any partition, and blocks longer than a partition.
TEST_P(LinearMatchesDirectConvolution, OverBlockSequences)
{
  const ReferenceCase& c = GetParam();
  // One weight per tap, plus one for the bias: exactly the count the loader accepts.
  const std::vector<float> weights = random_weights(c.receptive_field + (c.bias ? 1 : 0), 7, 0.3f);
  auto model = load_linear(linear_config(c.receptive_field, c.bias, c.implementation), weights);
  const int max_block = *std::max_element(c.blocks.begin(), c.blocks.end());
  // `Reset` is given the largest block the sequence will send.
  model->Reset(48000.0, max_block);

  // Three receptive fields plus 2000 samples, so the output runs well beyond the point where the
  // history is full.
  const std::size_t length = static_cast<std::size_t>(3 * c.receptive_field + 2000);
  const Signal input = random_input(1, length, 11);
  const Signal expected = naive_fir(weights, c.receptive_field, c.bias, input);
  // A relative error of 2e-5 leaves room for float arithmetic in the model against double sums in
  // the reference.
  EXPECT_LT(relative_error(run_in_blocks(*model, input, c.blocks), expected), 2e-5);
}

// Mixes 1-frame blocks, odd sizes and a block longer than a partition.
const std::vector<int> kAwkwardBlocks{1, 7, 300, 1, 64, 1023, 5};

// With "auto", 256 taps stay direct and 257 switch to FFT, a head of 256 plus a single tail tap.
// The 2100- and 8200-tap cases select partitions of 512 and 1024.
INSTANTIATE_TEST_SUITE_P(
  Linear, LinearMatchesDirectConvolution,
  testing::Values(ReferenceCase{"OneTapDirect", 1, true, "direct", {1}},
                  ReferenceCase{"ShortDirect", 5, true, "", kAwkwardBlocks},
                  ReferenceCase{"ShortForcedFFTHasNoTail", 100, false, "fft", kAwkwardBlocks},
                  ReferenceCase{"AutoAt256RunsDirect", 256, true, "auto", kAwkwardBlocks},
                  ReferenceCase{"AutoAt257OneTailTap", 257, true, "auto", kAwkwardBlocks},
                  ReferenceCase{"FFTOneFrameBlocks", 700, true, "fft", {1}},
                  ReferenceCase{"FFTAwkwardBlocks", 700, false, "partitioned_fft", kAwkwardBlocks},
                  ReferenceCase{"FFTBigBlocks", 1000, true, "fft", {4096}},
                  ReferenceCase{"FFTPartition512", 2100, true, "auto", kAwkwardBlocks},
                  ReferenceCase{"FFTPartition1024", 8200, false, "auto", {333, 2048, 17}},
                  ReferenceCase{"DirectLong", 700, true, "legacy", {1, 300, 7}}),
  [](const testing::TestParamInfo<ReferenceCase>& param_info) { return param_info.param.name; });

// The expected FFT layout for a receptive field and implementation; the sizes are unused when
// `fft` is false.
struct PartitionCase
{
  int receptive_field;
  std::string implementation;
  bool fft;
  int partition_size;
  int head_size;
  int num_partitions;
};

TEST(LinearFFT, PartitionLayoutFollowsTheReceptiveField)
{
  // Under "auto", up to 256 taps run direct. Up to 2048 the partition is 256, up to 8192 it is
  // 512, and beyond that 1024. The head is one partition, and the rest is split into ceil((R -
  // head) / P) tail partitions, e.g. 2049 taps: (2049 - 512) / 512 rounds up to 4. Forced "fft" on
  // 100 taps gives a head of 100 and no tail; "direct" never uses FFT.
  const std::vector<PartitionCase> cases{
    {256, "auto", false, 0, 0, 0},  {257, "auto", true, 256, 256, 1},    {2048, "auto", true, 256, 256, 7},
    {2049, "auto", true, 512, 512, 4}, {8192, "auto", true, 512, 512, 15}, {8193, "auto", true, 1024, 1024, 8},
    {100, "fft", true, 256, 100, 0},  {5000, "direct", false, 0, 0, 0},
  };
  for (const PartitionCase& c : cases)
  {
    SCOPED_TRACE("receptive_field " + std::to_string(c.receptive_field) + " " + c.implementation);
    auto model = load_linear(linear_config(c.receptive_field, false, c.implementation),
                             std::vector<float>(static_cast<std::size_t>(c.receptive_field), 0.0f));
    ASSERT_EQ(model->IsUsingFFT(), c.fft);
    const nam::LinearFFTState* state = model->GetFFTState();
    if (!c.fft)
    {
      EXPECT_EQ(state, nullptr);
      continue;
    }
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->partition_size, c.partition_size);
    // The FFT is twice the partition and the ring four times the partition.
    EXPECT_EQ(state->fft_size, 2 * c.partition_size);
    EXPECT_EQ(state->ring_size, 4 * c.partition_size);
    EXPECT_EQ(state->head_size, c.head_size);
    EXPECT_EQ(state->num_partitions, c.num_partitions);
    // One stored spectrum per tail partition.
    EXPECT_EQ(state->partition_spectra.size(), static_cast<std::size_t>(c.num_partitions));
  }
}

// A forced FFT with no tail has no block to transform: `block_fill` and `spectrum_index` stay 0,
// yet `sample_index` still counts all 1000 samples.
TEST(LinearFFT, ShortKernelRunsNoBlockTransforms)
{
  const std::vector<float> weights = random_weights(100, 3);
  auto model = load_linear(linear_config(100, false, "fft"), weights);
  model->Reset(48000.0, 64);
  const Signal input = random_input(1, 1000, 5);
  run_in_blocks(*model, input, {64});
  const auto& channel = model->GetFFTState()->channels.at(0);
  EXPECT_EQ(channel.block_fill, 0);
  EXPECT_EQ(channel.spectrum_index, 0);
  EXPECT_EQ(model->GetFFTState()->sample_index, 1000);
}

// A hand-checkable response: the taps in order from the impulse itself, bias on every sample.
TEST(Linear, ImpulseGivesTheTapsWithoutDelay)
{
  for (const std::string implementation : {"direct", "fft"})
  {
    SCOPED_TRACE(implementation);
    // Taps {1, 2, 3} and bias 0.5 give 1.5, 2.5 and 3.5 for the impulse's first three samples, and
    // then 0.5 alone. Blocks of 2 cut through the response.
    auto model = load_linear(linear_config(3, true, implementation), {1.0f, 2.0f, 3.0f, 0.5f});
    model->Reset(48000.0, 8);
    Signal impulse = silence(1, 6);
    impulse[0][0] = 1.0;
    const Signal output = run_in_blocks(*model, impulse, {2});
    EXPECT_EQ(output[0], (std::vector<double>{1.5, 2.5, 3.5, 0.5, 0.5, 0.5}));
  }
  // A tail of one partition: tap k appears k samples after the impulse.
  const std::vector<float> taps = random_weights(600, 9);
  // 600 taps run past the head, so here the tail partitions' contribution appears on time too;
  // after tap 599 only silence follows.
  auto model = load_linear(linear_config(600, false, "fft"), taps);
  model->Reset(48000.0, 128);
  Signal impulse = silence(1, 700);
  impulse[0][0] = 1.0;
  const Signal output = run_in_blocks(*model, impulse, {128});
  for (std::size_t k = 0; k < 700; ++k)
    ASSERT_NEAR(output[0][k], k < 600 ? taps[k] : 0.0, 1e-6) << "sample " << k;
}

TEST(Linear, ChannelsAreFilteredApartAndSurplusOutputsAreSilent)
{
  const std::vector<float> weights = random_weights(400, 13);
  for (const std::string implementation : {"direct", "fft"})
  {
    SCOPED_TRACE(implementation);
    // 399 taps plus the bias use all 400 weights. Both channels share the taps, but each is
    // filtered only from its own input.
    auto stereo = load_linear(linear_config(399, true, implementation, 2, 2), weights);
    stereo->Reset(48000.0, 100);
    const Signal input = random_input(2, 1500, 21);
    EXPECT_LT(relative_error(run_in_blocks(*stereo, input, {100, 37}), naive_fir(weights, 399, true, input, 2)),
              2e-5);

    auto widening = load_linear(linear_config(399, true, implementation, 1, 2), weights);
    widening->Reset(48000.0, 100);
    Signal mono = random_input(1, 1500, 23);
    // One input and two outputs: the second output must be silent, and once it is removed the
    // first must match the mono reference.
    Signal output = run_in_blocks(*widening, mono, {100, 37});
    EXPECT_EQ(output[1], std::vector<double>(1500, 0.0));
    output.pop_back();
    EXPECT_LT(relative_error(output, naive_fir(weights, 399, true, mono)), 2e-5);
  }
}

// The fixed-rate island processes in place: the output may overwrite the input it came from.
TEST(Linear, ProcessesInPlace)
{
  const std::vector<float> weights = random_weights(300, 17);
  for (const std::string implementation : {"direct", "fft"})
  {
    SCOPED_TRACE(implementation);
    auto model = load_linear(linear_config(300, false, implementation), weights);
    model->Reset(48000.0, 64);
    const Signal input = random_input(1, 2000, 29);
    Signal buffer = input;
    for (std::size_t start = 0; start < 2000; start += 50)
    {
      double* channel = buffer[0].data() + start;
      // The same pointer serves as input and output, in 50-frame blocks under the reset maximum of
      // 64.
      model->process(&channel, &channel, 50);
    }
    EXPECT_LT(relative_error(buffer, naive_fir(weights, 300, false, input)), 2e-5);
  }
}

// Reset keeps the input history (the directly summed taps see the past) but rebuilds the
// FFT state, whose tail then starts from silence. Pre-warming processes nothing.
TEST(Linear, ResetRestartsOnlyTheFFTTail)
{
  const std::vector<float> weights = random_weights(700, 19);
  const Signal before = random_input(1, 1000, 31);
  const Signal after = silence(1, 800);
  // The reference runs over `before` followed by silence, and its first 1000 samples are dropped,
  // so `expected` covers only the samples after the reset, which still hear `before`.
  Signal joined = before;
  joined[0].insert(joined[0].end(), after[0].begin(), after[0].end());

  for (const std::string implementation : {"direct", "fft"})
  {
    SCOPED_TRACE(implementation);
    auto model = load_linear(linear_config(700, false, implementation), weights);
    EXPECT_EQ(model->GetPrewarmSamples(), 0);
    model->Reset(48000.0, 64);
    run_in_blocks(*model, before, {64});
    // `ResetAndPrewarm` comes between the two runs; with no pre-warm samples it leaves the history
    // as it is.
    model->ResetAndPrewarm(48000.0, 64);
    if (model->IsUsingFFT())
    {
      EXPECT_EQ(model->GetFFTState()->sample_index, 0);
      for (const float value : model->GetFFTState()->channels.at(0).output_ring)
        ASSERT_EQ(value, 0.0f);
    }
    const Signal output = run_in_blocks(*model, after, {64});
    // Direct: every tap sees the kept history. FFT: only the first P = 256 taps do.
    const int taps_used = model->IsUsingFFT() ? 256 : 700;
    Signal expected = naive_fir(weights, 700, false, joined, 1, taps_used);
    expected[0].erase(expected[0].begin(), expected[0].begin() + 1000);
    EXPECT_LT(relative_error(output, expected), 2e-5);
  }
}

TEST(Linear, RejectsAWeightCountThatDoesNotFitTheTaps)
{
  // With 4 taps, 5 weights are needed with a bias and 4 without; each pair here misses by at least
  // one, and the last holds none at all.
  const std::vector<std::pair<bool, std::size_t>> counts{{true, 4}, {false, 5}, {true, 6}, {false, 0}};
  for (const auto& [bias, count] : counts)
  {
    SCOPED_TRACE(std::to_string(count) + (bias ? " with bias" : " without bias"));
    try
    {
      load_linear(linear_config(4, bias, ""), std::vector<float>(count, 0.1f));
      FAIL() << "expected an exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "Params vector does not match expected size based on architecture parameters");
    }
  }
}

// Channel counts cost no weights, so a document of a few bytes could otherwise ask for
// gigabytes: 32 history floats per input channel and one scratch float per output channel
// for every frame of the largest block, and 32 R history floats per input channel at once.
TEST(Linear, RejectsSizesThatWouldNeedHugeBuffers)
{
  struct SizeCase
  {
    int receptive_field;
    int in_channels;
    int out_channels;
    std::string message;
  };
  // Per frame, 32 floats per input channel and one per output channel. 500 in and 385 out is
  // 16385, one over the limit; 500 and 384 fit exactly.
  const std::string per_frame = "Linear channel counts too large: the buffers would hold more than 16384 floats per frame";
  // 32 R per input channel: (2^21 + 1) taps on one channel, or (2^20 + 1) on two, is just past
  // 2^26.
  const std::string history = "Linear receptive_field too large: the history would exceed 67108864 floats";
  const std::vector<SizeCase> cases{
    {1, 1024, 1, per_frame},
    {1, 1, 20000, per_frame},
    {1, 500, 385, per_frame},
    {(1 << 21) + 1, 1, 1, history},
    {(1 << 20) + 1, 2, 2, history},
  };
  for (const SizeCase& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.receptive_field) + " taps, " + std::to_string(c.in_channels) + " in, "
                 + std::to_string(c.out_channels) + " out");
    try
    {
      // The single weight never fits; the expected messages show that the size limits are checked
      // before the weight count.
      load_linear(linear_config(c.receptive_field, false, "", c.in_channels, c.out_channels), {0.5f});
      ADD_FAILURE() << "expected an exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_NO_THROW(load_linear(linear_config(1, false, "", 500, 384), {0.5f})) << "just inside the limit";
}

TEST(LinearConfig, ReadsTheKeysWithTheirDefaults)
{
  const nam::linear::LinearConfig minimal =
    nam::linear::parse_config_json(json{{"receptive_field", 12}, {"bias", true}});
  EXPECT_EQ(minimal.receptive_field, 12);
  EXPECT_TRUE(minimal.bias);
  EXPECT_EQ(minimal.in_channels, 1);
  EXPECT_EQ(minimal.out_channels, 1);
  // Without the optional keys the channels default to 1 and the implementation to Auto.
  EXPECT_EQ(minimal.implementation, nam::LinearImplementation::Auto);

  const nam::linear::LinearConfig full = nam::linear::parse_config_json(
    json{{"receptive_field", 3}, {"bias", false}, {"in_channels", 2}, {"out_channels", 3}, {"implementation", "OLD"}});
  EXPECT_EQ(full.in_channels, 2);
  EXPECT_EQ(full.out_channels, 3);
  // "OLD" maps to Direct.
  EXPECT_EQ(full.implementation, nam::LinearImplementation::Direct);

  // A missing `bias` leaves the JSON library's out_of_range error as it is, and a
  // `receptive_field` given as text its type_error; a receptive field of 0 is refused only when
  // loading.
  EXPECT_THROW(nam::linear::parse_config_json(json{{"receptive_field", 3}}), json::out_of_range);
  EXPECT_THROW(nam::linear::parse_config_json(json{{"receptive_field", "3"}, {"bias", true}}), json::type_error);
  EXPECT_THROW(load_linear(linear_config(0, true, ""), {0.5f}), std::runtime_error);
}

TEST(LinearConfig, ImplementationTextsIgnoreCase)
{
  using nam::LinearImplementation;
  // Case does not matter, and "partitioned" may be joined to "fft" by an underscore or a hyphen.
  const std::vector<std::pair<std::string, LinearImplementation>> texts{
    {"auto", LinearImplementation::Auto},  {"AUTO", LinearImplementation::Auto},
    {"direct", LinearImplementation::Direct}, {"Legacy", LinearImplementation::Direct},
    {"old", LinearImplementation::Direct},  {"FFT", LinearImplementation::FFT},
    {"partitioned_fft", LinearImplementation::FFT}, {"Partitioned-FFT", LinearImplementation::FFT}};
  for (const auto& [text, expected] : texts)
    EXPECT_EQ(nam::linear::parse_implementation(text), expected) << text;

  for (const std::string text : {"fast", "", "partitioned fft"})
  {
    try
    {
      // The config is written by hand because `linear_config` would leave an empty text out, and
      // "" must reach the parser.
      load_linear(json{{"receptive_field", 2}, {"bias", false}, {"implementation", text}}, {1.0f, 0.0f});
      FAIL() << "expected an exception for '" << text << "'";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), "Unsupported Linear implementation: " + text);
    }
  }

  EXPECT_EQ(nam::linear::implementation_to_string(LinearImplementation::Auto), "auto");
  EXPECT_EQ(nam::linear::implementation_to_string(LinearImplementation::Direct), "direct");
  EXPECT_EQ(nam::linear::implementation_to_string(LinearImplementation::FFT), "fft");
  try
  {
    // An enum value outside the three named ones throws instead of returning a name.
    nam::linear::implementation_to_string(static_cast<LinearImplementation>(7));
    FAIL() << "expected an exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Unsupported Linear implementation enum");
  }
}

TEST(Linear, ProcessAllocatesNothingAfterReset)
{
  // The cases cover the direct path, an FFT with no tail, an FFT with tail partitions, and "auto"
  // at 9000 taps, which selects partitions of 1024.
  for (const auto& [receptive_field, implementation] :
       std::vector<std::pair<int, std::string>>{{50, "direct"}, {50, "fft"}, {3000, "fft"}, {9000, "auto"}})
  {
    SCOPED_TRACE(std::to_string(receptive_field) + " " + implementation);
    auto model = load_linear(linear_config(receptive_field, true, implementation, 2, 2),
                             random_weights(receptive_field + 1, 37));
    constexpr int kMaxBlock = 512;
    model->Reset(48000.0, kMaxBlock);
    std::vector<double> left(kMaxBlock, 0.25), right(kMaxBlock, -0.5);
    std::vector<double*> channels{left.data(), right.data()};
    AllocationCounter counter;
    for (int round = 0; round < 30; ++round)
      for (const int n : {kMaxBlock, 1, 17, 511, 128, 3, 64, kMaxBlock})
        model->process(channels.data(), channels.data(), n);
    EXPECT_EQ(counter.heap_allocations(), 0u);
  }
}

} // namespace
