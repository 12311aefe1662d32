/*
 * Feeds nam::get_dsp WaveNet documents that are built from a valid base document and then broken
 * by a JSON Patch. Each patch makes one field oversized, negative, zero, outside int range, of the
 * wrong JSON type, or nested too deeply, and the test checks that loading ends in an exception
 * with the expected message. Each HostileCase row carries its name, its patch and its expected
 * message. hostile_document applies the patch and, for three named rows, swaps a placeholder for a
 * value too large to write as a literal. The parameterised suite runs every row through
 * expect_refused. Separate tests cover zero-width layer arrays, condition models nested past 16
 * levels, and JSON nested past 256 levels.
 */
#include <string>

#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "support/hostile_document.h"
#include "support/wavenet_fixtures.h"

// A .nam file is outside input. Absurd or malformed documents must end in an ordinary
// exception, before the runtime commits memory to them.
namespace
{
using namespace hollowgrit::test;

// Builds the default layout with exactly as many random weights as it takes, from seed 3, so a
// patch that changes one field leaves that field as the only fault.
json base_document()
{
  const WaveNetLayout layout;
  return document(layout, random_weights(count_weights(layout), 3));
}

struct HostileCase
{
  const char* name;
  // A JSON Patch array applied to base_document; a "REPLACED" value is a placeholder that
  // hostile_document overwrites for its row.
  const char* patch;
  const char* message; // substring of what(); empty: any exception of the JSON library
};

// Rows by group: sizes big enough to demand huge buffers expect "too large"; zero or negative
// sizes expect a message naming the field and its bound; numbers beyond int, whether float, signed
// or unsigned, expect "integer value out of range"; two rows exceed the layer and layer-array
// limits; wrong JSON types expect any exception from the JSON library; the last two break the
// version string.
const HostileCase kHostileCases[] = {
  {"HugeChannels", R"([{"op":"replace","path":"/config/layers/0/channels","value":1000000}])",
   "WaveNet model is too large"},
  {"IntMaxChannels", R"([{"op":"replace","path":"/config/layers/0/channels","value":2147483647}])",
   "WaveNet model is too large"},
  {"HugeBottleneck", R"([{"op":"replace","path":"/config/layers/0/bottleneck","value":300000}])",
   "WaveNet model is too large"},
  {"HugeHeadSize", R"([{"op":"replace","path":"/config/layers/0/head/out_channels","value":100000000}])",
   "WaveNet model is too large"},
  {"HugeHead1x1", R"([{"op":"replace","path":"/config/layers/0/head1x1",
                       "value":{"active":true,"out_channels":100000000,"groups":1}}])",
   "WaveNet model is too large"},
  {"HugeDilation", R"([{"op":"replace","path":"/config/layers/0/dilations","value":[1,1073741824]}])",
   "WaveNet model is too large"},
  {"HugeKernelSize", R"([{"op":"replace","path":"/config/layers/0/kernel_sizes","value":[2,1000000000]}])",
   "WaveNet model is too large"},
  {"HugeHeadKernel", R"([{"op":"replace","path":"/config/layers/0/head/kernel_size","value":2000000000}])",
   "WaveNet model is too large"},
  {"HugeHeadDilation", R"([{"op":"replace","path":"/config/layers/0/head",
                           "value":{"out_channels":1,"kernel_size":2,"bias":true,"head_dilation":2000000000}}])",
   "WaveNet model is too large"},
  {"HugePostHead", R"([{"op":"replace","path":"/config/head",
                       "value":{"channels":1000000000,"out_channels":1,"kernel_sizes":[3,3],"activation":"Tanh"}}])",
   "WaveNet model is too large"},
  {"HugePostHeadKernel", R"([{"op":"replace","path":"/config/head",
                             "value":{"channels":2,"out_channels":1,"kernel_sizes":[2000000000],"activation":"Tanh"}}])",
   "WaveNet model is too large"},
  {"HugeInChannels", R"([{"op":"replace","path":"/config/in_channels","value":100000000}])",
   "WaveNet model is too large"},
  {"NegativeChannels", R"([{"op":"replace","path":"/config/layers/0/channels","value":-3}])",
   "channels must be at least 1 (got -3)"},
  {"NegativeBottleneck", R"([{"op":"replace","path":"/config/layers/0/bottleneck","value":-1}])",
   "bottleneck must be at least 1"},
  {"NegativeConditionSize", R"([{"op":"replace","path":"/config/layers/0/condition_size","value":-1}])",
   "condition_size must be at least 0"},
  {"NegativeDilation", R"([{"op":"replace","path":"/config/layers/0/dilations","value":[1,-5]}])",
   "dilation must be at least 0 (got -5)"},
  {"ZeroKernelSize", R"([{"op":"replace","path":"/config/layers/0/kernel_sizes","value":[0,2]}])",
   "kernel size must be at least 1 (got 0)"},
  {"NegativeKernelSize", R"([{"op":"replace","path":"/config/layers/0/kernel_sizes","value":[2,-7]}])",
   "kernel size must be at least 1 (got -7)"},
  {"ZeroGroups", R"([{"op":"replace","path":"/config/layers/0/groups_input","value":0}])",
   "groups_input must be at least 1 (got 0)"},
  {"NegativeMixinGroups", R"([{"op":"replace","path":"/config/layers/0/groups_input_mixin","value":-2}])",
   "groups_input_mixin must be at least 1"},
  {"ZeroLayer1x1Groups", R"([{"op":"replace","path":"/config/layers/0/layer1x1/groups","value":0}])",
   "layer1x1 groups must be at least 1"},
  {"ZeroFiLMGroups", R"([{"op":"replace","path":"/config/layers/0/conv_pre_film","value":{"groups":0}}])",
   "FiLM groups must be at least 1"},
  {"NegativeHeadDilation", R"([{"op":"replace","path":"/config/layers/0/head",
                               "value":{"out_channels":1,"kernel_size":2,"bias":true,"head_dilation":-1}}])",
   "head_dilation must be at least 0"},
  {"ZeroInChannels", R"([{"op":"replace","path":"/config/in_channels","value":0}])",
   "Channel counts must be positive"},
  {"NegativeHeadSize", R"([{"op":"replace","path":"/config/layers/0/head/out_channels","value":-4}])",
   "Channel counts must be positive"},
  {"FloatTooLargeForInt", R"([{"op":"replace","path":"/config/layers/0/channels","value":1e30}])",
   "integer value out of range"},
  {"NegativeFloatTooLargeForInt", R"([{"op":"replace","path":"/config/layers/0/dilations","value":[1,-1e30]}])",
   "integer value out of range"},
  {"IntegerTooLargeForInt", R"([{"op":"replace","path":"/config/layers/0/kernel_sizes","value":[2,3000000000]}])",
   "integer value out of range"},
  {"UnsignedTooLargeForInt", R"([{"op":"replace","path":"/config/layers/0/head/kernel_size",
                                 "value":18446744073709551615}])",
   "integer value out of range"},
  {"TooManyLayers", R"([{"op":"replace","path":"/config/layers/0/dilations","value":"REPLACED"}])",
   "more than 1024 layers"},
  {"TooManyArrays", R"([{"op":"replace","path":"/config/layers","value":"REPLACED"}])",
   "more than 64 layer arrays"},
  {"ChannelsAsString", R"([{"op":"replace","path":"/config/layers/0/channels","value":"3"}])", ""},
  {"DilationsAsString", R"([{"op":"replace","path":"/config/layers/0/dilations","value":"12"},
                            {"op":"replace","path":"/config/layers/0/kernel_sizes","value":[2]}])", ""},
  {"DilationElementAsString", R"([{"op":"replace","path":"/config/layers/0/dilations","value":[1,"2"]}])", ""},
  {"LayerArrayAsNumber", R"([{"op":"replace","path":"/config/layers/0","value":5}])", ""},
  {"ConfigAsString", R"([{"op":"replace","path":"/config","value":"WaveNet"}])", ""},
  {"WeightsAsObject", R"([{"op":"replace","path":"/weights","value":{}}])", ""},
  {"WeightElementAsString", R"([{"op":"replace","path":"/weights/0","value":"0.5"}])", ""},
  {"VersionAsNumber", R"([{"op":"replace","path":"/version","value":7}])", ""},
  {"SampleRateAsString", R"([{"op":"replace","path":"/sample_rate","value":"48k"}])", ""},
  {"ArchitectureAsArray", R"([{"op":"replace","path":"/architecture","value":["WaveNet"]}])", ""},
  {"HugeVersionComponent", R"([{"op":"replace","path":"/version","value":"0.99999999999.0"}])",
   "Version string out of range: 0.99999999999.0"},
  {"LongGarbageVersion", R"([{"op":"replace","path":"/version","value":"REPLACED"}])",
   "Model config is an unsupported version"},
};

