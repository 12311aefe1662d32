// Model files of the user's own in either pedal: every architecture the runtime reads, any
// sample rate, level matching, failures that keep the pedal playing, and sessions that
// carry the model itself.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include "PluginProcessor.h"
#include "processor_test_fixture.h"
#include "support/wavenet_fixtures.h"

namespace
{
using hollowgrit::test::config_json;
using hollowgrit::test::count_weights;
using hollowgrit::test::document;
using hollowgrit::test::embedded_profile_layout;
using hollowgrit::test::random_weights;
using json = nlohmann::json;

// Builds a Linear model document whose receptive field equals the tap count and whose weights are
// the taps themselves, with no bias; for example {0.6, 0.2, -0.1} gives receptive_field 3 and
// three weights.
json linearDocument(const std::vector<float>& taps, const double rate = 48000.0)
{
  json doc{{"version", "0.5.4"},
           {"architecture", "Linear"},
           {"config", {{"receptive_field", taps.size()}, {"bias", false}}},
           {"weights", taps}};
  // A rate of zero or below leaves out "sample_rate" altogether, so a caller can write a document
  // that states no rate.
  if (rate > 0.0)
    doc["sample_rate"] = rate;
  return doc;
}

// Each seed gives a different WaveNet of the same embedded-profile shape, so two seeds give two
// models that differ only in their weights, as the container below needs.
json wavenetDocument(const unsigned seed)
{
  const auto layout = embedded_profile_layout();
  return document(layout, random_weights(count_weights(layout), seed, 0.2f));
}

// One small document of each architecture the runtime reads.
std::vector<std::pair<std::string, json>> everyArchitecture()
{
  const int hidden = 3;
  // The count follows the config passed just below (input_size 1, hidden_size 3): 4·3·4 = 48, plus
  // 4·3 = 12, plus 2·3 = 6, plus 3 + 1 = 4, giving 70 weights.
  const std::size_t lstmWeights = 4u * hidden * (1 + hidden) + 4u * hidden + 2u * hidden + (hidden + 1);
  const json lstm = document({{"num_layers", 1}, {"input_size", 1}, {"hidden_size", hidden}},
                             random_weights(static_cast<long>(lstmWeights), 3, 0.4f), 48000.0, "0.5.4", "LSTM");
  const json convnet = document({{"channels", 2}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}},
                                random_weights(19, 4, 0.4f), 48000.0, "0.5.4", "ConvNet");
  hollowgrit::test::WaveNetLayout layout;
  layout.arrays[0].channels = 4;
  layout.arrays[0].bottleneck = 4;
  // The weight count below still comes from the full four-channel layout; only layer 0's config
  // gains the slimmable entry.
  json slimmableConfig = config_json(layout);
  // Uniform channel slicing allowed at 2 or 4 channels, where 4 is the full width set above.
  slimmableConfig["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                               {"kwargs", {{"allowed_channels", {2, 4}}}}};
  const json slimmable = document(slimmableConfig, random_weights(count_weights(layout), 5, 0.3f), 48000.0, "0.5.4",
                                  "SlimmableWavenet");
  // A container has no weights of its own; each submodel is a whole model document keyed by its
  // max_value, here two WaveNets with seeds 6 and 7.
  const json container{{"version", "0.5.4"},
                       {"architecture", "SlimmableContainer"},
                       {"config",
                        {{"submodels",
                          {{{"max_value", 0.5}, {"model", wavenetDocument(6)}},
                           {{"max_value", 1.0}, {"model", wavenetDocument(7)}}}}}},
                       {"weights", json::array()},
                       {"sample_rate", 48000}};
  // These labels also become the file stems in the test below, which then expects each label back
  // as the shown model name, because none of these documents states a metadata name.
  return {{"Linear", linearDocument({0.6f, 0.2f, -0.1f})},
          {"LSTM", lstm},
          {"ConvNet", convnet},
          {"WaveNet", wavenetDocument(2)},
          {"SlimmableWavenet", slimmable},
          {"SlimmableContainer", container}};
}

// Shared fixture: each test gets its own temporary folder for model files, plus helpers that
// isolate Pedal A and measure renders.
class UserModels : public hollowgrit::test::ProcessorTest
{
protected:
  // Overwrites any earlier file of the same name, so a test can reuse a name and the loader reads
  // the latest text.
  juce::File write(const std::string& name, const std::string& text)
  {
    const auto file = folder.getChildFile(name);
    file.replaceWithText(text);
    return file;
  }

