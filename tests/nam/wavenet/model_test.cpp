/*
 * Compares the WaveNet built by nam::get_dsp with naive_wavenet, a reference computed over the
 * whole signal, across many layouts. It then checks properties of the streaming model: the exact
 * weight count of the embedded profile, the head-scale weight, pre-warm, block splitting, Reset,
 * in-place processing and the constructor's argument checks. Documents come from document(), which
 * pairs a layout or config with a weight vector. Each streaming test calls Reset with a sample
 * rate and a maximum block size before run_in_blocks feeds the input in the listed block sizes.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "nam/wavenet/config.h"
#include "nam/wavenet/model.h"
#include "support/naive_wavenet.h"
#include "support/run_model.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;

std::unique_ptr<nam::DSP> load(const json& doc)
{
  // Pre-warm on Reset is off, so a model starts cold and its output can be compared with a
  // reference that has only silence before the first sample.
  return nam::get_dsp(doc, nam::DspLoadOptions{false});
}

Signal random_input(const int channels, const std::size_t length, const unsigned seed)
{
  // Channel c uses seed + c, so channels differ from each other, while the same arguments always
  // give the same signal.
  Signal input;
  for (int c = 0; c < channels; ++c)
    input.push_back(random_signal(length, seed + static_cast<unsigned>(c)));
  return input;
}

struct ReferenceCase
{
  std::string name;
  // A factory rather than a value, so each test builds its own layout when it runs.
  std::function<WaveNetLayout()> layout;
};

// Three layers with different kernel sizes (3, 2, 4), dilations (1, 3, 2) and activations, so
// mixing up per-layer settings changes the output. The head uses kernel 3 and dilation 2.
WaveNetLayout base_layout()
{
  WaveNetLayout layout;
  LayerArrayLayout& a = layout.arrays[0];
  a.channels = 3;
  a.bottleneck = 2;
  a.kernel_sizes = {3, 2, 4};
  a.dilations = {1, 3, 2};
  a.activations = {"Tanh", "SiLU", "ReLU"};
  a.head_size = 1;
  a.head_kernel_size = 3;
  a.head_dilation = 2;
  return layout;
}

// Two input channels feed a two-channel condition, so FiLMs see more than one condition row.
WaveNetLayout film_layout(const int slot)
{
  WaveNetLayout layout = base_layout();
  layout.in_channels = 2;
  LayerArrayLayout& a = layout.arrays[0];
  a.input_size = 2;
  a.condition_size = 2;
  // Even slots use gated mode and odd slots use blended mode.
  a.gating_mode = slot % 2 == 0 ? "gated" : "blended";
  a.activations = {"Tanh"};
  a.head1x1_active = true;
  a.head1x1_out_channels = 2;
  // Only the slot under test gets a FiLM; its second field is false only for kActivationPost.
  a.films[slot] = FiLMLayout{true, slot != kActivationPost, 1};
  return layout;
}

std::vector<ReferenceCase> reference_cases()
{
  // Most cases change one feature of base_layout; ThreeLayerArrays, EverythingAtOnce and
  // EmbeddedProfileLayout combine several.
  std::vector<ReferenceCase> cases{
    {"PlainPerLayerActivations", base_layout},
    {"Gated",
     [] {
       auto l = base_layout();
       l.arrays[0].gating_mode = "gated";
       return l;
     }},
    {"Blended",
     [] {
       auto l = base_layout();
       l.arrays[0].gating_mode = "blended";
       l.arrays[0].activations = {"Softsign"};
       l.arrays[0].secondary_activation = "Sigmoid";
       return l;
     }},
    {"GroupedConvolutions",
     [] {
       auto l = base_layout();
       l.in_channels = 2;
       auto& a = l.arrays[0];
       // Each group count divides the widths it splits: groups_input 2 over input 2 and channels
       // 4, and layer1x1_groups 4 over 4.
       a.input_size = 2;
       a.condition_size = 2;
       a.channels = 4;
       a.bottleneck = 4;
       a.groups_input = 2;
       a.groups_input_mixin = 2;
       a.layer1x1_groups = 4;
       return l;
     }},
    {"DepthwiseDilatedConvolution",
     [] {
       auto l = base_layout();
       auto& a = l.arrays[0];
       a.channels = 4;
       a.bottleneck = 4;
       // With groups equal to the 4 channels, each group convolves a single channel.
       a.groups_input = 4;
       return l;
     }},
    {"Head1x1",
     [] {
       auto l = base_layout();
       auto& a = l.arrays[0];
       a.head1x1_active = true;
       a.head1x1_out_channels = 3;
       a.head_size = 2;
       return l;
     }},
    {"WithoutLayer1x1",
     [] {
       auto l = base_layout();
       auto& a = l.arrays[0];
       a.layer1x1_active = false;
       a.bottleneck = a.channels;
       return l;
     }},
    {"ThreeLayerArrays",
     [] {
       WaveNetLayout l;
       LayerArrayLayout a0;
       a0.channels = 3;
       a0.bottleneck = 2;
       a0.head_size = 2;
       LayerArrayLayout a1;
       // Each array's input_size equals the previous array's channels: 3 from a0, then 2 from a1.
       a1.input_size = 3;
       a1.channels = 2;
       a1.bottleneck = 2;
       a1.kernel_sizes = {3};
       a1.dilations = {2};
       a1.head_size = 4;
       a1.head_kernel_size = 2;
       LayerArrayLayout a2;
       a2.input_size = 2;
       a2.channels = 4;
       a2.bottleneck = 3;
       a2.gating_mode = "gated";
       a2.head1x1_active = true;
       a2.head1x1_out_channels = 4;
       a2.head_size = 1;
       l.arrays = {a0, a1, a2};
       return l;
     }},
    {"PostStackHead",
     [] {
       auto l = base_layout();
       l.arrays[0].head_size = 2;
       l.head = PostHeadLayout{3, 2, {3, 1, 2}, "Tanh"};
       return l;
     }},
    {"ConditionModel",
     [] {
       auto condition = std::make_shared<WaveNetLayout>();
       condition->arrays[0].head_size = 2;
       auto l = base_layout();
       // condition_size 2 equals the condition model's head_size.
       l.arrays[0].condition_size = 2;
       l.condition = condition;
       // The condition model's weights come from their own seed and travel with the layout, apart
       // from the outer weight vector.
       l.condition_weights = random_weights(count_weights(*condition), 7);
       return l;
     }},
    {"EverythingAtOnce", rich_layout},
    {"EmbeddedProfileLayout", embedded_profile_layout},
  };
  // Adds one FiLM case per slot, named "FiLM_" followed by that slot's key.
  for (int slot = 0; slot < kFiLMSlots; ++slot)
    cases.push_back({std::string("FiLM_") + film_key(slot), [slot] { return film_layout(slot); }});
  return cases;
}

void PrintTo(const ReferenceCase& c, std::ostream* os)
{
  *os << c.name;
}

class WaveNetAgainstReference : public testing::TestWithParam<ReferenceCase>
{
};

// Streaming in uneven blocks after a plain Reset must reproduce the whole-signal reference
// computed with silence before the first sample.
TEST_P(WaveNetAgainstReference, MatchesNaiveModelOnRandomWeights)
{
  const WaveNetLayout layout = GetParam().layout();
  // Every case uses seed 1234, so a failure can be reproduced with the same weights.
  const std::vector<float> weights = random_weights(count_weights(layout), 1234);
  auto model = load(document(layout, weights));
  ASSERT_EQ(model->NumInputChannels(), layout.in_channels);
  ASSERT_EQ(model->NumOutputChannels(), layout.output_channels());

  const Signal input = random_input(layout.in_channels, 400, 5);
  const Signal expected = naive_wavenet(layout, weights, input);
  model->Reset(48000.0, 64);
  // Uneven block sizes, including a single sample, none larger than the 64 passed to Reset.
  const Signal actual = run_in_blocks(*model, input, {37, 1, 64, 13});

  // A small relative tolerance absorbs float rounding differences between the streaming path and
  // the reference.
  EXPECT_LT(relative_error(actual, expected), 2e-5);
  // Sums the squared reference output over all channels.
  double energy = 0.0;
  for (const auto& channel : expected)
    for (double v : channel)
      energy += v * v;
  EXPECT_GT(energy, 1e-6) << "a silent reference would prove nothing";
}

INSTANTIATE_TEST_SUITE_P(Layouts, WaveNetAgainstReference, testing::ValuesIn(reference_cases()),
                         [](const testing::TestParamInfo<ReferenceCase>& param_info) { return param_info.param.name; });

std::vector<float> embedded_weights(const unsigned seed = 42)
{
  // 1871 weights, the count that LoadsFromExactlyTheDocumentedWeightCount checks; the seed
  // defaults to 42.
  return random_weights(1871, seed, 0.3f);
}

TEST(EmbeddedProfileLayout, LoadsFromExactlyTheDocumentedWeightCount)
{
  EXPECT_EQ(count_weights(embedded_profile_layout()), 1871);
  const json config = embedded_profile_config();
  auto model = load(document(config, embedded_weights()));
  auto* wavenet = dynamic_cast<nam::wavenet::WaveNet*>(model.get());
  ASSERT_NE(wavenet, nullptr);
  EXPECT_EQ(wavenet->get_num_weights(), 1871);
  EXPECT_EQ(wavenet->get_receptive_field(), 6346);
  // Pre-warm runs one sample more than the receptive field: 6346 + 1 = 6347.
  EXPECT_EQ(wavenet->GetPrewarmSamples(), 6347);
  EXPECT_EQ(wavenet->NumInputChannels(), 1);
  EXPECT_EQ(wavenet->NumOutputChannels(), 1);
  EXPECT_DOUBLE_EQ(wavenet->GetExpectedSampleRate(), 48000.0);
}

TEST(EmbeddedProfileLayout, RejectsOneWeightTooFewOrTooMany)
{
  const json config = embedded_profile_config();
  struct Case
  {
    long count;
    std::string message;
  };
  // 1870 is one short, 1872 one over, and 0 is none. Short counts fail during assignment, while
  // the surplus of 1872 is reported after all 1871 weights are assigned.
  for (const Case& c : {Case{1870, "Weight mismatch: provided 1870 weights, but the model expects more."},
                        Case{1872, "Weight mismatch: assigned 1871 weights, but 1872 were provided."},
                        Case{0, "Weight mismatch: provided 0 weights, but the model expects more."}})
  {
    try
    {
      load(document(config, random_weights(c.count, 1)));
      // Reached only if load() returned normally.
      ADD_FAILURE() << c.count << " weights were accepted";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The literal embedded config (activation objects, per-layer gating arrays, null
// secondaries, inactive FiLM objects) must behave like the plain layout it describes.
TEST(EmbeddedProfileLayout, LiteralConfigMatchesNaiveModel)
{
  const std::vector<float> weights = embedded_weights();
  auto model = load(document(embedded_profile_config(), weights));
  const Signal input = random_input(1, 3000, 11);
  model->Reset(48000.0, 512);
  const Signal actual = run_in_blocks(*model, input, {512, 100, 7});
  EXPECT_LT(relative_error(actual, naive_wavenet(embedded_profile_layout(), weights, input)), 2e-5);
}

TEST(EmbeddedProfileLayout, HeadScaleInForceIsTheLastWeight)
{
  std::vector<float> weights = embedded_weights();
  json config = embedded_profile_config();
  // The reference reads head_scale 0.5 from the config.
  config["head_scale"] = 0.5;
  auto reference = load(document(config, weights));
  weights.back() *= 2.0f;
  // The config value changes to 123.0 yet the output must still double exactly, so only the last
  // weight scales the output, not this config field.
  config["head_scale"] = 123.0;
  auto doubled = load(document(config, weights));

  const Signal input = random_input(1, 256, 3);
  reference->Reset(48000.0, 256);
  doubled->Reset(48000.0, 256);
  const Signal a = run_in_blocks(*reference, input, {256});
  const Signal b = run_in_blocks(*doubled, input, {256});
  double largest = 0.0;
  for (std::size_t t = 0; t < a[0].size(); ++t)
  {
    // Multiplying by 2 is exact in floating point, so exact equality can be required.
    EXPECT_DOUBLE_EQ(b[0][t], 2.0 * a[0][t]) << "sample " << t;
    largest = std::max(largest, std::fabs(a[0][t]));
  }
  // Guards against a near-silent output, which would double trivially.
  EXPECT_GT(largest, 1e-4);
}

TEST(EmbeddedProfileLayout, PrewarmSettlesLikeTheDocumentedSilence)
{
  const json doc = document(embedded_profile_config(), embedded_weights(8));
  const Signal input = random_input(1, 300, 21);

  auto prewarmed = load(doc);
  prewarmed->Reset(48000.0, 512);
  prewarmed->prewarm();
  const Signal after_prewarm = run_in_blocks(*prewarmed, input, {300});

  auto fed_exactly = load(doc);
  fed_exactly->Reset(48000.0, 512);
  // Feeds exactly the 6347 samples of silence that prewarm uses.
  run_in_blocks(*fed_exactly, silence(1, 6347), {512});
  const Signal after_6347_zeros = run_in_blocks(*fed_exactly, input, {300});

  auto fed_more = load(doc);
  fed_more->Reset(48000.0, 512);
  // 9000 zeros must give the same output as 6347 zeros, which shows the state has settled by then.
  run_in_blocks(*fed_more, silence(1, 9000), {512});
  const Signal after_9000_zeros = run_in_blocks(*fed_more, input, {300});

  auto cold = load(doc);
  cold->Reset(48000.0, 512);
  // Gets no pre-warm, only Reset.
  const Signal without_prewarm = run_in_blocks(*cold, input, {300});

  // Pre-warm must leave the same state as feeding 6347 zeros by hand.
  EXPECT_LT(relative_error(after_prewarm, after_6347_zeros), 1e-6);
  EXPECT_LT(relative_error(after_9000_zeros, after_6347_zeros), 1e-6);
  // Biases make silence settle to a non-zero state, so the cold model must differ.
  EXPECT_GT(relative_error(without_prewarm, after_6347_zeros), 1e-4);
}

TEST(WaveNetModel, BlockSplitDoesNotChangeTheOutput)
{
  const WaveNetLayout layout = rich_layout();
  const json doc = document(layout, random_weights(count_weights(layout), 77));
  const Signal input = random_input(1, 1000, 4);

  // The whole signal in one block is the baseline for the split runs.
  auto whole = load(doc);
  whole->Reset(48000.0, 1024);
  const Signal one_block = run_in_blocks(*whole, input, {1000});

  auto split = load(doc);
  split->Reset(48000.0, 1024);
  // The largest block equals the 1024 passed to Reset, and the block sizes are deliberately
  // uneven.
  const Signal many_blocks = run_in_blocks(*split, input, {7, 300, 1, 512, 64, 1024});

  EXPECT_LT(relative_error(many_blocks, one_block), 1e-6);

  auto per_sample = load(doc);
  // A maximum block size of 1 must still work, with blocks of a single sample.
  per_sample->Reset(48000.0, 1);
  EXPECT_LT(relative_error(run_in_blocks(*per_sample, input, {1}), one_block), 1e-6);
}

TEST(WaveNetModel, ResetReturnsTheModelToSilence)
{
  const WaveNetLayout layout = rich_layout();
  auto model = load(document(layout, random_weights(count_weights(layout), 5)));
  const Signal input = random_input(1, 200, 9);
  model->Reset(48000.0, 128);
  const Signal first = run_in_blocks(*model, input, {128});
  const Signal continued = run_in_blocks(*model, input, {128});
  // Reset with a smaller maximum block size of 32 must still reproduce the first run.
  model->Reset(48000.0, 32);
  const Signal after_reset = run_in_blocks(*model, input, {32});

  EXPECT_LT(relative_error(after_reset, first), 1e-6);
  EXPECT_GT(relative_error(continued, first), 1e-4) << "history must carry over between blocks";
}

TEST(WaveNetModel, ProcessesInPlace)
{
  const WaveNetLayout layout = base_layout();
  // Same seed, so a and b are identical models.
  auto a = load(document(layout, random_weights(count_weights(layout), 6)));
  auto b = load(document(layout, random_weights(count_weights(layout), 6)));
  a->Reset(48000.0, 64);
  b->Reset(48000.0, 64);
  Signal buffer = random_input(1, 64, 2);
  const Signal expected = run_in_blocks(*a, buffer, {64});
  // Input and output point at the same storage.
  double* channel = buffer[0].data();
  b->process(&channel, &channel, 64);
  // Exact equality: processing in place must not change even a rounding bit.
  EXPECT_EQ(buffer, expected);
}

// A model loaded with pre-warm on reset runs its documented silence (condition model
// included) inside Reset; one loaded without it starts cold.
TEST(WaveNetModel, ResetPrewarmsOnlyWhenAsked)
{
  const WaveNetLayout layout = rich_layout();
  const json doc = document(layout, random_weights(count_weights(layout), 15));
  const Signal input = random_input(1, 64, 1);

  // Calls get_dsp directly to set each model's pre-warm option explicitly.
  auto cold = nam::get_dsp(doc, nam::DspLoadOptions{false});
  cold->Reset(48000.0, 64);
  auto warm = nam::get_dsp(doc, nam::DspLoadOptions{true});
  EXPECT_TRUE(warm->GetPrewarmOnReset());
  warm->Reset(48000.0, 64);
  auto fed = nam::get_dsp(doc, nam::DspLoadOptions{false});
  fed->Reset(48000.0, 64);
  // Feeds fed exactly GetPrewarmSamples() zeros by hand, the silence that warm should run inside
  // Reset.
  run_in_blocks(*fed, silence(1, static_cast<std::size_t>(fed->GetPrewarmSamples())), {64});

  const Signal cold_out = run_in_blocks(*cold, input, {64});
  const Signal warm_out = run_in_blocks(*warm, input, {64});
  const Signal fed_out = run_in_blocks(*fed, input, {64});
  // The cold model still matches the reference that starts from silence, so Reset alone does not
  // pre-warm.
  EXPECT_LT(relative_error(cold_out, naive_wavenet(layout, doc["weights"].get<std::vector<float>>(), input)), 2e-5);
  // The warm model matches the hand-fed one, so its Reset ran the same silence, including the
  // condition model's.
  EXPECT_LT(relative_error(warm_out, fed_out), 1e-6);
}

// Argument combinations the config parser never produces, straight to the constructor.
TEST(WaveNetModel, ConstructorRejectsInconsistentArguments)
{
  using nam::activations::ActivationConfig;
  using nam::activations::ActivationType;
  // Parsing the default layout gives a valid arrays vector, which each case then keeps or breaks.
  const std::vector<nam::wavenet::LayerArrayParams> arrays =
    nam::wavenet::parse_config_json(config_json(WaveNetLayout{}), 48000.0).layer_array_params;
  const nam::wavenet::HeadParams head{1, 2, 1, {2}, ActivationConfig::simple(ActivationType::Tanh)};
  nam::wavenet::HeadParams wrong_width = head;
  wrong_width.in_channels = 3;
  nam::wavenet::HeadParams unknown_activation = head;
  // Casts a number to ActivationType that matches no activation the head supports.
  unknown_activation.activation_config = ActivationConfig::simple(static_cast<ActivationType>(42));
  std::vector<nam::wavenet::LayerArrayParams> unknown_layer_activation = arrays;
  unknown_layer_activation[0].activation_configs[1] = ActivationConfig::simple(static_cast<ActivationType>(42));

  struct Case
  {
    std::vector<nam::wavenet::LayerArrayParams> arrays;
    bool with_head;
    std::optional<nam::wavenet::HeadParams> head;
    std::string message;
  };
  // Each case breaks one thing: no arrays, a head missing or present against with_head, a head
  // width that differs from the last array's head_size, or an unsupported activation.
  const Case cases[] = {
    {{}, false, std::nullopt, "WaveNet requires at least one layer array"},
    {arrays, true, std::nullopt, "WaveNet: with_head is true but head configuration is missing"},
    {arrays, false, head, "WaveNet: head configuration provided but with_head is false"},
    {arrays, true, wrong_width, "WaveNet head in_channels (3) must match last layer array head_size (1)"},
    {arrays, true, unknown_activation, "WaveNet Head: unsupported activation for post-stack head"},
    {unknown_layer_activation, false, std::nullopt, "WaveNet layer: unsupported activation"},
  };
  for (const Case& c : cases)
  {
    try
    {
      // Arguments other than arrays, with_head and head are the same in every case.
      nam::wavenet::WaveNet model(1, c.arrays, 1.0f, c.with_head, c.head, {}, nullptr, 48000.0);
      ADD_FAILURE() << c.message << ": accepted";
    }
    catch (const std::exception& e)
    {
      // Catches std::exception so that only the message is checked, whatever standard type each
      // case throws.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

} // namespace
