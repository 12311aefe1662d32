/*
 * Tests the architecture registry and the model loader. A pass-through architecture is registered
 * for this binary during static initialisation. Its config factory records the thread's pre-warm
 * default and throws on any weight, which lets the tests observe the loader's pre-warm option and
 * how the default is restored after a failed build. Other tests cover required keys, version
 * checks and warnings, metadata stamped onto the model, and loading from a file, including the
 * errors for missing, malformed and unreadable files.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "nam/config_parser_registry.h"
#include "nam/dsp.h"
#include "nam/get_dsp.h"
#include "support/wavenet_fixtures.h"

namespace
{
using nlohmann::json;
using namespace hollowgrit::test;

// A registered architecture of this test binary: a pass-through model whose "config"
// holds its channel count and that remembers the thread's pre-warm default at build time.
bool g_default_during_build = true;
// The last SetPrewarmOnReset a built model received: forwarding models (containers) rely on
// the loader making that virtual call rather than only relying on the thread default.
std::optional<bool> g_last_set_prewarm;

class RecordingModel : public nam::DSP
{
public:
  using nam::DSP::DSP;
  // Logs the value before forwarding, so a test can tell whether the loader made this virtual call
  // at all.
  void SetPrewarmOnReset(bool prewarm_on_reset) override
  {
    g_last_set_prewarm = prewarm_on_reset;
    nam::DSP::SetPrewarmOnReset(prewarm_on_reset);
  }
};

class PassThroughConfig : public nam::ModelConfig
{
public:
  explicit PassThroughConfig(int channels)
  : _channels(channels)
  {
  }
  std::unique_ptr<nam::DSP> create(std::vector<float> weights, double sample_rate) override
  {
    // Recorded before the weight check, so a failing build still shows the default it ran under.
    g_default_during_build = nam::GetPrewarmOnResetDefault();
    if (!weights.empty())
      throw std::runtime_error("PassThrough takes no weights");
    // Equal input and output counts, so the base's process copies each channel through.
    return std::make_unique<RecordingModel>(_channels, _channels, sample_rate);
  }

private:
  int _channels;
};

// Registered during static initialisation of the test binary, before any test runs.
const nam::ConfigParserHelper g_register_pass_through(
  "HollowgritTestPassThrough", [](const json& config, double) -> std::unique_ptr<nam::ModelConfig> {
    return std::make_unique<PassThroughConfig>(config.at("channels").get<int>());
  });

// Minimal valid document; weights is an empty array because create rejects any weight.
json pass_through_document(const std::string& version = "0.5.4")
{
  return json{{"version", version},
              {"architecture", "HollowgritTestPassThrough"},
              {"config", {{"channels", 1}}},
              {"weights", json::array()},
              {"sample_rate", 48000}};
}

template <typename Exception>
std::string message_of(const std::function<void()>& action)
{
  // Only Exception is caught; any other exception type propagates to the test.
  try
  {
    action();
  }
  catch (const Exception& e)
  {
    return e.what();
  }
  return "<no exception>";
}

TEST(ParserRegistry, RejectsDuplicatesAndUnknownNames)
{
  auto& registry = nam::ConfigParserRegistry::instance();
  EXPECT_TRUE(registry.hasParser("WaveNet"));
  EXPECT_TRUE(registry.hasParser("HollowgritTestPassThrough"));
  // Architecture names are case sensitive.
  EXPECT_FALSE(registry.hasParser("wavenet"));

  EXPECT_EQ(message_of<std::runtime_error>([&] {
              // A second registration under an existing name throws, whatever the parser would
              // return.
              registry.registerParser("WaveNet", [](const json&, double) { return nullptr; });
            }),
            "Config parser already registered for: WaveNet");

  json doc = pass_through_document();
  doc["architecture"] = "wavenet";
  EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(doc); }),
            "No config parser registered for architecture: wavenet");
  EXPECT_EQ(message_of<std::runtime_error>([] { nam::parse_model_config_json("Nope", json::object(), 48000.0); }),
            "No config parser registered for architecture: Nope");
  EXPECT_NE(nam::parse_model_config_json("HollowgritTestPassThrough", {{"channels", 2}}, 48000.0), nullptr);
}

TEST(ModelLoading, StampsMetadata)
{
  struct Case
  {
    const char* name;
    json metadata; // discarded = absent
    bool absent;
    bool has_loudness;
    double loudness;
    bool has_input;
    double input;
    bool has_output;
    double output;
  };
  // Metadata that is null, not an object, or lacks the known keys leaves every value unset, with
  // levels reading 0.0. A null loudness also counts as unset.
  const Case cases[] = {
    {"absent", nullptr, true, false, 0, false, 0, false, 0},
    {"null", nullptr, false, false, 0, false, 0, false, 0},
    {"array", json::array({1, 2}), false, false, 0, false, 0, false, 0},
    {"number", 3.5, false, false, 0, false, 0, false, 0},
    {"null loudness", {{"loudness", nullptr}}, false, false, 0, false, 0, false, 0},
    {"other keys only", {{"gain", 5}, {"date", {{"year", 2024}}}}, false, false, 0, false, 0, false, 0},
    {"loudness and output level",
     {{"loudness", -18.5}, {"output_level_dbu", 12}},
     false,
     true,
     -18.5,
     false,
     0,
     true,
     12},
    {"input level rounds to float", {{"input_level_dbu", 0.1}}, false, false, 0, true, static_cast<double>(0.1f),
     false, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    json doc = pass_through_document();
    if (!c.absent)
      doc["metadata"] = c.metadata;
    const auto model = nam::get_dsp(doc);
    EXPECT_EQ(model->HasLoudness(), c.has_loudness);
    if (c.has_loudness)
    {
      EXPECT_EQ(model->GetLoudness(), c.loudness);
    }
    EXPECT_EQ(model->HasInputLevel(), c.has_input);
    EXPECT_EQ(model->GetInputLevel(), c.input);
    EXPECT_EQ(model->HasOutputLevel(), c.has_output);
    EXPECT_EQ(model->GetOutputLevel(), c.output);
  }

  json doc = pass_through_document();
  // A loudness of the wrong type throws the JSON library's type_error rather than being ignored.
  doc["metadata"] = {{"loudness", "loud"}};
  EXPECT_THROW(nam::get_dsp(doc), json::type_error);
}

TEST(ModelLoading, SampleRateIsOptional)
{
  json doc = pass_through_document();
  doc["sample_rate"] = 44100.0;
  EXPECT_EQ(nam::get_dsp(doc)->GetExpectedSampleRate(), 44100.0);
  doc.erase("sample_rate");
  // Without the key, the model reports -1.0.
  EXPECT_EQ(nam::get_dsp(doc)->GetExpectedSampleRate(), -1.0);
}

TEST(ModelLoading, RejectsIncompleteDocuments)
{
  for (const char* key : {"version", "architecture", "config"})
  {
    json doc = pass_through_document();
    doc.erase(key);
    EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(doc); }),
              std::string("Model file is missing the \"") + key + "\" key.");
  }
  json doc = pass_through_document();
  doc.erase("weights");
  EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(doc); }), "Corrupted model file is missing weights.");

  // The version is checked before the weights are looked at.
  doc["version"] = "0.8.0";
  EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(doc); }),
            "Model config is an unsupported version 0.8.0.");

  // A document that is not an object throws type_error rather than a missing-key message.
  EXPECT_THROW(nam::get_dsp(json::array({1, 2, 3})), json::type_error);
}

TEST(ModelLoading, BuildingFromParsedDataChecksTheVersionAgain)
{
  nam::dspData data;
  // Fills data from the document without building a model; metadata stays null when the key is
  // absent.
  nam::populate_dsp_data(pass_through_document(), data);
  EXPECT_EQ(data.architecture, "HollowgritTestPassThrough");
  EXPECT_EQ(data.sample_rate, 48000.0);
  EXPECT_TRUE(data.metadata.is_null());
  // get_dsp(data) checks the version again, so a version changed after parsing is still rejected.
  data.version = "0.4.0";
  EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(data); }),
            "Model config is an unsupported version 0.4.0.");
}

TEST(ModelLoading, PartiallySupportedVersionWarnsWhileReadingAndWhileBuilding)
{
  testing::internal::CaptureStderr();
  const auto model = nam::get_dsp(pass_through_document("0.7.1"));
  const std::string line = "Model config is a partially-supported version 0.7.1. Continuing with partial support.\n";
  // The warning appears twice, once when the document is read and once when the model is built.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
  EXPECT_NE(model, nullptr);
}

TEST(ModelLoading, PrewarmOptionAppliesDuringTheBuildOnly)
{
  for (const bool thread_default : {true, false})
  {
    const nam::ScopedPrewarmOnResetDefault scope(thread_default);
    for (const bool requested : {true, false})
    {
      SCOPED_TRACE(std::to_string(thread_default) + " default, " + std::to_string(requested) + " requested");
      // Set to the opposite of the expected value, so the check below proves that create ran and
      // recorded the requested value.
      g_default_during_build = !requested;
      g_last_set_prewarm.reset();
      const auto model = nam::get_dsp(pass_through_document(), nam::DspLoadOptions{requested});
      EXPECT_EQ(model->GetPrewarmOnReset(), requested);
      EXPECT_EQ(g_default_during_build, requested);
      // The loader also passes the option to the built model through the virtual
      // SetPrewarmOnReset, and the next check shows this thread's default is restored afterwards.
      EXPECT_EQ(g_last_set_prewarm, std::optional<bool>(requested));
      EXPECT_EQ(nam::GetPrewarmOnResetDefault(), thread_default);
    }
    g_last_set_prewarm.reset();
    const auto model = nam::get_dsp(pass_through_document());
    EXPECT_EQ(model->GetPrewarmOnReset(), thread_default);
    EXPECT_FALSE(g_last_set_prewarm.has_value()) << "without the option the model keeps its own choice";
  }
}

TEST(ModelLoading, AFailedBuildRestoresTheThreadDefault)
{
  json doc = pass_through_document();
  doc["weights"] = {1.0};
  // create throws on the single weight while the default is switched to false; the default must be
  // true again afterwards.
  EXPECT_THROW(nam::get_dsp(doc, nam::DspLoadOptions{false}), std::runtime_error);
  EXPECT_TRUE(nam::GetPrewarmOnResetDefault());
}

class ModelFile : public testing::Test
{
protected:
  // Unique per process: the plain and sanitized suites may run the same test at once.
  std::filesystem::path path_ = std::filesystem::temp_directory_path()
                                / ("hollowgrit_model_" + std::to_string(::getpid()) + "_"
                                   + testing::UnitTest::GetInstance()->current_test_info()->name() + ".nam");
  void write(const std::string& text)
  {
    // The stream truncates by default and closes at the end of the statement, so each write
    // replaces the file's contents.
    std::ofstream(path_) << text;
  }
  void TearDown() override { std::filesystem::remove(path_); }
};

TEST_F(ModelFile, LoadsAndKeepsTheParsedDocument)
{
  const WaveNetLayout layout;
  const std::vector<float> weights = random_weights(count_weights(layout), 8);
  // A real WaveNet document built from the shared fixtures.
  write(document(layout, weights).dump());

  nam::dspData data;
  // This overload fills data with the parsed document and applies the pre-warm option to the
  // model.
  const auto model = nam::get_dsp(path_, data, nam::DspLoadOptions{false});
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(data.weights, weights);
  EXPECT_EQ(data.architecture, "WaveNet");
  EXPECT_EQ(data.version, "0.5.4");
  EXPECT_EQ(model->GetExpectedSampleRate(), 48000.0);
  EXPECT_FALSE(model->GetPrewarmOnReset());
  EXPECT_NE(nam::get_dsp(path_), nullptr);
}

TEST_F(ModelFile, ReportsMissingAndMalformedFiles)
{
  EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(path_); }), "Config file doesn't exist!\n");
  // Syntax errors in the runtime's words, with the parser's position, not the library's text.
  write(R"({"version": "0.5.4", "architecture": )");
  // The 37 characters written end right after "architecture": and a space, so the parser stops at
  // column 38. Only the message prefix is compared.
  EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(path_); }).rfind("Model file is not valid JSON (line 1, column 38: ", 0), 0u);
  write(pass_through_document().dump() + " trailing");
  const std::string trailing = message_of<std::runtime_error>([&] { nam::get_dsp(path_); });
  EXPECT_EQ(trailing.rfind("Model file is not valid JSON (", 0), 0u) << trailing;
  // The JSON library's own exception text must not leak into the message.
  EXPECT_EQ(trailing.find("json.exception"), std::string::npos) << trailing;
  // A path that cannot be read is not reported as a syntax error.
  std::filesystem::remove(path_);
  // A folder at the model path cannot be read as a file.
  std::filesystem::create_directory(path_);
  EXPECT_EQ(message_of<std::runtime_error>([&] { nam::get_dsp(path_); }), "Model file cannot be read: it is a folder");
  std::filesystem::remove(path_);
}

TEST(ModelLoading, DocumentFormKeepsTheParsedDocument)
{
  nam::dspData data;
  const auto model = nam::get_dsp(pass_through_document(), data);
  EXPECT_EQ(data.architecture, "HollowgritTestPassThrough");
  EXPECT_EQ(data.config, json({{"channels", 1}}));
  EXPECT_NE(model, nullptr);
}

} // namespace