  // Gate off, Pedal A fully wet and Pedal B bypassed, so a change of Pedal A's model shows in the
  // output.
  static void soloPedalA(DuskrowAudioProcessor& p)
  {
    set(p, "gateActive", 0.0f);
    set(p, "pedalAMix", 1.0f);
    set(p, "pedalBBypass", 1.0f);
  }

  // Defaults to 256-sample blocks and a quarter second of the shared tone burst, so two calls with
  // the same arguments give renders of equal length.
  static std::vector<float> render(DuskrowAudioProcessor& p, const double rate, const int block = 256,
                                   const double seconds = 0.25)
  {
    return hollowgrit::test::renderToneBurst(p, rate, block, seconds);
  }

  // Unnormalised sum of squares: it is only compared between renders of equal length, where the
  // ratio is a power ratio and 10·log10 of it is in dB.
  static double energy(const std::vector<float>& x)
  {
    double sum = 0.0;
    for (const float v : x)
      sum += static_cast<double>(v) * v;
    return sum;
  }

  // Renders that follow each other on one processor start from the filters' tails of the
  // one before (measured up to 9e-5 here), far below what another model would change.
  static float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
  {
    // Starting at 1.0 when the lengths differ makes any length mismatch fail the 1e-3 thresholds
    // used with this helper.
    float largest = a.size() == b.size() ? 0.0f : 1.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
  }

  // Must be declared before folder, whose initializer reads it; members are initialised in
  // declaration order.
  const juce::TemporaryFile temporary;
  // The temporary file's path is used as a directory, so every file written through write() lives
  // in this folder.
  const juce::File folder = [this] {
    const auto dir = temporary.getFile();
    dir.createDirectory();
    return dir;
  }();
};

// Each architecture goes into each pedal in turn while the other pedal is bypassed, so the one
// active pedal alone must carry the model.
TEST_F(UserModels, EveryArchitectureLoadsIntoEitherPedalAndPlays)
{
  for (const auto& [architecture, doc] : everyArchitecture())
    for (const int pedal : {0, 1})
    {
      SCOPED_TRACE(architecture + " in pedal " + std::to_string(pedal));
      DuskrowAudioProcessor p;
      set(p, "gateActive", 0.0f);
      set(p, "pedalAMix", 1.0f);
      set(p, "pedalBBypass", 0.0f);
      set(p, pedal == 0 ? "pedalBBypass" : "pedalABypass", 1.0f);
      // Loaded before prepareToPlay, so the build happens in prepareAndWait.
      ASSERT_TRUE(p.loadUserModelFile(pedal, write(architecture + ".nam", doc.dump())));
      prepareAndWait(p, 44100.0, 256);
      ASSERT_TRUE(p.isUserModelActive(pedal)) << p.getLoadError(pedal);
      // Loading into one pedal must leave the other on its profile.
      EXPECT_FALSE(p.isUserModelActive(1 - pedal));
      EXPECT_EQ(p.getUserModelName(pedal), juce::String(architecture));
      const auto out = render(p, 44100.0);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const float x) { return std::isfinite(x); }));
      EXPECT_GT(energy(out), 0.0);
    }
}

// A model's rate and the host's.
struct RatePair
{
  double model, host;
};

class UserModelAtRates : public UserModels, public ::testing::WithParamInterface<RatePair>
{
};

// Three model rates against four host rates, twelve runs; the name generator turns e.g. {44100,
// 48000} into model44100_host48000.
INSTANTIATE_TEST_SUITE_P(
  ModelAndHostRates, UserModelAtRates,
  ::testing::Values(RatePair{44100.0, 44100.0}, RatePair{44100.0, 48000.0},
                    RatePair{44100.0, 96000.0}, RatePair{44100.0, 192000.0},
                    RatePair{48000.0, 44100.0}, RatePair{48000.0, 48000.0},
                    RatePair{48000.0, 96000.0}, RatePair{48000.0, 192000.0},
                    RatePair{96000.0, 44100.0}, RatePair{96000.0, 48000.0},
                    RatePair{96000.0, 96000.0}, RatePair{96000.0, 192000.0}),
  [](const ::testing::TestParamInfo<RatePair>& param) {
    return "model" + std::to_string(static_cast<int>(param.param.model)) + "_host"
           + std::to_string(static_cast<int>(param.param.host));
  });