json hostile_document(const HostileCase& c)
{
  // patch throws if a replaced path is absent, so every row's path must exist in the default
  // layout's document.
  json doc = base_document().patch(json::parse(c.patch));
  const std::string name = c.name;
  // Three rows need values too large for a table literal, so they are built here by name after the
  // placeholder patch has run.
  if (name == "TooManyLayers")
  {
    // 2000 dilations are well past the 1024-layer limit. kernel_sizes is dropped for a single
    // kernel_size, which leaves no second per-layer list whose length would have to match.
    doc["config"]["layers"][0]["dilations"] = std::vector<int>(2000, 1);
    doc["config"]["layers"][0]["kernel_size"] = 1;
    doc["config"]["layers"][0].erase("kernel_sizes");
  }
  else if (name == "TooManyArrays")
    doc["config"]["layers"] = json(std::vector<json>(100, base_document()["config"]["layers"][0]));
  else if (name == "LongGarbageVersion")
    doc["version"] = std::string(200000, '7') + "." + std::string(100000, '.');
  return doc;
}

// gtest uses this overload to print a parameter in failure output, showing the row name instead of
// the struct's raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os)
{
  *os << c.name;
}

class HostileDocument : public testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileDocument, IsRejectedWithoutLargeAllocations)
{
  const HostileCase& c = GetParam();
  expect_refused(hostile_document(c), c.message);
}

