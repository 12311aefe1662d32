/*
 * Tests the WaveNet config parser and loader. A rejection table patches a base config, built from
 * the default layout, with JSON Patch operations. Each build must then fail with a given exception
 * kind and, except for the JSON library's own errors, a message fragment. The remaining tests
 * parse configs directly and check the resulting WaveNetConfig fields: an embedded profile,
 * defaults and legacy key forms, head dilation, gating forms, a post-stack head, empty slimmable
 * settings, and the condition model's sample-rate and channel checks.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/get_dsp.h"
#include "nam/wavenet/config.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;
using nam::wavenet::WaveNetConfig;

// One array of two layers: channels 2, kernel sizes [2, 2], dilations [1, 2], Tanh,
// modern "head" object, explicit layer1x1/head1x1 and eight inactive FiLMs.
json base_config()
{
  return config_json(WaveNetLayout{});
}

json patched(const std::string& patch)
{
  // json::patch returns a patched copy, so every case starts from an unchanged base.
  return base_config().patch(json::parse(patch));
}

WaveNetConfig parse(const json& config)
{
  // All direct parses use 48000; the condition sample-rate test relies on this.
  return nam::wavenet::parse_config_json(config, 48000.0);
}

// Builds the whole model (parser, layer checks and constructor) with no weights: every
// case below must fail before the weight count is looked at.
void build(const json& config)
{
  // The built model is discarded; only whether it throws, and what it throws, matters.
  nam::get_dsp(document(config, {}));
}

// Names the catch clause in ThrowsTheDocumentedError that the case must reach.
enum class Expect
{
  RuntimeError,
  InvalidArgument,
  JsonTypeError,
  JsonOutOfRange,
};

struct RejectCase
{
  const char* name;
  const char* patch;
  Expect kind;
  const char* message; // substring; empty for JSON library errors
};

// Each patch applies to base_config, which has channels 2, in_channels 1 and head_size 1, as the
// expected messages show. Missing required keys and wrongly typed values surface as the JSON
// library's out_of_range and type_error, and their messages are not checked. Some loader messages
// end in a '!' and a newline, which are part of the matched substring. The second-array cases copy
// array 0 to index 1 and then change only what each case names.
const RejectCase kRejectCases[] = {
  {"HeadMissingEntirely", R"([{"op":"remove","path":"/layers/0/head"}])", Expect::RuntimeError,
   "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
   "'head_bias'"},
  {"HeadNotAnObject", R"([{"op":"replace","path":"/layers/0/head","value":5}])", Expect::RuntimeError,
   "Layer array 0: 'head' must be a JSON object"},
  {"HeadKernelSizeZero", R"([{"op":"replace","path":"/layers/0/head/kernel_size","value":0}])",
   Expect::RuntimeError, "Layer array 0: head.kernel_size must be >= 1"},
  {"HeadWithoutBias", R"([{"op":"remove","path":"/layers/0/head/bias"}])", Expect::JsonOutOfRange, ""},
  {"LegacyHeadSizeWithoutBias",
   R"([{"op":"remove","path":"/layers/0/head"},{"op":"add","path":"/layers/0/head_size","value":1}])",
   Expect::JsonOutOfRange, ""},
  {"BothKernelForms", R"([{"op":"add","path":"/layers/0/kernel_size","value":3}])", Expect::RuntimeError,
   "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
  {"NoKernelForm", R"([{"op":"remove","path":"/layers/0/kernel_sizes"}])", Expect::RuntimeError,
   "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
  {"KernelSizesNotArray", R"([{"op":"replace","path":"/layers/0/kernel_sizes","value":3}])", Expect::RuntimeError,
   "Layer array 0: kernel_sizes must be an array"},
  {"KernelSizesTooShort", R"([{"op":"replace","path":"/layers/0/kernel_sizes","value":[2]}])",
   Expect::RuntimeError, "Layer array 0: kernel_sizes array size (1) must match dilations size (2)"},
  {"KernelSizeNotNumber", R"([{"op":"replace","path":"/layers/0/kernel_sizes","value":[2,"3"]}])",
   Expect::JsonTypeError, ""},
  {"ActivationArrayTooShort", R"([{"op":"replace","path":"/layers/0/activation","value":["Tanh"]}])",
   Expect::RuntimeError, "Layer array 0: activation array size (1) must match dilations size (2)"},
  {"UnknownActivation", R"([{"op":"replace","path":"/layers/0/activation","value":"Swish"}])",
   Expect::RuntimeError, "Unknown activation type: Swish"},
  {"ActivationNumber", R"([{"op":"replace","path":"/layers/0/activation","value":7}])", Expect::RuntimeError,
   "Invalid activation config: expected string or object"},
  {"GatingModeCapitalised", R"([{"op":"replace","path":"/layers/0/gating_mode","value":"Gated"}])",
   Expect::RuntimeError, "Invalid gating_mode: Gated"},
  {"GatingModeArrayTooShort", R"([{"op":"replace","path":"/layers/0/gating_mode","value":["gated"]}])",
   Expect::RuntimeError, "Layer array 0: gating_mode array size (1) must match dilations size (2)"},
  {"SecondaryArrayTooShortForThirdLayer",
   R"([{"op":"replace","path":"/layers/0/dilations","value":[1,2,4]},
       {"op":"replace","path":"/layers/0/kernel_sizes","value":[2,2,2]},
       {"op":"replace","path":"/layers/0/gating_mode","value":["gated","none","blended"]},
       {"op":"add","path":"/layers/0/secondary_activation","value":["Tanh"]}])",
   Expect::RuntimeError, "Layer array 0: secondary_activation array size must be at least 3"},
  {"SecondaryArrayLengthMismatch",
   R"([{"op":"replace","path":"/layers/0/gating_mode","value":["none","none"]},
       {"op":"add","path":"/layers/0/secondary_activation","value":[null]}])",
   Expect::RuntimeError, "Layer array 0: secondary_activation array size (1) must match dilations size (2)"},
  {"GatingModeElementNotString", R"([{"op":"replace","path":"/layers/0/gating_mode","value":["none",1]}])",
   Expect::JsonTypeError, ""},
  {"GatingModeNumber", R"([{"op":"replace","path":"/layers/0/gating_mode","value":1}])", Expect::JsonTypeError, ""},
  {"Layer1x1PostFiLMWithoutLayer1x1",
   R"([{"op":"replace","path":"/layers/0/layer1x1/active","value":false},
       {"op":"replace","path":"/layers/0/layer1x1_post_film","value":{}}])",
   Expect::RuntimeError, "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
  {"Head1x1PostFiLMWithoutHead1x1", R"([{"op":"replace","path":"/layers/0/head1x1_post_film","value":{}}])",
   Expect::InvalidArgument, "Do not use post-head 1x1 FiLM if there is no head 1x1"},
  {"NoLayer1x1WithDifferentBottleneck",
   R"([{"op":"replace","path":"/layers/0/layer1x1/active","value":false},
       {"op":"replace","path":"/layers/0/bottleneck","value":3}])",
   Expect::InvalidArgument, "When layer1x1.active is false, bottleneck (3) must equal channels (2)"},
  {"FiLMTrue", R"([{"op":"replace","path":"/layers/0/conv_pre_film","value":true}])", Expect::JsonTypeError, ""},
  {"FiLMNull", R"([{"op":"replace","path":"/layers/0/conv_post_film","value":null}])", Expect::JsonTypeError, ""},
  {"FiLMNumber", R"([{"op":"replace","path":"/layers/0/activation_pre_film","value":1}])", Expect::JsonTypeError,
   ""},
  {"GroupsNotDividingChannels", R"([{"op":"replace","path":"/layers/0/groups_input","value":3}])",
   Expect::RuntimeError, "in_channels (2) must be divisible by numGroups (3)"},
  {"GroupsNotDividingOutput",
   R"([{"op":"replace","path":"/layers/0/layer1x1/groups","value":2},
       {"op":"replace","path":"/layers/0/channels","value":3}])",
   Expect::RuntimeError, "out_channels (3) must be divisible by numGroups (2)"},
  {"LayersEmpty", R"([{"op":"replace","path":"/layers","value":[]}])", Expect::RuntimeError,
   "WaveNet config requires at least one layer array"},
  {"LayersNotArray", R"([{"op":"replace","path":"/layers","value":{}}])", Expect::RuntimeError,
   "WaveNet config: 'layers' must be an array"},
  {"HeadScaleMissing", R"([{"op":"remove","path":"/head_scale"}])", Expect::JsonOutOfRange, ""},
  {"ChannelsMissing", R"([{"op":"remove","path":"/layers/0/channels"}])", Expect::JsonOutOfRange, ""},
  {"PostHeadInChannelsDisagree",
   R"([{"op":"replace","path":"/head","value":{"in_channels":2,"channels":2,"out_channels":1,"kernel_sizes":[1],
       "activation":"Tanh"}}])",
   Expect::RuntimeError, "WaveNet config: head.in_channels (2) must equal last layer's head_size (1)"},
  {"PostHeadNoKernels",
   R"([{"op":"replace","path":"/head","value":{"channels":2,"out_channels":1,"kernel_sizes":[],"activation":"Tanh"}}])",
   Expect::RuntimeError, "WaveNet config: head.kernel_sizes must be non-empty"},
  {"PostHeadKernelZero",
   R"([{"op":"replace","path":"/head","value":{"channels":2,"out_channels":1,"kernel_sizes":[2,0],
       "activation":"Tanh"}}])",
   Expect::RuntimeError, "WaveNet Head: kernel_sizes entries must be >= 1"},
  {"SlimmableUnknownMethod", R"([{"op":"add","path":"/layers/0/slimmable","value":{"method":"uniform"}}])",
   Expect::RuntimeError, "SlimmableWavenet: unsupported slimmable method 'uniform'"},
  // Layouts whose matrices would not line up.
  {"FirstInputSizeNotInChannels", R"([{"op":"replace","path":"/layers/0/input_size","value":2}])",
   Expect::RuntimeError, "WaveNet layer array 0: input_size (2) must be 1"},
  {"ConditionSizeNotInChannels", R"([{"op":"replace","path":"/layers/0/condition_size","value":2}])",
   Expect::RuntimeError, "WaveNet layer array 0: condition_size (2) must equal in_channels (1)"},
  {"SecondArrayChannelsNotPrecedingHeadSize",
   R"([{"op":"copy","from":"/layers/0","path":"/layers/1"},
       {"op":"replace","path":"/layers/1/channels","value":3},
       {"op":"replace","path":"/layers/1/bottleneck","value":3}])",
   Expect::RuntimeError, "channels of layer 1 (3) doesn't match head_size of preceding layer (1!\n"},
  {"SecondArrayInputSizeNotPrecedingChannels",
   R"([{"op":"copy","from":"/layers/0","path":"/layers/1"},
       {"op":"replace","path":"/layers/1/channels","value":1},
       {"op":"replace","path":"/layers/1/bottleneck","value":1},
       {"op":"replace","path":"/layers/1/input_size","value":1}])",
   Expect::RuntimeError, "WaveNet layer array 1: input_size (1) must be 2"},
  {"SecondArrayHeadSumWidthNotPrecedingHeadSize",
   R"([{"op":"copy","from":"/layers/0","path":"/layers/1"},
       {"op":"replace","path":"/layers/1/channels","value":1},
       {"op":"replace","path":"/layers/1/input_size","value":2}])",
   Expect::RuntimeError, "WaveNet layer array 1: head input width (2) must equal the preceding head_size (1)"},
};

void PrintTo(const RejectCase& c, std::ostream* os)
{
  *os << c.name;
}

class RejectedConfig : public testing::TestWithParam<RejectCase>
{
};

// The JSON library's exceptions derive from std::exception and not from runtime_error, so each
// kind lands in its own clause. An exception of any other type escapes, and gtest fails the case.
// For loader errors, both the kind and the message fragment must match.
TEST_P(RejectedConfig, ThrowsTheDocumentedError)
{
  const RejectCase& c = GetParam();
  const json config = patched(c.patch);
  try
  {
    build(config);
    // Reached only when build returns normally.
    FAIL() << "accepted";
  }
  catch (const json::type_error&)
  {
    EXPECT_EQ(c.kind, Expect::JsonTypeError);
  }
  catch (const json::out_of_range&)
  {
    EXPECT_EQ(c.kind, Expect::JsonOutOfRange);
  }
  catch (const std::invalid_argument& e)
  {
    EXPECT_EQ(c.kind, Expect::InvalidArgument) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_EQ(c.kind, Expect::RuntimeError) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedConfig, testing::ValuesIn(kRejectCases),
                         [](const testing::TestParamInfo<RejectCase>& param_info) { return std::string(param_info.param.name); });

// The unpatched base must build with a full weight vector, so each rejection above comes from its
// patch alone.
TEST(WaveNetConfigParser, TheBaseConfigItselfBuilds)
{
  const WaveNetLayout layout;
  EXPECT_NO_THROW(nam::get_dsp(document(base_config(), random_weights(count_weights(layout), 1))));
}

TEST(WaveNetConfigParser, EmbeddedProfileConfigParsesToOnePlainArray)
{
  // The embedded profile has no post-stack head and no condition model.
  const WaveNetConfig config = parse(embedded_profile_config());
  ASSERT_EQ(config.layer_array_params.size(), 1u);
  const auto& p = config.layer_array_params[0];
  EXPECT_EQ(config.in_channels, 1);
  EXPECT_FALSE(config.with_head);
  EXPECT_FALSE(config.head_params.has_value());
  EXPECT_EQ(config.condition_dsp, nullptr);
  EXPECT_EQ(p.dilations.size(), 23u);
  EXPECT_EQ(p.kernel_sizes[14], 15);
  EXPECT_EQ(p.kernel_sizes[15], 15);
  EXPECT_EQ(p.head_size, 1);
  EXPECT_EQ(p.head_kernel_size, 16);
  EXPECT_EQ(p.head_dilation, 1);
  EXPECT_TRUE(p.head_bias);
  EXPECT_TRUE(p.layer1x1_params.active);
  EXPECT_FALSE(p.head1x1_params.active);
  for (std::size_t i = 0; i < 23; ++i)
  {
    EXPECT_EQ(p.gating_modes[i], GatingMode::NONE);
    EXPECT_EQ(p.activation_configs[i].type, ActivationType::LeakyReLU);
    // value_or(-1) makes a missing slope fail instead of comparing an empty optional.
    EXPECT_FLOAT_EQ(p.activation_configs[i].negative_slope.value_or(-1.0f), 0.01f);
  }
  // All eight FiLM slots must be off.
  for (const auto* film : {&p.films.conv_pre_film, &p.films.conv_post_film, &p.films.input_mixin_pre_film,
                           &p.films.input_mixin_post_film, &p.films.activation_pre_film,
                           &p.films.activation_post_film, &p.films.layer1x1_post_film, &p.films.head1x1_post_film})
    EXPECT_FALSE(film->active);
}

TEST(WaveNetConfigParser, DefaultsAndLegacyForms)
{
  // Strips or rewrites keys into their legacy or omitted forms, then checks what the parser fills
  // in.
  json config = base_config();
  json& a = config["layers"][0];
  a.erase("bottleneck");
  a.erase("kernel_sizes");
  // A single kernel_size is repeated for each of the three dilations.
  a["kernel_size"] = 3;
  a["dilations"] = {1, 2, 4};
  a.erase("head");
  a["head_size"] = 2;
  a["head_bias"] = false;
  a.erase("layer1x1");
  a.erase("head1x1");
  a.erase("gating_mode");
  a.erase("groups_input");
  a.erase("conv_pre_film");
  // false leaves a FiLM inactive, while an empty object turns it on with shift and one group.
  a["conv_post_film"] = false;
  a["activation_pre_film"] = json::object();
  // Without in_channels the parser uses 1; without the top-level head there is no post-stack head.
  config.erase("in_channels");
  config.erase("head");

  const WaveNetConfig parsed = parse(config);
  const auto& p = parsed.layer_array_params.at(0);
  EXPECT_EQ(parsed.in_channels, 1);
  EXPECT_FALSE(parsed.with_head);
  EXPECT_EQ(p.kernel_sizes, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(p.bottleneck, p.channels);
  EXPECT_EQ(p.head_size, 2);
  EXPECT_FALSE(p.head_bias);
  // Legacy head keys give a head kernel of 1 and a dilation of 1.
  EXPECT_EQ(p.head_kernel_size, 1);
  EXPECT_EQ(p.head_dilation, 1);
  EXPECT_TRUE(p.layer1x1_params.active);
  EXPECT_EQ(p.layer1x1_params.groups, 1);
  EXPECT_FALSE(p.head1x1_params.active);
  // An omitted head 1x1 is inactive, with out_channels equal to channels.
  EXPECT_EQ(p.head1x1_params.out_channels, p.channels);
  EXPECT_EQ(p.groups_input, 1);
  EXPECT_EQ(p.gating_modes, std::vector<GatingMode>(3, GatingMode::NONE));
  EXPECT_FALSE(p.films.conv_pre_film.active);
  EXPECT_FALSE(p.films.conv_post_film.active);
  EXPECT_TRUE(p.films.activation_pre_film.active);
  EXPECT_TRUE(p.films.activation_pre_film.shift);
  EXPECT_EQ(p.films.activation_pre_film.groups, 1);
}

TEST(WaveNetConfigParser, HeadDilationAndTruncatedIntegers)
{
  json config = base_config();
  config["layers"][0]["head"]["head_dilation"] = 3;
  config["layers"][0]["channels"] = 2.9; // JSON numbers read as integers truncate
  const WaveNetConfig parsed = parse(config);
  const auto& p = parsed.layer_array_params.at(0);
  EXPECT_EQ(p.head_dilation, 3);
  EXPECT_EQ(p.channels, 2);
}

TEST(WaveNetConfigParser, GatingForms)
{
  struct Case
  {
    const char* name;
    json keys;
    std::vector<GatingMode> modes;
    std::vector<ActivationType> secondaries; // checked for non-NONE layers only
  };
  // Legacy "gated": true forces GATED with a Sigmoid secondary and ignores secondary_activation. A
  // single secondary applies to every gated layer. An array gives one secondary per layer, and its
  // entries for NONE layers may be null.
  const Case cases[] = {
    {"legacy gated ignores secondary_activation",
     {{"gated", true}, {"secondary_activation", "Tanh"}},
     {GatingMode::GATED, GatingMode::GATED},
     {ActivationType::Sigmoid, ActivationType::Sigmoid}},
    {"legacy not gated", {{"gated", false}}, {GatingMode::NONE, GatingMode::NONE}, {}},
    {"string mode with default secondary",
     {{"gating_mode", "blended"}},
     {GatingMode::BLENDED, GatingMode::BLENDED},
     {ActivationType::Sigmoid, ActivationType::Sigmoid}},
    {"string mode with one secondary",
     {{"gating_mode", "gated"}, {"secondary_activation", "ReLU"}},
     {GatingMode::GATED, GatingMode::GATED},
     {ActivationType::ReLU, ActivationType::ReLU}},
    {"array of modes with per-layer secondaries",
     {{"gating_mode", {"none", "gated"}}, {"secondary_activation", {nullptr, "Softsign"}}},
     {GatingMode::NONE, GatingMode::GATED},
     {ActivationType::Tanh, ActivationType::Softsign}},
    {"array of modes with one secondary",
     {{"gating_mode", {"blended", "gated"}}, {"secondary_activation", {{"type", "Hardtanh"}}}},
     {GatingMode::BLENDED, GatingMode::GATED},
     {ActivationType::Hardtanh, ActivationType::Hardtanh}},
    {"nulls are never read for ungated layers",
     {{"gating_mode", {"none", "none"}}, {"secondary_activation", {nullptr, nullptr}}},
     {GatingMode::NONE, GatingMode::NONE},
     {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    json config = base_config();
    json& a = config["layers"][0];
    // Both base keys are erased before the update, so the case's own keys are the only gating keys
    // present.
    a.erase("gating_mode");
    a.erase("secondary_activation");
    a.update(c.keys);
    const WaveNetConfig parsed = parse(config);
    const auto& p = parsed.layer_array_params.at(0);
    EXPECT_EQ(p.gating_modes, c.modes);
    for (std::size_t i = 0; i < c.modes.size(); ++i)
    {
      if (c.modes[i] != GatingMode::NONE)
      {
        // at() makes a short expected list fail loudly instead of reading past its end.
        EXPECT_EQ(p.secondary_activation_configs.at(i).type, c.secondaries.at(i)) << "layer " << i;
      }
    }
  }
}

TEST(WaveNetConfigParser, PostStackHead)
{
  json config = base_config();
  // A null in_channels is taken from the last array's head_size, which is 1 here.
  config["head"] = {{"in_channels", nullptr}, {"channels", 4}, {"out_channels", 2}, {"kernel_sizes", {3, 1}},
                    {"activation", "ReLU"}};
  const WaveNetConfig parsed = parse(config);
  ASSERT_TRUE(parsed.with_head);
  ASSERT_TRUE(parsed.head_params.has_value());
  EXPECT_EQ(parsed.head_params->in_channels, 1);
  EXPECT_EQ(parsed.head_params->channels, 4);
  EXPECT_EQ(parsed.head_params->out_channels, 2);
  EXPECT_EQ(parsed.head_params->kernel_sizes, (std::vector<int>{3, 1}));
  EXPECT_EQ(parsed.head_params->activation_config.type, ActivationType::ReLU);
}

TEST(WaveNetConfigParser, EmptySlimmableMethodLeavesAPlainWaveNet)
{
  json config = base_config();
  config["layers"][0]["slimmable"] = {{"method", ""}};
  // An empty method does not select the slimmable config, and neither does a null slimmable
  // object; both give a plain WaveNetConfig.
  auto parsed = nam::wavenet::create_config(config, 48000.0);
  EXPECT_NE(dynamic_cast<WaveNetConfig*>(parsed.get()), nullptr);
  config["layers"][0]["slimmable"] = nullptr;
  parsed = nam::wavenet::create_config(config, 48000.0);
  EXPECT_NE(dynamic_cast<WaveNetConfig*>(parsed.get()), nullptr);
}

TEST(WaveNetConfigParser, ConditionModelMustShareTheSampleRate)
{
  const WaveNetLayout condition_layout;
  // The condition model declares 44100, while the parse below uses 48000.
  const json condition =
    document(config_json(condition_layout), random_weights(count_weights(condition_layout), 2), 44100.0);
  json config = base_config();
  config["condition_dsp"] = condition;
  try
  {
    parse(config);
    FAIL() << "accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_EQ(std::string(e.what()),
              "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n");
  }
  // Parsed at the condition model's own rate, the same config is accepted.
  EXPECT_NO_THROW(nam::wavenet::parse_config_json(config, 44100.0));
}

TEST(WaveNetConfigParser, ConditionModelChannelsMustLineUp)
{
  WaveNetLayout two_out;
  // Two head outputs give the condition model two output channels, while the base condition_size
  // is 1.
  two_out.arrays[0].head_size = 2;
  const json condition = document(two_out, random_weights(count_weights(two_out), 2));

  json config = base_config();
  config["condition_dsp"] = condition;
  // The inner try checks the exact message, then rethrows so that EXPECT_THROW can check the type.
  EXPECT_THROW(
    {
      try
      {
        build(config);
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n");
        throw;
      }
    },
    std::runtime_error);

  // Now condition_size matches the two outputs, but the condition model still takes one input
  // channel against the WaveNet's two.
  config["in_channels"] = 2;
  config["layers"][0]["input_size"] = 2;
  config["layers"][0]["condition_size"] = 2;
  EXPECT_THROW(
    {
      try
      {
        build(config);
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), "input channels of WaveNet (2) don't match input channels of condition DSP (1!\n");
        throw;
      }
    },
    std::runtime_error);
}

} // namespace