TEST_P(UserModelAtRates, TheIslandRunsAtTheModelsRateAndTheReportedLatencyIsWhereAClickArrives)
{
  // An identity model, Pedal B out: the click comes out where the reported latency says
  // (the board's DC blocker moves it by under a tenth of a sample), with its level, and
  // Pedal A's bypass changes neither the reported latency nor where the click arrives.
  const auto [modelRate, hostRate] = GetParam();
  // The click sits at sample 64 of a 2048-sample signal fed in 256-sample blocks.
  constexpr int at = 64, length = 2048, block = 256;
  const auto file = write("identity.nam", linearDocument({1.0f}, modelRate).dump());
  const auto click = hollowgrit::test::gaussianClick(hostRate, length, at);
  struct Run
  {
    std::vector<float> out;
    int latency;
  };
  // Each call builds a fresh processor, so the wet and dry runs differ only in Pedal A's bypass.
  const auto run = [&](const bool bypassed) {
    DuskrowAudioProcessor p;
    soloPedalA(p);
    set(p, "pedalABypass", bypassed ? 1.0f : 0.0f);
    EXPECT_TRUE(p.loadUserModelFile(0, file));
    p.prepareToPlay(hostRate, block);
    EXPECT_TRUE(p.waitForPendingModelLoads(20000));
    EXPECT_TRUE(p.isUserModelActive(0)) << p.getLoadError(0);
    // A model built on the loader reports its latency from the message thread, which
    // this test stands in for.
    p.reportLatency();
    return Run{hollowgrit::test::renderSignal(p, click, block), p.getLatencySamples()};
  };
  // The identity model's wet output should equal the dry path in level and timing: energy within 1
  // %, arrival within 0.02 samples of the dry one, and both at the reported latency.
  const auto wet = run(false);
  const auto dry = run(true);
  EXPECT_EQ(wet.latency, dry.latency);
  // The dry path checks the reported latency itself, to within half a sample, before the wet path
  // is compared with it.
  EXPECT_NEAR(hollowgrit::test::arrivalDelay(click, dry.out, 400), dry.latency, 0.5);
  EXPECT_NEAR(energy(wet.out) / energy(dry.out), 1.0, 0.01);
  const double arrival = hollowgrit::test::arrivalDelay(click, wet.out, 400);
  EXPECT_NEAR(arrival, hollowgrit::test::arrivalDelay(click, dry.out, 400), 0.02) << "the wet path meets the dry one";
  EXPECT_NEAR(arrival, wet.latency, 0.1);
}

TEST_F(UserModels, AStatedLoudnessIsMatchedToTheProfiles)
{
  // Same taps as plain; only the stated loudness differs, so any level difference comes from the
  // loudness correction.
  auto quiet = linearDocument({0.25f});
  quiet["metadata"] = {{"loudness", -30.0}};
  const auto plain = linearDocument({0.25f});
  DuskrowAudioProcessor matched, unmatched;
  for (auto* p : {&matched, &unmatched})
    soloPedalA(*p);
  ASSERT_TRUE(matched.loadUserModelFile(0, write("quiet.nam", quiet.dump())));
  ASSERT_TRUE(unmatched.loadUserModelFile(0, write("plain.nam", plain.dump())));
  prepareAndWait(matched, 48000.0, 256);
  prepareAndWait(unmatched, 48000.0, 256);
  // -30 dB stated, -18 dB wanted: 12 dB up.
  EXPECT_NEAR(10.0 * std::log10(energy(render(matched, 48000.0)) / energy(render(unmatched, 48000.0))), 12.0, 0.01);
}

