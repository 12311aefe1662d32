/*
 * Tests for SlimmableWavenet: how a size in [0, 1] picks one allowed width per layer array, which
 * breakpoints it reports, which documents are refused at load and with what message, how the
 * allowed widths are read, and how a staged narrower model relates to the running one across
 * Reset, SetMaxBufferSize, prewarm and the pre-warm flag. The load helpers go through get_dsp and
 * hand back the concrete type. Most checks run the model and compare its output with
 * narrow_reference, built from the same weights at the expected widths. Any difference in state,
 * such as kept history, a missing prewarm or a missing sizing, then shows up as a sample mismatch.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/config_parser_registry.h"
#include "nam/get_dsp.h"
#include "nam/slimmable_model.h"
#include "nam/slimmable_wavenet/config.h"
#include "nam/slimmable_wavenet/model.h"
#include "nam/wavenet/config.h"
#include "reference.h"
#include "support/counting_allocator.h"
#include "support/run_model.h"

namespace
{
using namespace hollowgrit::test;
using nam::slimmable_wavenet::SlimmableWavenet;

// "SlimmableWavenet" is registered by the plug-in, not by the runtime; register it the same way.
void register_slimmable_wavenet()
{
  // Checked first so that each test may call this, and the parser is registered at most once per
  // process.
  auto& registry = nam::ConfigParserRegistry::instance();
  if (!registry.hasParser("SlimmableWavenet"))
    registry.registerParser("SlimmableWavenet", nam::slimmable_wavenet::create_config);
}

// The type is checked while the unique_ptr still owns the model, so on the throw the wrong-typed
// model is freed during unwinding.
std::unique_ptr<SlimmableWavenet> load(const json& doc)
{
  std::unique_ptr<nam::DSP> model = nam::get_dsp(doc, nam::DspLoadOptions{false});
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
  if (slim == nullptr)
    throw std::logic_error("not a SlimmableWavenet");
  // Released only after the cast succeeded; the same object then moves into the returned pointer.
  model.release();
  return std::unique_ptr<SlimmableWavenet>(slim);
}

// Builds the slimmable document from a layout, one allowed-width list per array (an empty list
// leaves that array unslimmable) and the flat weights.
std::unique_ptr<SlimmableWavenet> load(const WaveNetLayout& layout, const std::vector<std::vector<int>>& allowed,
                                       const std::vector<float>& weights)
{
  return load(slimmable_document(layout, allowed, weights));
}

// Allowed widths [2, 4, 8] on an array of 8 channels.
class SizeToWidths : public testing::Test
{
protected:
  // Members initialize in declaration order: weights needs full, and slim needs both, so
  // reordering these would read unbuilt members.
  const WaveNetLayout full = bottleneck_layout();
  const std::vector<float> weights = random_weights(count_weights(full), 1);
  std::unique_ptr<SlimmableWavenet> slim = load(full, {{2, 4, 8}}, weights);
};

TEST_F(SizeToWidths, EntryIsTheFloorOfCountTimesSize)
{
  // With three widths the entry is floor(3 * size), clamped to [0, 2]: 0.33 gives floor(0.99) = 0,
  // so 2; 0.34 gives floor(1.02) = 1, so 4; 0.67 gives floor(2.01) = 2, so 8; 1.0 gives 3, clamped
  // to 8. Out-of-range sizes clamp, and NaN picks the full width.
  const struct
  {
    double size;
    int width;
  } cases[] = {{0.0, 2},  {0.33, 2}, {0.34, 4}, {0.67, 8}, {1.0, 8},
               {-0.5, 2}, {7.0, 8},  {std::numeric_limits<double>::quiet_NaN(), 8}};
  for (const auto& c : cases)
  {
    slim->SetSlimmableSize(c.size);
    EXPECT_EQ(slim->GetSlimmableChannels(), std::vector<int>{c.width}) << "size " << c.size;
  }
  // The breakpoints are i / 3 for i = 1, 2, compared exactly, so they must equal the doubles that
  // 1.0 / 3.0 and 2.0 / 3.0 produce.
  EXPECT_EQ(slim->GetSlimmableSizeBreakpoints(), (std::vector<double>{1.0 / 3.0, 2.0 / 3.0}));
}

// n * (i / n) falls just below i for some n and i (15/22 and 1/49 among them); a reported
// breakpoint must still select the wider width, and the double just below it the narrower one.
TEST(SlimmableSizeBreakpoints, EachSelectsTheNextWidth)
{
  // For each boundary the breakpoint itself must select width i + 1 and the double just below it
  // width i, so a rounding slip at any breakpoint fails here.
  for (const int channels : {3, 22, 49})
  {
    WaveNetLayout full;
    full.arrays[0].channels = channels;
    full.arrays[0].bottleneck = channels;
    full.arrays[0].kernel_sizes = {1};
    full.arrays[0].dilations = {1};
    json config = config_json(full);
    // With no kwargs the widths are every count from 1 to channels, which gives channels - 1
    // breakpoints.
    config["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}}; // widths 1 ... channels
    auto slim = load(document(config, random_weights(count_weights(full), 2)));
    const std::vector<double> breakpoints = slim->GetSlimmableSizeBreakpoints();
    ASSERT_EQ(breakpoints.size(), static_cast<std::size_t>(channels - 1));
    for (int i = 1; i < channels; ++i)
    {
      const double b = breakpoints[static_cast<std::size_t>(i - 1)];
      slim->SetSlimmableSize(b);
      EXPECT_EQ(slim->GetSlimmableChannels(), std::vector<int>{i + 1}) << i << "/" << channels;
      // nextafter toward zero gives the largest double below b, so there is no gap between the two
      // widths.
      slim->SetSlimmableSize(std::nextafter(b, 0.0));
      EXPECT_EQ(slim->GetSlimmableChannels(), std::vector<int>{i}) << "below " << i << "/" << channels;
    }
  }
}

// Breakpoints from all arrays are merged, sorted and deduplicated.
TEST(SlimmableSizeBreakpoints, AreSortedAndDistinctOverArrays)
{
  WaveNetLayout full;
  LayerArrayLayout first;
  first.channels = 8;
  first.bottleneck = 8;
  first.head_size = 8;
  LayerArrayLayout second = first;
  second.input_size = 8;
  second.head_size = 1;
  full.arrays = {first, second};
  const std::vector<float> weights = random_weights(count_weights(full), 4);
  const struct
  {
    std::vector<std::vector<int>> allowed;
    std::vector<double> breakpoints;
  } cases[] = {
    {{{4, 8}, {2, 4, 8}}, {1.0 / 3.0, 0.5, 2.0 / 3.0}},
    {{{2, 4, 8}, {}}, {1.0 / 3.0, 2.0 / 3.0}},
    {{{8}, {}}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(load(full, c.allowed, weights)->GetSlimmableSizeBreakpoints(), c.breakpoints);
}

// One load-time refusal: a patch on the slimmable config and the exact runtime_error text it must
// raise.
struct RejectCase
{
  const char* name;
  const char* patch; // JSON patch applied to the slimmable config of bottleneck_layout with [2, 4, 8]
  const char* message;
};

// Descending and Repeated share one message, so the order must be strictly ascending. A null list
// on the only array leaves no slimmable array at all.
const RejectCase kRejectCases[] = {
  {"Descending", R"([{"op":"replace","path":"/layers/0/slimmable/kwargs/allowed_channels","value":[4,2,8]}])",
   "SlimmableWavenet: allowed_channels must be sorted ascending"},
  {"Repeated", R"([{"op":"replace","path":"/layers/0/slimmable/kwargs/allowed_channels","value":[2,2,8]}])",
   "SlimmableWavenet: allowed_channels must be sorted ascending"},
  {"LastNotFull", R"([{"op":"replace","path":"/layers/0/slimmable/kwargs/allowed_channels","value":[2,4]}])",
   "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
  {"ZeroWidth", R"([{"op":"replace","path":"/layers/0/slimmable/kwargs/allowed_channels","value":[0,8]}])",
   "SlimmableWavenet: allowed_channels entries must be >= 1"},
  {"NoSlimmableArray", R"([{"op":"replace","path":"/layers/0/slimmable/kwargs/allowed_channels","value":null}])",
   "SlimmableWavenet: at least one layer array must have allowed_channels"},
  {"PostStackHead",
   R"([{"op":"replace","path":"/head","value":{"channels":2,"out_channels":1,"kernel_sizes":[1],"activation":"Tanh"}}])",
   "SlimmableWavenet: post-stack head is not supported"},
  {"UnknownMethod", R"([{"op":"replace","path":"/layers/0/slimmable/method","value":"uniform"}])",
   "SlimmableWavenet: unsupported slimmable method 'uniform'"},
};

class RejectedAtLoad : public testing::TestWithParam<RejectCase>
{
};

// Each document is tried under both architecture names, so the checks hold whether the WaveNet
// loader dispatches or the registered SlimmableWavenet parser reads the config.
TEST_P(RejectedAtLoad, WithItsMessage)
{
  const WaveNetLayout full = bottleneck_layout();
  const json config = slimmable_config(full, {{2, 4, 8}}).patch(json::parse(GetParam().patch));
  const std::vector<float> weights = random_weights(count_weights(full), 1);
  register_slimmable_wavenet();
  // ADD_FAILURE, unlike FAIL, lets the loop go on to the other name; an exception of another type
  // leaves the test and fails it.
  for (const char* architecture : {"WaveNet", "SlimmableWavenet"})
  {
    try
    {
      nam::get_dsp(document(config, weights, 48000.0, "0.5.4", architecture));
      ADD_FAILURE() << architecture << " accepted the document";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), GetParam().message) << architecture;
    }
  }
}

// The case name becomes the test suffix, so names must stay valid identifiers.
INSTANTIATE_TEST_SUITE_P(Documents, RejectedAtLoad, testing::ValuesIn(kRejectCases),
                         [](const testing::TestParamInfo<RejectCase>& param_info) { return std::string(param_info.param.name); });

// The constructor is called directly, without the parser: two width lists for bottleneck_layout's
// single array must be refused by the constructor itself.
TEST(SlimmableWavenetConstructor, NeedsOneWidthListPerArray)
{
  const json config = config_json(bottleneck_layout());
  nam::wavenet::WaveNetConfig parsed = nam::wavenet::parse_config_json(config, 48000.0);
  try
  {
    SlimmableWavenet(parsed.layer_array_params, {{2, 8}, {}}, 1, 1.0f, false, nullptr,
                     random_weights(count_weights(bottleneck_layout()), 1), 48000.0);
    FAIL();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
  }
}

// One weight short and then one too many (minus 1, plus 2) both fail, so the full-width weight
// count must match exactly.
TEST(SlimmableWavenetConstructor, ChecksTheFullWeightCount)
{
  const WaveNetLayout full = bottleneck_layout();
  std::vector<float> weights = random_weights(count_weights(full) - 1, 1);
  EXPECT_THROW(load(full, {{2, 4, 8}}, weights), std::runtime_error);
  weights.resize(weights.size() + 2, 0.5f);
  EXPECT_THROW(load(full, {{2, 4, 8}}, weights), std::runtime_error);
}

// A missing, null or non-object slimmable entry, zero channels or a null list all mean not
// slimmable (empty). A known method without a list means 1 ... channels, and 2.9 reads as 2.
TEST(SlimmableAllowedChannels, ReadFromTheSlimmableObject)
{
  const struct
  {
    const char* layer_array;
    std::vector<int> widths;
  } cases[] = {
    {R"({"channels":3})", {}},
    {R"({"channels":3,"slimmable":null})", {}},
    {R"({"channels":3,"slimmable":[1]})", {}},
    {R"({"channels":3,"slimmable":{"method":"slice_channels_uniform"}})", {1, 2, 3}},
    {R"({"channels":3,"slimmable":{"method":"slice_channels_uniform","kwargs":{}}})", {1, 2, 3}},
    {R"({"channels":0,"slimmable":{"method":"slice_channels_uniform"}})", {}},
    {R"({"channels":3,"slimmable":{"method":"slice_channels_uniform","kwargs":{"allowed_channels":null}}})", {}},
    {R"({"channels":3,"slimmable":{"method":"slice_channels_uniform","kwargs":{"allowed_channels":[1,2.9,3]}}})",
     {1, 2, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nam::slimmable_wavenet::parse_allowed_channels(json::parse(c.layer_array)), c.widths) << c.layer_array;

  // An empty object has no method, which reads as the empty name and is refused as unsupported; a
  // non-array list raises json::type_error instead.
  try
  {
    nam::slimmable_wavenet::parse_allowed_channels(json::parse(R"({"channels":3,"slimmable":{}})"));
    FAIL();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "SlimmableWavenet: unsupported slimmable method ''");
  }
  EXPECT_THROW(nam::slimmable_wavenet::parse_allowed_channels(json::parse(
                 R"({"channels":3,"slimmable":{"method":"slice_channels_uniform","kwargs":{"allowed_channels":"x"}}})")),
               json::type_error);
}

// Without a list the allowed widths are 1 ... channels; an absurd channel count must be refused
// as the plain WaveNet refuses it, before a list of that length is built.
TEST(SlimmableAllowedChannels, AnOversizedLayoutIsRefusedBeforeTheDefaultListIsBuilt)
{
  WaveNetLayout full;
  full.arrays[0].kernel_sizes = {1};
  full.arrays[0].dilations = {1};
  json config = config_json(full);
  // Two billion still fits in an int, so the refusal must come from the size check and not from
  // parsing.
  config["layers"][0]["channels"] = 2000000000;
  config["layers"][0]["bottleneck"] = 2000000000;
  json slimmable = config;
  slimmable["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
  const std::vector<float> weights(4, 0.5f);

  // The plain WaveNet's message is recorded so the slimmable path must fail with the same text.
  std::string expected;
  try
  {
    nam::get_dsp(document(config, weights));
    FAIL() << "the plain WaveNet accepted the layout";
  }
  catch (const std::invalid_argument& e)
  {
    expected = e.what();
  }
  // Started after the plain attempt, so only the slimmable load is counted.
  AllocationCounter counter;
  try
  {
    nam::get_dsp(document(slimmable, weights));
    ADD_FAILURE() << "the slimmable WaveNet accepted the layout";
  }
  catch (const std::invalid_argument& e)
  {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  // 1 << 26 is 67,108,864 bytes, while a default list of 2,000,000,000 ints would take about 8 GB,
  // so no request that large may occur.
  EXPECT_LT(counter.largest_request(), std::size_t{1} << 26);
}

// Both ways into the slimmable form build the same full-width model as the plain WaveNet.
TEST(SlimmableWavenetLoading, WaveNetDispatchAndSlimmableWavenetArchitecture)
{
  register_slimmable_wavenet();
  const WaveNetLayout full = two_array_layout();
  const std::vector<float> weights = random_weights(count_weights(full), 6);
  const json config = slimmable_config(full, {{1, 2, 4}, {2, 3}});
  // The WaveNet architecture with slimmable layers, the SlimmableWavenet architecture, and the
  // same config nested under "model".
  const json documents[] = {
    document(config, weights),
    document(config, weights, 48000.0, "0.5.4", "SlimmableWavenet"),
    document(json{{"model", config}}, weights, 48000.0, "0.5.4", "SlimmableWavenet"),
  };
  auto plain = nam::get_dsp(document(full, weights), nam::DspLoadOptions{false});
  // A plain document must not turn slimmable.
  EXPECT_EQ(dynamic_cast<nam::SlimmableModel*>(plain.get()), nullptr);
  plain->Reset(48000.0, kMaxBlock);
  const Signal input = test_signal(1, 300, 3);
  const Signal expected = run(*plain, input);
  for (const json& doc : documents)
  {
    auto slim = load(doc);
    EXPECT_EQ(slim->NumInputChannels(), 1);
    EXPECT_EQ(slim->NumOutputChannels(), 2);
    EXPECT_DOUBLE_EQ(slim->GetExpectedSampleRate(), 48000.0);
    // Loading starts at the last entry of each list, the full widths.
    EXPECT_EQ(slim->GetSlimmableChannels(), (std::vector<int>{4, 3}));
    slim->Reset(48000.0, kMaxBlock);
    EXPECT_EQ(run(*slim, input), expected);
  }
}

// A staged model and the running one: what each later request does with them.
class Staging : public testing::Test
{
protected:
  // The input has 600 samples, so half() splits it into 300 and 300.
  const WaveNetLayout full = bottleneck_layout();
  const std::vector<float> weights = random_weights(count_weights(full), 9);
  std::unique_ptr<SlimmableWavenet> slim = load(full, {{2, 4, 8}}, weights);
  const Signal input = test_signal(1, 600, 4);

  // Only channel 0 is split, and the result has one channel; for an odd length the second half is
  // one sample longer.
  static Signal half(const Signal& s, const bool second)
  {
    const auto middle = s[0].begin() + static_cast<long>(s[0].size() / 2);
    return {second ? std::vector<double>(middle, s[0].end()) : std::vector<double>(s[0].begin(), middle)};
  }
  // Appends b channel by channel; b needs at least as many channels as a.
  static Signal joined(const Signal& a, const Signal& b)
  {
    Signal out = a;
    for (std::size_t c = 0; c < a.size(); ++c)
      out[c].insert(out[c].end(), b[c].begin(), b[c].end());
    return out;
  }
  // The uninterrupted output of a freshly reset model of these widths.
  Signal continuous(const std::vector<int>& widths) const
  {
    auto reference = narrow_reference(full, widths, weights);
    reference->Reset(48000.0, kMaxBlock);
    return run(*reference, input);
  }
};

// The request for 0.0 reports {2} at once, but returning to 1.0 before any block runs must keep
// the running full-width model with its history.
TEST_F(Staging, ReturningToTheRunningWidthsCancelsTheStagedModel)
{
  slim->Reset(48000.0, kMaxBlock);
  const Signal first = run(*slim, half(input, false));
  slim->SetSlimmableSize(0.0);
  EXPECT_EQ(slim->GetSlimmableChannels(), std::vector<int>{2});
  slim->SetSlimmableSize(1.0);
  EXPECT_EQ(slim->GetSlimmableChannels(), std::vector<int>{8});
  // Had the narrow model been adopted, or the full one rebuilt, the history would break here.
  EXPECT_EQ(joined(first, run(*slim, half(input, true))), continuous({8}));
}

// 0.0 and 0.2 both give floor(0.6) = 0, width 2, so the second request matches the running widths.
TEST_F(Staging, TheSameWidthsAgainBuildNothing)
{
  slim->Reset(48000.0, kMaxBlock);
  slim->SetSlimmableSize(0.0);
  const Signal first = run(*slim, half(input, false));
  slim->SetSlimmableSize(0.2);
  EXPECT_EQ(joined(first, run(*slim, half(input, true))), continuous({2}));
}

// 0.5 gives floor(1.5) = 1, width 4; after half the input at width 8, the new model must match a
// fresh width-4 run from sample 0.
TEST_F(Staging, ANewWidthStartsFromSilenceAtTheNextBlock)
{
  slim->Reset(48000.0, kMaxBlock);
  run(*slim, half(input, false));
  slim->SetSlimmableSize(0.5);
  EXPECT_EQ(run(*slim, input), continuous({4}));
}

// The plug-in's order: size first, then Reset and prewarm on the host's block size.
TEST_F(Staging, StagedBeforeTheFirstResetIsSizedAndPrewarmedWithTheActiveModel)
{
  slim->SetSlimmableSize(0.0);
  slim->Reset(48000.0, kMaxBlock);
  slim->prewarm();
  auto reference = narrow_reference(full, {2}, weights);
  reference->Reset(48000.0, kMaxBlock);
  reference->prewarm();
  EXPECT_EQ(run(*slim, input), run(*reference, input));
}

// No Reset is called, so SetMaxBufferSize alone has to size the full model and, later, the staged
// narrow one.
TEST_F(Staging, SetMaxBufferSizeAloneSizesActiveAndStagedModels)
{
  slim->SetMaxBufferSize(kMaxBlock);
  auto full_reference = narrow_reference(full, {8}, weights);
  full_reference->SetMaxBufferSize(kMaxBlock);
  EXPECT_EQ(run(*slim, half(input, false)), run(*full_reference, half(input, false)));

  slim->SetSlimmableSize(0.0);
  auto reference = narrow_reference(full, {2}, weights);
  reference->SetMaxBufferSize(kMaxBlock);
  EXPECT_EQ(run(*slim, input), run(*reference, input));
}

// The pre-warm-on-reset flag a staged model follows: this model's flag when it was built, and
// every later SetPrewarmOnReset. The model is loaded with the flag off.
TEST_F(Staging, StagedModelFollowsThePrewarmFlag)
{
  const struct
  {
    const char* name;
    bool flag_before_staging;
    int flag_after_staging; // -1: left alone
    bool prewarmed;
  } cases[] = {
    {"copied when built", true, -1, true},
    {"set while staged", false, 1, true},
    {"cleared while staged", true, 0, false},
  };
  // Reloaded each time because the flag belongs to the model, and each case must start from a
  // model loaded with it off.
  for (const auto& c : cases)
  {
    auto model = load(full, {{2, 4, 8}}, weights);
    ASSERT_FALSE(model->GetPrewarmOnReset());
    model->SetPrewarmOnReset(c.flag_before_staging);
    {
      // The staging thread's own default says otherwise, so only the model's flag can decide.
      const nam::ScopedPrewarmOnResetDefault thread_default(!c.flag_before_staging);
      model->SetSlimmableSize(0.0);
    }
    // -1 leaves the flag as it stood when the model was staged.
    if (c.flag_after_staging >= 0)
      model->SetPrewarmOnReset(c.flag_after_staging == 1);
    model->Reset(48000.0, kMaxBlock);

    auto reference = narrow_reference(full, {2}, weights);
    reference->Reset(48000.0, kMaxBlock);
    // The reference is prewarmed only where the case expects it, so a differing pre-warm state
    // shows as different output.
    if (c.prewarmed)
      reference->prewarm();
    EXPECT_EQ(run(*model, input), run(*reference, input)) << c.name;
  }
}

// A model pre-warmed before anything sized it takes the default block size of 4096, and so
// does every model staged after that; otherwise the next width would run unsized.
TEST_F(Staging, PrewarmBeforeAnySizingSizesLaterModelsToo)
{
  // No Reset or SetMaxBufferSize comes first; the staged width-2 model must still run sized to
  // 4096.
  slim->prewarm();
  ASSERT_EQ(slim->GetMaxBufferSize(), 4096);
  slim->SetSlimmableSize(0.0);
  auto reference = narrow_reference(full, {2}, weights);
  reference->SetMaxBufferSize(4096);
  EXPECT_EQ(run(*slim, input), run(*reference, input));
}

// Array 1 has a head 1x1 as wide as its channels: narrowing it leaves array 0's head outputs
// narrower than array 1's head sum, which the WaveNet refuses.
TEST(SlimmableWavenetFailure, LeavesTheStagedModelInPlace)
{
  WaveNetLayout full;
  LayerArrayLayout first;
  first.channels = 4;
  first.bottleneck = 4;
  first.head_size = 4;
  LayerArrayLayout second = first;
  second.input_size = 4;
  second.head1x1_active = true;
  second.head1x1_out_channels = 4;
  second.head_size = 1;
  full.arrays = {first, second};
  const std::vector<float> weights = random_weights(count_weights(full), 13);
  auto slim = load(full, {{1, 2, 4}, {2, 4}}, weights);
  slim->Reset(48000.0, kMaxBlock);
  // 0.5 picks floor(3 * 0.5) = 1 in array 0 (width 2) and floor(2 * 0.5) = 1 in array 1 (width 4).
  slim->SetSlimmableSize(0.5);
  ASSERT_EQ(slim->GetSlimmableChannels(), (std::vector<int>{2, 4}));
  // 0.0 asks for {1, 2}, which narrows array 1's head 1x1; the throw must leave {2, 4} reported
  // and running with its state intact.
  EXPECT_THROW(slim->SetSlimmableSize(0.0), std::runtime_error);
  EXPECT_EQ(slim->GetSlimmableChannels(), (std::vector<int>{2, 4}));

  auto reference = narrow_reference(full, {2, 4}, weights);
  reference->Reset(48000.0, kMaxBlock);
  const Signal input = test_signal(1, 300, 2);
  EXPECT_EQ(run(*slim, input), run(*reference, input));
}

} // namespace
