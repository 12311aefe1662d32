#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "nam/get_dsp.h"
#include "support/counting_allocator.h"
#include "support/hostile_document.h"
#include "support/wavenet_fixtures.h"

// Hostile documents of every architecture, and of the whole document: integer fields beyond int
// or not whole, sample rates no audio runs at, pre-warms of hours, models too slow to run, and
// containers that multiply what each of their models may ask for. The WaveNet layouts have their
// own table in wavenet/hostile_document_test.cpp.
namespace
{
using namespace hollowgrit::test;

json linear_document()
{
  return document({{"receptive_field", 4}, {"bias", true}}, std::vector<float>(5, 0.25f), 48000.0, "0.5.4", "Linear");
}

// One layer of hidden size 2: 4 H (1 + H) + 6 H + (H + 1) = 39 weights.
json lstm_document()
{
  return document({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 2}}, std::vector<float>(39, 0.1f), 48000.0,
                  "0.5.4", "LSTM");
}

// An LSTM of one layer that reads exactly the weights it needs.
json lstm_document(const int hidden_size, const double sample_rate)
{
  const long h = hidden_size;
  json doc = document({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", hidden_size}},
                      std::vector<float>(static_cast<std::size_t>(4 * h * (1 + h) + 6 * h + h + 1), 0.01f),
                      sample_rate, "0.5.4", "LSTM");
  if (sample_rate <= 0.0)
    doc.erase("sample_rate");
  return doc;
}

// Blocks of one channel with the given dilations: 3 weights each, then the head's 2.
json convnet_document(const std::vector<int>& dilations)
{
  return document({{"channels", 1}, {"dilations", dilations}, {"batchnorm", false}, {"activation", "Tanh"}},
                  std::vector<float>(3 * dilations.size() + 2, 0.2f), 48000.0, "0.5.4", "ConvNet");
}

json convnet_document()
{
  return document({{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}},
                  std::vector<float>(19, 0.2f), 48000.0, "0.5.4", "ConvNet");
}

// The variants serve equal shares of the size range.
json container_document(const std::vector<json>& models)
{
  json submodels = json::array();
  for (std::size_t i = 0; i < models.size(); ++i)
    submodels.push_back({{"max_value", static_cast<double>(i + 1) / static_cast<double>(models.size())},
                         {"model", models[i]}});
  return document({{"submodels", submodels}}, {}, 48000.0, "0.5.4", "SlimmableContainer");
}

json with(json doc, const char* pointer, const json& value)
{
  doc[json::json_pointer(pointer)] = value;
  return doc;
}

// A slimmable WaveNet whose one layer reaches back two million samples over 16 channels: a
// history of 64 M floats, inside the WaveNet's own limits.
json long_slimmable_wavenet()
{
  WaveNetLayout layout;
  LayerArrayLayout& array = layout.arrays[0];
  array.channels = 16;
  array.bottleneck = 16;
  array.dilations = {2000000};
  array.kernel_sizes = {2};
  json doc = document(layout, std::vector<float>(static_cast<std::size_t>(count_weights(layout)), 0.1f));
  doc["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
  return doc;
}

// The default small WaveNet with `arrays` layer arrays of `layers` layers each.
json many_layered_wavenet(const std::size_t arrays, const std::size_t layers)
{
  const WaveNetLayout layout;
  json doc = document(layout, random_weights(count_weights(layout), 5));
  json array = doc["config"]["layers"][0];
  array["dilations"] = std::vector<int>(layers, 1);
  array.erase("kernel_sizes");
  array["kernel_size"] = 2;
  doc["config"]["layers"] = json(std::vector<json>(arrays, array));
  return doc;
}

json nested_containers(const int depth)
{
  json doc = linear_document();
  for (int level = 1; level < depth; ++level)
    doc = container_document({doc});
  return doc;
}

struct HostileCase
{
  const char* name;
  json (*document)();
  const char* message; // substring of what(); empty: any exception of the JSON library
};

const HostileCase kHostileCases[] = {
  // Integer fields: range-checked, and whole numbers only.
  {"LinearTapsBeyondInt", [] { return with(linear_document(), "/config/receptive_field", 4294967297LL); },
   "Linear config: integer value out of range for \"receptive_field\": 4294967297"},
  {"LinearFractionalChannels", [] { return with(linear_document(), "/config/in_channels", 1.5); },
   "Linear config: \"in_channels\" must be a whole number, not 1.5"},
  {"LinearBooleanChannels", [] { return with(linear_document(), "/config/out_channels", true); },
   "Linear config: \"out_channels\" must be a whole number, not true"},
  {"LinearTapsAsString", [] { return with(linear_document(), "/config/receptive_field", "4"); }, ""},
  {"LSTMLayersBelowInt", [] { return with(lstm_document(), "/config/num_layers", -4294967295LL); },
   "LSTM config: integer value out of range for \"num_layers\": -4294967295"},
  {"LSTMLargestUnsigned", [] { return with(lstm_document(), "/config/hidden_size", 18446744073709551615ULL); },
   "LSTM config: integer value out of range for \"hidden_size\": 18446744073709551615"},
  {"LSTMFractionalHidden", [] { return with(lstm_document(), "/config/hidden_size", 2.5); },
   "LSTM config: \"hidden_size\" must be a whole number, not 2.5"},
  {"LSTMChannelsAsNull", [] { return with(lstm_document(), "/config/in_channels", nullptr); }, ""},
  {"ConvNetChannelsBeyondInt", [] { return with(convnet_document(), "/config/channels", 1e10); },
   "ConvNet config: integer value out of range for \"channels\""},
  {"ConvNetDilationBeyondInt", [] { return with(convnet_document(), "/config/dilations/1", 4294967298LL); },
   "ConvNet config: integer value out of range for \"dilations\": 4294967298"},
  {"ConvNetFractionalDilation", [] { return with(convnet_document(), "/config/dilations/1", 2.5); },
   "ConvNet config: \"dilations\" must be a whole number, not 2.5"},
  {"ConvNetBooleanGroups", [] { return with(convnet_document(), "/config/groups", true); },
   "ConvNet config: \"groups\" must be a whole number, not true"},
  {"ConvNetDilationAsString", [] { return with(convnet_document(), "/config/dilations/0", "1"); }, ""},

  // Activation settings, which every layer copies.
  {"PReLUSlopesBeyondTheCap",
   [] {
     const WaveNetLayout layout;
     return with(document(layout, random_weights(count_weights(layout), 5)), "/config/layers/0/activation",
                 {{"type", "PReLU"}, {"negative_slopes", std::vector<float>(1025, 0.1f)}});
   },
   "PReLU negative_slopes holds more than 1024 values"},
  {"LeakyReLUSlopeBeyondFloat",
   [] {
     const WaveNetLayout layout;
     return with(document(layout, random_weights(count_weights(layout), 5)), "/config/layers/0/activation",
                 {{"type", "LeakyReLU"}, {"negative_slope", -1e39}});
   },
   "Activation negative_slope must be a finite number a float can hold, not -1e+39"},
  {"PReLUSlopeListBeyondFloat",
   [] {
     const WaveNetLayout layout;
     return with(document(layout, random_weights(count_weights(layout), 5)), "/config/layers/0/activation",
                 {{"type", "PReLU"}, {"negative_slopes", {0.1, 3.5e38}}});
   },
   "PReLU negative_slopes[1] must be a finite number a float can hold, not 3.5e+38"},
  {"WaveNetLayersBeyondTheTotal", [] { return many_layered_wavenet(5, 1000); },
   "WaveNet config: more than 4096 layers in all"},

  // Weights and scales: numbers a float holds, since one infinity reaches every output sample.
  {"WeightBeyondFloat", [] { return with(linear_document(), "/weights/2", 1e39); },
   "Model file's weights[2] must be a finite number a float can hold, not 1e+39"},
  {"SubmodelWeightBeyondFloat",
   [] { return container_document({linear_document(), with(lstm_document(), "/weights/7", -4e38)}); },
   "Model file's weights[7] must be a finite number a float can hold, not -4e+38"},
  {"HeadScaleBeyondFloat",
   [] {
     const WaveNetLayout layout;
     return with(document(layout, random_weights(count_weights(layout), 5)), "/config/head_scale", 1e300);
   },
   "WaveNet config head_scale must be a finite number a float can hold, not 1e+300"},

  // Sample rates: finite, and what audio runs at.
  {"RateOfATrillion", [] { return with(lstm_document(), "/sample_rate", 1e12); },
   "Model file's sample_rate must be a number of Hz from 1000 to 768000, not 1e+12"},
  {"RateOfZero", [] { return with(convnet_document(), "/sample_rate", 0); }, "from 1000 to 768000, not 0"},
  {"RateOfMinusOne", [] { return with(linear_document(), "/sample_rate", -1); }, "from 1000 to 768000, not -1"},
  {"RateNearTheDoubleRange", [] { return with(lstm_document(), "/sample_rate", 1e300); },
   "from 1000 to 768000, not 1e+300"},
  {"RateJustBelowAudio", [] { return with(lstm_document(), "/sample_rate", 999.5); }, "not 999.5"},
  {"RateAsBoolean", [] { return with(lstm_document(), "/sample_rate", true); }, "from 1000 to 768000, not true"},
  {"RateAsNaNText", [] { return with(lstm_document(), "/sample_rate", "NaN"); }, ""},
  {"RateAsNull", [] { return with(linear_document(), "/sample_rate", nullptr); }, ""},
  {"SubmodelRateOfATrillion",
   [] { return container_document({linear_document(), with(lstm_document(), "/sample_rate", 1e12)}); },
   "sample_rate must be a number of Hz from 1000 to 768000, not 1e+12"},

  // Pre-warm and processing work.
  {"LSTMPrewarmAtTheHighestRate", [] { return lstm_document(60, 768000.0); }, "Model file's pre-warm would take"},
  {"ConvNetPrewarmOfLongDilations", [] { return convnet_document(std::vector<int>(1000, 30000)); },
   "Model file's pre-warm would take"},
  {"LSTMTooSlowWithoutARate", [] { return lstm_document(200, -1.0); }, "multiply-adds per sample"},
  {"LinearDirectTooLong",
   [] {
     return document({{"receptive_field", 300000}, {"bias", false}, {"implementation", "direct"}},
                     std::vector<float>(300000, 0.0f), 48000.0, "0.5.4", "Linear");
   },
   "multiply-adds per sample"},

  // Containers: every model counts against one budget for the whole document.
  {"ContainerOfHugeDilations",
   [] { return container_document(std::vector<json>(16, convnet_document({1000000}))); },
   "Model file's models would keep about"},
  {"ContainerOfLongSlimmableWaveNets",
   [] { return container_document(std::vector<json>(5, long_slimmable_wavenet())); },
   "Model file's models would keep about"},
  {"ContainerOfTooManyModels", [] { return container_document(std::vector<json>(64, linear_document())); },
   "Model file holds more than 64 models"},
  {"ContainersNestedTooDeep", [] { return nested_containers(17); },
   "Model documents are nested more than 16 levels deep"},
  {"ContainerMaxValueAsString",
   [] { return with(container_document({linear_document()}), "/config/submodels/0/max_value", "1"); }, ""},
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
  *os << c.name;
}

class HostileModelDocument : public testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileModelDocument, IsRejectedWithoutLargeAllocations)
{
  expect_refused(GetParam().document(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(EveryArchitecture, HostileModelDocument, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The limits sit above what real documents need: the edges of each still load.
TEST(DocumentLimits, DocumentsJustInsideLoad)
{
  for (const double rate : {1000.0, 44100.5, 768000.0})
    EXPECT_EQ(nam::get_dsp(with(linear_document(), "/sample_rate", rate))->GetExpectedSampleRate(), rate);
  EXPECT_NO_THROW(nam::get_dsp(container_document(std::vector<json>(63, linear_document()))));
  EXPECT_NO_THROW(nam::get_dsp(nested_containers(16)));
  EXPECT_NO_THROW(nam::get_dsp(with(linear_document(), "/config/in_channels", 1.0)));
  EXPECT_NO_THROW(nam::get_dsp(lstm_document(60, 48000.0)));
  const WaveNetLayout layout;
  EXPECT_NO_THROW(nam::get_dsp(with(document(layout, random_weights(count_weights(layout), 5)),
                                    "/config/layers/0/activation",
                                    {{"type", "PReLU"}, {"negative_slopes", std::vector<float>(1024, 0.1f)}})));
}

// Each slimmable WaveNet conditioned on the next, the last on nothing.
json slimmable_chain(const int depth)
{
  const WaveNetLayout layout;
  json link = document(layout, random_weights(count_weights(layout), 7));
  link["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
  json chain = link;
  for (int level = 1; level < depth; ++level)
  {
    json outer = link;
    outer["config"]["condition_dsp"] = std::move(chain);
    chain = std::move(outer);
  }
  return chain;
}

// Building a slimmable WaveNet once for its checks and again for its first width would double
// the work at every link of such a chain: twice the links, sixteen times the work. Built once
// each, the work grows with the links (and the conditioning documents each link keeps).
TEST(DocumentLimits, ChainedSlimmableConditionsAreEachBuiltOnce)
{
  std::vector<std::size_t> allocations;
  for (const int depth : {4, 8})
  {
    const json chain = slimmable_chain(depth);
    AllocationCounter counter;
    nam::get_dsp(chain);
    allocations.push_back(counter.heap_allocations());
  }
  EXPECT_LT(allocations[1], 6 * allocations[0]) << allocations[0] << " then " << allocations[1];
}

// A file on disk, removed with the fixture.
class ModelFileOnDisk : public testing::Test
{
protected:
  // Unique per process: the plain and sanitized suites may run the same test at once.
  const std::filesystem::path path = std::filesystem::temp_directory_path()
                                     / ("hollowgrit_hostile_" + std::to_string(::getpid()) + "_"
                                        + testing::UnitTest::GetInstance()->current_test_info()->name() + ".nam");

  void TearDown() override { std::filesystem::remove(path); }

  void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }

  // A small Linear document with one more top-level member; returns the size of its text.
  std::size_t write_with_extra(const std::string& extra) const
  {
    std::string text = linear_document().dump();
    text.insert(text.size() - 1, ",\"extra\":" + extra);
    write(text);
    return text.size();
  }

  // What loading the file is refused with.
  std::string refusal() const
  {
    try
    {
      nam::get_dsp(path);
    }
    catch (const std::runtime_error& e)
    {
      return e.what();
    }
    return "accepted";
  }
};

// Parsed JSON takes many times its text: deep nesting is refused while parsing, before the
// nested values take their memory.
TEST_F(ModelFileOnDisk, DeepNestingIsRefusedWhileParsing)
{
  const std::size_t size = write_with_extra(std::string(1000000, '[') + std::string(1000000, ']'));
  AllocationCounter counter;
  EXPECT_EQ(refusal(), "Model file is nested more than 256 levels deep");
  // The text itself, and little more.
  EXPECT_LT(counter.peak_growth(), size + (std::size_t{1} << 20));
}

// Six million empty arrays: 18 MB of text that would take over 300 MB parsed. Nothing of it
// is built.
TEST_F(ModelFileOnDisk, ParsesThatWouldTakeTooMuchAreRefusedBeforeBuilding)
{
  std::string arrays = "[[]";
  for (int i = 1; i < 6000000; ++i)
    arrays += ",[]";
  const std::size_t size = write_with_extra(arrays + "]");
  AllocationCounter counter;
  EXPECT_EQ(refusal(), "Model file would take more than 128 MB once parsed");
  // The text, and the JSON library's lexer keeps a copy of runs of brackets and commas.
  EXPECT_LT(counter.peak_growth(), 3 * size);
}

TEST_F(ModelFileOnDisk, OversizedFilesAreRefusedBeforeReading)
{
  write(linear_document().dump());
  std::filesystem::resize_file(path, (std::uintmax_t{48} << 20) + 1);
  EXPECT_EQ(refusal(), "Model file is larger than 48 MB");
}

// Each level of a container holds the next as a sub-document. Loading must not copy the
// documents level by level: the peak stays near what the parsed file itself takes.
TEST_F(ModelFileOnDisk, NestedContainersAreNotCopiedLevelByLevel)
{
  json innermost = linear_document();
  innermost["config"]["notes"] = std::vector<float>(50000, 0.5f); // read by nobody, copied by a careless loader
  json doc = innermost;
  for (int level = 0; level < 10; ++level)
    doc = container_document({doc});
  write(doc.dump());

  std::size_t parsed_bytes = 0;
  {
    AllocationCounter parse;
    const json parsed = json::parse(std::ifstream(path, std::ios::binary));
    parsed_bytes = parse.peak_growth();
  }
  AllocationCounter load;
  nam::dspData data;
  nam::get_dsp(path, data);
  // A single copy of any level would take the peak to twice the parse.
  EXPECT_LT(load.peak_growth(), 3 * parsed_bytes / 2) << "parsing alone takes " << parsed_bytes << " bytes";
}

} // namespace