TEST_F(UserModels, AFileThatFailsKeepsThePedalPlayingAndSaysWhy)
{
  // Two input channels, which the pedal refuses with a reason naming mono.
  const json stereo = document({{"num_layers", 1}, {"input_size", 2}, {"hidden_size", 1}, {"in_channels", 2}},
                               random_weights(20, 8, 0.4f), 48000.0, "0.5.4", "LSTM");
  auto miscounted = linearDocument({1.0f});
  // One tap with a stated receptive field of 3, so the weight count disagrees with the config.
  miscounted["config"]["receptive_field"] = 3;
  // Each row's reason names what is wrong with its file and appears in no other row's message,
  // so a file refused for another reason than its own fails its row.
  struct Case
  {
    const char* name;
    juce::File file;
    const char* reason;
  };
  const std::vector<Case> cases{
    {"missing", folder.getChildFile("nowhere.nam"), "no such file"},
    {"empty", write("empty.nam", ""), "empty"},
    {"not JSON", write("text.nam", "this is not a model"), "syntax error"},
    {"unknown architecture", write("odd.nam", json{{"version", "0.5.4"}, {"architecture", "Theremin"},
                                                   {"config", json::object()}, {"weights", json::array()}}.dump()),
     "Theremin"},
    {"wrong weight count", write("short.nam", miscounted.dump()), "does not match expected size"},
    {"stereo", write("stereo.nam", stereo.dump()), "mono"},
    {"rate no audio runs at", write("fast.nam", linearDocument({1.0f}, 5e6).dump()), "sample_rate"},
    {"rate the pedal cannot resample", write("high.nam", linearDocument({1.0f}, 500000.0).dump()),
     "outside 8000 to 384000 Hz"},
  };
  DuskrowAudioProcessor p;
  soloPedalA(p);
  // A good model plays first, so each failing load below must leave it playing and keep its name.
  ASSERT_TRUE(p.loadUserModelFile(0, write("good.nam", linearDocument({0.5f}).dump())));
  prepareAndWait(p, 48000.0, 256);
  ASSERT_TRUE(p.isUserModelActive(0));
  render(p, 48000.0); // from here on every render starts from the same filter state
  const auto before = render(p, 48000.0);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The result is not asserted: a missing file is refused at once, as shown for fresh below,
    // while other failures surface only after the load.
    p.loadUserModelFile(0, c.file);
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    EXPECT_TRUE(p.isUserModelActive(0));
    EXPECT_EQ(p.getUserModelName(0), juce::String("good"));
    const auto error = p.getLoadError(0);
    // The error is shown as a single line: file name, colon, reason.
    EXPECT_FALSE(error.containsAnyOf("\r\n"));
    EXPECT_TRUE(error.startsWith(c.file.getFileName() + ": ")) << error;
    EXPECT_TRUE(error.contains(c.reason)) << error;
    // Reasons are checked to be exclusive, so a file refused for the wrong cause fails here.
    for (const Case& other : cases)
    {
      if (&other != &c)
      {
        EXPECT_FALSE(error.contains(other.reason)) << error << " also reads as " << other.name;
      }
    }
    EXPECT_LT(maxDifference(render(p, 48000.0), before), 1e-3f) << "the previous model keeps playing";
  }
  // A failure when nothing of the user's played leaves the profile playing.
  DuskrowAudioProcessor fresh;
  prepareAndWait(fresh, 48000.0, 256);
  // With no model of the user's playing, a refused file returns false and the profile stays
  // loaded.
  EXPECT_FALSE(fresh.loadUserModelFile(0, folder.getChildFile("nowhere.nam")));
  EXPECT_FALSE(fresh.isUserModelActive(0));
  EXPECT_TRUE(fresh.arePedalAModelsLoaded());
}

TEST_F(UserModels, AnOversizedFileIsRefusedBeforeReading)
{
  const auto file = folder.getChildFile("huge.nam");
  {
    // Seeking to maxFileBytes + 1 and writing one byte makes the file maxFileBytes + 2 bytes long
    // without writing real content.
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(out.setPosition(UserModel::maxFileBytes + 1));
    out.writeByte('x');
  }
  DuskrowAudioProcessor p;
  // Pedal 1 on an unprepared processor: the refusal comes from the file's size alone.
  EXPECT_FALSE(p.loadUserModelFile(1, file));
  EXPECT_TRUE(p.getLoadError(1).contains("larger than"));
}

TEST_F(UserModels, ChoosingABuiltInProfileReturnsThePedalToTheProfiles)
{
  DuskrowAudioProcessor p;
  soloPedalA(p);
  prepareAndWait(p, 48000.0, 256);
  const auto file = write("mine.nam", linearDocument({0.5f}).dump());

  // By the host or the arrows (another profile), by the menu (the same one again).
  for (const int way : {0, 1})
  {
    // Each round starts from the user's model playing, so both ways of leaving it are tested from
    // the same state.
    ASSERT_TRUE(p.loadUserModelFile(0, file));
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    ASSERT_TRUE(p.isUserModelActive(0));
    if (way == 0)
    {
      set(p, "pedalAProfile", 3.0f);
      ASSERT_TRUE(p.waitForPendingModelLoads(20000));
      EXPECT_EQ(p.getLoadedProfile(0), 3);
      set(p, "pedalAProfile", 16.0f);
    }
    else
    {
      // The menu path: choosing the profile again is done through this call rather than a
      // parameter change.
      p.useBuiltInProfile(0);
    }
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    EXPECT_FALSE(p.isUserModelActive(0));
    EXPECT_EQ(p.getUserModelName(0), juce::String());
    DuskrowAudioProcessor reference;
    soloPedalA(reference);
    prepareAndWait(reference, 48000.0, 256);
    // One render on each is thrown away so the compared renders both start from settled filter
    // state.
    render(p, 48000.0);
    render(reference, 48000.0);
    EXPECT_LT(maxDifference(render(p, 48000.0), render(reference, 48000.0)), 1e-3f);
  }
}