// The name generator reuses each row's name, so names must be unique and contain only letters,
// digits and underscores, which every row here keeps.
INSTANTIATE_TEST_SUITE_P(Cases, HostileDocument, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& param_info) { return std::string(param_info.param.name); });

// Layer arrays of no width, with exactly the weights they take, so that only the width is wrong.
// Found by fuzzing: a zero bottleneck (or zero channels) loaded, and each block indexed into
// the layer's empty 1x1 matrices.
TEST(HostileDocument, ZeroWidthLayerArraysAreRejected)
{
  // Runs once with a zero bottleneck and once with zero channels. The weight count is taken from
  // the zeroed layout, so the weight count agrees and the only reason to refuse is the width.
  for (const bool zero_channels : {false, true})
  {
    // Labels any failure with the field being zeroed, since both passes share the same assertion
    // lines.
    SCOPED_TRACE(zero_channels ? "channels" : "bottleneck");
    WaveNetLayout layout;
    (zero_channels ? layout.arrays[0].channels : layout.arrays[0].bottleneck) = 0;
    expect_refused(document(layout, random_weights(count_weights(layout), 6)),
                   zero_channels ? "channels must be at least 1 (got 0)" : "bottleneck must be at least 1 (got 0)");
  }
}

// Each level is a complete model whose conditioning model is the next level down.
json nested_document(const int depth)
{
  // The same weights serve every level. Depth 1 is a plain document, and each pass wraps the
  // current document as the condition_dsp of a fresh one, so depth n holds n complete models.
  const WaveNetLayout layout;
  const std::vector<float> weights = random_weights(count_weights(layout), 4);
  json doc = document(layout, weights);
  for (int level = 1; level < depth; ++level)
  {
    json outer = document(layout, weights);
    outer["config"]["condition_dsp"] = doc;
    // Move rather than copy, since doc already lives inside outer's config.
    doc = std::move(outer);
  }
  return doc;
}

TEST(HostileDocument, DeepConditionModelNestingIsRejected)
{
  // Depth 16 must still load, so the limit of 16 levels is inclusive.
  EXPECT_NO_THROW(nam::get_dsp(nested_document(16)));
  // 17 is one past the limit, and 100 checks that a far deeper document gets the same message.
  for (const int depth : {17, 100})
  {
    try
    {
      nam::get_dsp(nested_document(depth));
      // Reached only when get_dsp returns normally, which counts as a failure.
      ADD_FAILURE() << "depth " << depth << " accepted";
    }
    catch (const std::runtime_error& e)
    {
      // An exact comparison, so a runtime_error with other text fails, and an exception of an
      // unrelated type escapes the catch and fails the test.
      EXPECT_STREQ(e.what(), "Model documents are nested more than 16 levels deep");
    }
  }
  // The nesting count is per load: a rejected load leaves nothing behind.
  EXPECT_NO_THROW(nam::get_dsp(nested_document(16)));
}

// Copying a JSON value recurses per level; a deeply nested value anywhere in the file must
// be refused before the loader copies it.
TEST(HostileDocument, DeeplyNestedJsonIsRejected)
{
  // 100000 opening brackets then 100000 closing ones: a single valid value nested 100000 deep.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Covers a key inside config, the metadata key, and an unknown top-level key, so no place in the
  // file escapes the depth check.
  for (const char* where : {"/config/junk", "/metadata", "/extra"})
  {
    SCOPED_TRACE(where);
    json doc = base_document();
    // Assigning through a json_pointer creates the key when it does not exist.
    doc[json::json_pointer(where)] = json::parse(deep);
    try
    {
      nam::get_dsp(doc);
      ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
      // The file-level limit is 256 levels, separate from the 16-level limit on condition models.
      EXPECT_STREQ(e.what(), "Model file is nested more than 256 levels deep");
    }
  }
  json fine = base_document();
  // 50 levels is well under 256 and must load, so the check refuses only excessive depth, not
  // nesting in general.
  fine["metadata"] = {{"deep", json::parse(std::string(50, '[') + std::string(50, ']'))}};
  EXPECT_NO_THROW(nam::get_dsp(fine));
}

} // namespace