TEST_F(UserModels, TheSessionCarriesTheModelAndRestoresItWithoutTheFile)
{
  auto doc = wavenetDocument(9);
  doc["metadata"] = {{"name", "Bench Fuzz"}};
  const auto file = write("capture.nam", doc.dump());
  DuskrowAudioProcessor source;
  soloPedalA(source);
  set(source, "tone", 40.0f);
  ASSERT_TRUE(source.loadUserModelFile(0, file));
  prepareAndWait(source, 44100.0, 256);
  ASSERT_TRUE(source.isUserModelActive(0));
  EXPECT_EQ(source.getUserModelName(0), juce::String("Bench Fuzz"));
  juce::MemoryBlock state;
  source.getStateInformation(state);
  // The file is gone before restore, so the model can only come from the document carried in the
  // session.
  ASSERT_TRUE(file.deleteFile());

  DuskrowAudioProcessor restored;
  restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  prepareAndWait(restored, 44100.0, 256);
  ASSERT_TRUE(restored.isUserModelActive(0));
  EXPECT_EQ(restored.getUserModelName(0), juce::String("Bench Fuzz"));
  // The original path is kept for display even though no file is there.
  EXPECT_EQ(restored.getUserModelPath(0), file.getFullPathName());
  // Preparing the source again lets both processors start the compared renders from a fresh
  // prepare.
  prepareAndWait(source, 44100.0, 256);
  EXPECT_EQ(render(restored, 44100.0), render(source, 44100.0));

  // Restored into a running processor, through the loader.
  DuskrowAudioProcessor running;
  prepareAndWait(running, 44100.0, 256);
  // Restoring after prepareToPlay hands the build to the loader, so the wait is needed before
  // checking.
  running.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  ASSERT_TRUE(running.waitForPendingModelLoads(20000));
  EXPECT_TRUE(running.isUserModelActive(0));

  // A state without a model returns the pedal to its profile.
  DuskrowAudioProcessor plain;
  juce::MemoryBlock plainState;
  plain.getStateInformation(plainState);
  // A default state carries no USERMODEL element, and restoring it clears the model from the
  // running processor.
  running.setStateInformation(plainState.getData(), static_cast<int>(plainState.getSize()));
  ASSERT_TRUE(running.waitForPendingModelLoads(20000));
  EXPECT_FALSE(running.isUserModelActive(0));
}

TEST_F(UserModels, ADamagedModelInTheSessionFallsBackToTheProfileAndKeepsEverythingElse)
{
  DuskrowAudioProcessor source;
  set(source, "pedalAProfile", 5.0f);
  set(source, "output", -3.0f);
  ASSERT_TRUE(source.loadUserModelFile(0, write("mine.nam", linearDocument({0.5f}).dump())));
  juce::MemoryBlock state;
  source.getStateInformation(state);
  const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
  ASSERT_NE(xml, nullptr);
  auto* model = xml->getChildByName("USERMODEL");
  ASSERT_NE(model, nullptr);
  // The same element is damaged three ways in turn: characters outside base 64, a short run of
  // base 64 characters, and empty text.
  for (const auto& damage : {juce::String("not base 64 !!!"), juce::String("AAAA"), juce::String()})
  {
    SCOPED_TRACE(damage.toStdString());
    model->deleteAllTextElements();
    model->addTextElement(damage);
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary(*xml, damaged);
    DuskrowAudioProcessor restored;
    restored.setStateInformation(damaged.getData(), static_cast<int>(damaged.getSize()));
    prepareAndWait(restored, 48000.0, 256);
    EXPECT_FALSE(restored.isUserModelActive(0));
    // Only the model is lost: the chosen profile (5) and the output level (-3) come back from the
    // same damaged state.
    EXPECT_EQ(restored.getLoadedProfile(0), 5);
    EXPECT_FLOAT_EQ(restored.parameters.getRawParameterValue("output")->load(), -3.0f);
    EXPECT_TRUE(restored.getLoadError(0).isNotEmpty());
  }
}

} // namespace
