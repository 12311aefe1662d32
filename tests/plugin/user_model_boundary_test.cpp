// What a user's model or session may do to the board: non-finite output is contained,
// loudness corrections stay bounded, a session's models survive restore and save whether or
// not they play here, builds never run on the caller's thread, and a later choice always
// wins over an older load.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include "ModelBuilder.h"
#include "PluginProcessor.h"
#include "processor_test_fixture.h"
#include "support/wavenet_fixtures.h"

namespace
{
using hollowgrit::test::count_weights;
using hollowgrit::test::document;
using hollowgrit::test::random_weights;
using json = nlohmann::json;

constexpr double kPi = 3.14159265358979323846;
constexpr int kWaitMs = 60000;

json linearDocument(const std::vector<float>& taps, const double rate = 48000.0)
{
  return json{{"version", "0.5.4"},
              {"architecture", "Linear"},
              {"config", {{"receptive_field", taps.size()}, {"bias", false}}},
              {"weights", taps},
              {"sample_rate", rate}};
}

// A WaveNet wide and deep enough that building and pre-warming it takes a noticeable time.
json slowWaveNet(const float scale = 0.05f)
{
  hollowgrit::test::WaveNetLayout layout;
  layout.arrays[0].channels = 32;
  layout.arrays[0].bottleneck = 32;
  layout.arrays[0].dilations = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  layout.arrays[0].kernel_sizes.assign(layout.arrays[0].dilations.size(), 3);
  return document(layout, random_weights(count_weights(layout), 11, scale));
}

std::vector<std::string> decodedModels(const juce::MemoryBlock& state)
{
  std::vector<std::string> out;
  const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
  if (xml == nullptr)
    return out;
  for (auto* element : xml->getChildWithTagNameIterator("USERMODEL"))
    out.push_back((element->getStringAttribute("pedal") + "|" + element->getStringAttribute("name") + "|"
                   + element->getStringAttribute("path") + "|" + element->getAllSubText().trim())
                    .toStdString());
  return out;
}

class UserModelBoundary : public hollowgrit::test::ProcessorTest
{
protected:
  // A default board's session carrying `model` in the given pedals, as a host stores it.
  static juce::MemoryBlock sessionWith(const UserModel& model, const std::vector<int>& pedals = {0, 1})
  {
    DuskrowAudioProcessor author;
    juce::MemoryBlock plain;
    author.getStateInformation(plain);
    auto xml = juce::AudioProcessor::getXmlFromBinary(plain.getData(), static_cast<int>(plain.getSize()));
    for (const int pedal : pedals)
      xml->addChildElement(userModelToXml(model, pedal).release());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(*xml, state);
    return state;
  }

  juce::File write(const std::string& name, const std::string& text)
  {
    const auto file = folder.getChildFile(name);
    file.replaceWithText(text);
    return file;
  }

  static void soloPedalA(DuskrowAudioProcessor& p)
  {
    set(p, "gateActive", 0.0f);
    set(p, "pedalAMix", 1.0f);
    set(p, "pedalBBypass", 1.0f);
  }

  // Both channels of a steady sine, block by block.
  static std::vector<float> renderSine(DuskrowAudioProcessor& p, const double rate, const double seconds,
                                       const double amplitude = 0.5, const int block = 256)
  {
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const int total = static_cast<int>(seconds * rate);
    for (int start = 0; start < total; start += block)
    {
      for (int i = 0; i < block; ++i)
      {
        const auto x = static_cast<float>(amplitude * std::sin(2.0 * kPi * 440.0 * (start + i) / rate));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
      }
      p.processBlock(buffer, midi);
      for (int ch = 0; ch < 2; ++ch)
        out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + block);
    }
    return out;
  }

  static bool allFinite(const std::vector<float>& x)
  {
    return std::all_of(x.begin(), x.end(), [](const float v) { return std::isfinite(v); });
  }

  static double rms(const std::vector<float>& x, const std::size_t from = 0)
  {
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
      sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, x.size() - from)));
  }

  const juce::TemporaryFile temporary;
  const juce::File folder = [this] {
    const auto dir = temporary.getFile();
    dir.createDirectory();
    return dir;
  }();
};

TEST_F(UserModelBoundary, ModelsThatOverflowAreContainedMutedAndReplaceable)
{
  // Weights near float's limit: loud input overflows inside the model (to infinity in the
  // linear model, to NaN once infinities meet in the WaveNet's sums).
  const auto linear = linearDocument({3e38f, 3e38f, 3e38f, 3e38f});
  const json wavenet = slowWaveNet(3e37f);
  for (const auto& [name, doc] : {std::pair{"linear", linear}, std::pair{"wavenet", wavenet}})
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
      DuskrowAudioProcessor p, bypassed;
      for (auto* q : {&p, &bypassed})
      {
        soloPedalA(*q);
        set(*q, "pedalBBypass", 0.0f); // Pedal B and every filter after Pedal A hear the result
        set(*q, "pedalAMix", 0.5f);
        q->prepareToPlay(rate, 256);
      }
      set(bypassed, "pedalABypass", 1.0f);
      ASSERT_TRUE(p.loadUserModelFile(0, write(std::string(name) + ".nam", doc.dump())));
      ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
      ASSERT_TRUE(p.isUserModelActive(0)) << p.getLoadError(0);

      const auto out = renderSine(p, rate, 0.5);
      const auto reference = renderSine(bypassed, rate, 0.5);
      EXPECT_TRUE(allFinite(out));
      EXPECT_TRUE(p.isPedalMuted(0));
      EXPECT_TRUE(p.getPedalStatus(0).startsWith("muted")) << p.getPedalStatus(0);
      // Muted, the pedal passes its dry signal as in bypass: the last tenth matches the bypassed board.
      const auto tail = out.size() * 9 / 10;
      double largest = 0.0;
      for (std::size_t i = tail; i < out.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::abs(out[i] - reference[i])));
      EXPECT_LT(largest, 1e-3) << "the board recovers: no state kept a non-finite value";
      EXPECT_GT(rms(out, tail), 0.05);

      // A new load ends the mute.
      ASSERT_TRUE(p.loadUserModelFile(0, write("fine.nam", linearDocument({0.5f}).dump())));
      ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
      EXPECT_FALSE(p.isPedalMuted(0));
      EXPECT_TRUE(p.getPedalStatus(0).isEmpty()) << p.getPedalStatus(0);
      EXPECT_TRUE(allFinite(renderSine(p, rate, 0.1)));
    }
}

TEST_F(UserModelBoundary, LoudnessCorrectionIsFiniteAndBounded)
{
  struct Case
  {
    double stated;
    double expectedDb; // -18 dB wanted; implausible values ignored; never beyond +/-24 dB
  };
  const Case cases[] = {
    {-30.0, 12.0}, {-18.0, 0.0}, {-60.0, 24.0}, {10.0, -24.0}, {-1000.0, 0.0}, {1000.0, 0.0},
    {1e308, 0.0},  {-1e308, 0.0}, {std::numeric_limits<double>::infinity(), 0.0},
    {std::numeric_limits<double>::quiet_NaN(), 0.0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.stated);
    const double gain = model_builder::loudnessCorrection(c.stated);
    ASSERT_TRUE(std::isfinite(gain));
    EXPECT_NEAR(20.0 * std::log10(gain), c.expectedDb, 1e-9);
  }

  // End to end, with loudness values a JSON document can state.
  for (const double stated : {-1000.0, 1e300, -60.0})
  {
    SCOPED_TRACE(stated);
    auto stating = linearDocument({0.25f});
    stating["metadata"] = {{"loudness", stated}};
    DuskrowAudioProcessor matched, plain;
    for (auto* q : {&matched, &plain})
      soloPedalA(*q);
    ASSERT_TRUE(matched.loadUserModelFile(0, write("stating.nam", stating.dump())));
    ASSERT_TRUE(plain.loadUserModelFile(0, write("plain.nam", linearDocument({0.25f}).dump())));
    for (auto* q : {&matched, &plain})
    {
      q->prepareToPlay(48000.0, 256);
      ASSERT_TRUE(q->waitForPendingModelLoads(kWaitMs));
    }
    const auto out = renderSine(matched, 48000.0, 0.2, 0.05);
    ASSERT_TRUE(allFinite(out));
    const double db = 20.0 * std::log10(rms(out, out.size() / 2) / rms(renderSine(plain, 48000.0, 0.2, 0.05), out.size() / 2));
    EXPECT_NEAR(db, stated == -60.0 ? 24.0 : 0.0, 0.05);
  }
}

// For any state: restore then save keeps every embedded model (same document, same name),
// whether it plays here, cannot be built here, or cannot even be decoded.
TEST_F(UserModelBoundary, RestoreThenSaveKeepsEveryEmbeddedModel)
{
  auto theremin = json{{"version", "0.5.4"}, {"architecture", "Theremin"}, {"config", json::object()},
                       {"weights", json::array()}};
  auto tooHeavy = linearDocument({0.5f});
  tooHeavy["config"]["receptive_field"] = 100000000; // far beyond what the runtime builds
  auto named = linearDocument({0.7f});
  named["metadata"] = {{"name", "Studio Capture"}};
  const std::pair<const char*, json> documents[] = {
    {"plays", named}, {"unknown architecture", theremin}, {"refused size", tooHeavy}};

  for (const auto& [label, doc] : documents)
    for (const bool prepareFirst : {false, true})
    {
      SCOPED_TRACE(std::string(label) + (prepareFirst ? ", restored while playing" : ", restored before playing"));
      UserModel model;
      model.document = doc.dump();
      model.name = "Saved Name";
      model.path = "/somewhere/else/model.nam";
      const auto state = sessionWith(model);
      const auto original = decodedModels(state);
      ASSERT_EQ(original.size(), 2u);

      DuskrowAudioProcessor restored;
      if (prepareFirst)
        restored.prepareToPlay(48000.0, 256);
      restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
      juce::MemoryBlock beforeBuilding;
      restored.getStateInformation(beforeBuilding);
      EXPECT_EQ(decodedModels(beforeBuilding), original);
      restored.prepareToPlay(48000.0, 256);
      ASSERT_TRUE(restored.waitForPendingModelLoads(kWaitMs));
      juce::MemoryBlock saved;
      restored.getStateInformation(saved);
      EXPECT_EQ(decodedModels(saved), original);

      const bool plays = std::string(label) == "plays";
      for (const int pedal : {0, 1})
      {
        EXPECT_EQ(restored.isUserModelActive(pedal), plays);
        EXPECT_EQ(restored.getLoadError(pedal).isEmpty(), plays) << restored.getLoadError(pedal);
        if (!plays) // the profile plays meanwhile
        {
          EXPECT_TRUE(pedal == 0 ? restored.arePedalAModelsLoaded() : restored.arePedalBModelsLoaded());
        }
      }
      if (plays)
      {
        EXPECT_EQ(restored.getUserModelName(0), juce::String("Saved Name"));
      }

      // And again, through a second restore of what was saved.
      DuskrowAudioProcessor again;
      again.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
      again.prepareToPlay(44100.0, 128);
      ASSERT_TRUE(again.waitForPendingModelLoads(kWaitMs));
      juce::MemoryBlock savedAgain;
      again.getStateInformation(savedAgain);
      EXPECT_EQ(decodedModels(savedAgain), original);
    }

  // An element that does not even decode is written back exactly as it came.
  UserModel model;
  model.document = linearDocument({0.5f}).dump();
  model.name = "Broken";
  const auto state = sessionWith(model, {0});
  auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
  ASSERT_NE(xml, nullptr);
  auto* element = xml->getChildByName("USERMODEL");
  ASSERT_NE(element, nullptr);
  element->deleteAllTextElements();
  element->addTextElement("not base 64 !!!");
  juce::MemoryBlock damaged;
  juce::AudioProcessor::copyXmlToBinary(*xml, damaged);
  DuskrowAudioProcessor restored;
  restored.setStateInformation(damaged.getData(), static_cast<int>(damaged.getSize()));
  restored.prepareToPlay(48000.0, 256);
  ASSERT_TRUE(restored.waitForPendingModelLoads(kWaitMs));
  EXPECT_FALSE(restored.isUserModelActive(0));
  EXPECT_TRUE(restored.getLoadError(0).isNotEmpty());
  juce::MemoryBlock saved;
  restored.getStateInformation(saved);
  EXPECT_EQ(decodedModels(saved), decodedModels(damaged));

  // Choosing a profile for that pedal is the user's word: the model leaves the session.
  set(restored, "pedalAProfile", 2.0f);
  ASSERT_TRUE(restored.waitForPendingModelLoads(kWaitMs));
  restored.getStateInformation(saved);
  EXPECT_TRUE(decodedModels(saved).empty());
}

TEST_F(UserModelBoundary, BuildsNeverRunOnTheCallersThread)
{
  const auto doc = slowWaveNet().dump();
  UserModel model;
  model.document = doc;
  model.name = "Slow";
  const auto state = sessionWith(model, {0});

  // Restored before and after prepareToPlay, and loaded from a file: each call returns with
  // the model still loading, and the pedal passes its dry signal meanwhile.
  for (const int way : {0, 1, 2})
  {
    SCOPED_TRACE(way);
    DuskrowAudioProcessor p;
    soloPedalA(p);
    if (way == 0)
    {
      p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
      p.prepareToPlay(48000.0, 256);
    }
    else
    {
      p.prepareToPlay(48000.0, 256);
      if (way == 1)
        p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
      else
        ASSERT_TRUE(p.loadUserModelFile(0, write("slow.nam", doc)));
    }
    EXPECT_TRUE(p.getPedalStatus(0).startsWith("loading")) << p.getPedalStatus(0);
    if (way == 0)
    {
      // A session's start: the pedal passes its dry signal until the model is ready.
      EXPECT_FALSE(p.arePedalAModelsLoaded());
      EXPECT_GT(rms(renderSine(p, 48000.0, 0.05, 0.25)), 0.05);
    }
    ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
    EXPECT_TRUE(p.isUserModelActive(0)) << p.getLoadError(0);
    EXPECT_FALSE(p.getPedalStatus(0).startsWith("loading"));
  }

  // Destroyed in the middle of a build: the loader gives up between stages and joins.
  for (int i = 0; i < 3; ++i)
  {
    DuskrowAudioProcessor p;
    p.prepareToPlay(48000.0, 256);
    ASSERT_TRUE(p.loadUserModelFile(0, write("slow.nam", doc)));
    juce::Thread::sleep(5 * i);
  }
}

TEST_F(UserModelBoundary, OfflineRenderingWaitsForModelsStillBuilding)
{
  const auto file = write("slow.nam", slowWaveNet().dump());
  DuskrowAudioProcessor offline, waited;
  for (auto* q : {&offline, &waited})
  {
    soloPedalA(*q);
    ASSERT_TRUE(q->loadUserModelFile(0, file));
  }
  offline.setNonRealtime(true);
  offline.prepareToPlay(48000.0, 256);
  waited.prepareToPlay(48000.0, 256);
  ASSERT_TRUE(waited.waitForPendingModelLoads(kWaitMs));
  EXPECT_EQ(renderSine(offline, 48000.0, 0.1), renderSine(waited, 48000.0, 0.1));
}

TEST_F(UserModelBoundary, TheNameShownAndTheModelSavedAreThoseThatPlay)
{
  const auto good = write("good.nam", linearDocument({0.5f}).dump());
  const auto bad = write("bad.nam", "{ not a model");
  DuskrowAudioProcessor p;
  soloPedalA(p);
  p.prepareToPlay(48000.0, 256);
  // A good file, then at once a file that fails: the good one plays, shows and is saved.
  ASSERT_TRUE(p.loadUserModelFile(0, good));
  ASSERT_TRUE(p.loadUserModelFile(0, bad));
  ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
  juce::MemoryBlock state;
  p.getStateInformation(state);
  const auto saved = decodedModels(state);
  if (p.isUserModelActive(0))
  {
    EXPECT_EQ(p.getUserModelName(0), juce::String("good"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(saved[0].find("|good|"), std::string::npos);
  }
  else // the good one was superseded before it was built: the profile plays, nothing is saved
  {
    EXPECT_TRUE(p.getUserModelName(0).isEmpty());
    EXPECT_TRUE(saved.empty());
  }
  EXPECT_TRUE(p.getLoadError(0).contains("bad.nam")) << p.getLoadError(0);

  // A host's profile change while a model builds wins over that load, however it ends.
  const auto slow = write("slow.nam", slowWaveNet().dump());
  for (const auto& file : {slow, write("slow-bad.nam", "[1, 2")})
  {
    SCOPED_TRACE(file.getFileName());
    ASSERT_TRUE(p.loadUserModelFile(0, file));
    set(p, "pedalAProfile", 7.0f);
    ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
    EXPECT_FALSE(p.isUserModelActive(0));
    EXPECT_EQ(p.getLoadedProfile(0), 7);
    EXPECT_TRUE(p.getUserModelName(0).isEmpty());
    set(p, "pedalAProfile", 16.0f);
    ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
  }
}

// Recalling the state that already plays (a host's undo, a preset recall) changes nothing:
// the output continues exactly as if nothing had been recalled.
TEST_F(UserModelBoundary, RecallingTheSameStateKeepsTheInstalledModels)
{
  const auto file = write("capture.nam", hollowgrit::test::document(hollowgrit::test::embedded_profile_layout(),
                                                                    random_weights(count_weights(hollowgrit::test::embedded_profile_layout()), 4, 0.2f))
                                           .dump());
  DuskrowAudioProcessor recalled, untouched;
  for (auto* q : {&recalled, &untouched})
  {
    set(*q, "gateActive", 0.0f);
    set(*q, "pedalBBypass", 0.0f);
    ASSERT_TRUE(q->loadUserModelFile(0, file));
    q->prepareToPlay(48000.0, 256);
    ASSERT_TRUE(q->waitForPendingModelLoads(kWaitMs));
  }
  const auto first = renderSine(recalled, 48000.0, 0.05);
  EXPECT_EQ(first, renderSine(untouched, 48000.0, 0.05));
  juce::MemoryBlock state;
  recalled.getStateInformation(state);
  recalled.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  ASSERT_TRUE(recalled.waitForPendingModelLoads(kWaitMs));
  EXPECT_EQ(renderSine(recalled, 48000.0, 0.1), renderSine(untouched, 48000.0, 0.1));
}

TEST_F(UserModelBoundary, ContainersAndSlimmableModelsPlayAtFullSize)
{
  // The small variant halves the level, the full one passes it: the level tells which plays.
  const json container{{"version", "0.5.4"},
                       {"architecture", "SlimmableContainer"},
                       {"config",
                        {{"submodels",
                          {{{"max_value", 0.5}, {"model", linearDocument({0.5f})}},
                           {{"max_value", 1.0}, {"model", linearDocument({1.0f})}}}}}},
                       {"weights", json::array()},
                       {"sample_rate", 48000}};
  DuskrowAudioProcessor p, identity;
  for (auto* q : {&p, &identity})
    soloPedalA(*q);
  ASSERT_TRUE(p.loadUserModelFile(0, write("container.nam", container.dump())));
  ASSERT_TRUE(identity.loadUserModelFile(0, write("identity.nam", linearDocument({1.0f}).dump())));
  for (auto* q : {&p, &identity})
  {
    q->prepareToPlay(48000.0, 256);
    ASSERT_TRUE(q->waitForPendingModelLoads(kWaitMs));
    ASSERT_TRUE(q->isUserModelActive(0)) << q->getLoadError(0);
  }
  const auto out = renderSine(p, 48000.0, 0.1, 0.1);
  const auto reference = renderSine(identity, 48000.0, 0.1, 0.1);
  EXPECT_NEAR(20.0 * std::log10(rms(out, out.size() / 2) / rms(reference, out.size() / 2)), 0.0, 0.05);
}

TEST_F(UserModelBoundary, AHeavyModelSaysSoAndStillLoads)
{
  // The slow WaveNet at a high rate: far more than a pedal can run in real time on one core
  // here, whatever the machine.
  auto heavy = slowWaveNet();
  heavy["sample_rate"] = 384000;
  DuskrowAudioProcessor p;
  p.prepareToPlay(48000.0, 256);
  ASSERT_TRUE(p.loadUserModelFile(0, write("heavy.nam", heavy.dump())));
  ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
  ASSERT_TRUE(p.isUserModelActive(0)) << p.getLoadError(0);
  const auto status = p.getPedalStatus(0);
  EXPECT_TRUE(status.startsWith("heavy: about ") && status.endsWith(" % of a core")) << status;
  EXPECT_GE(status.fromFirstOccurrenceOf("about ", false, false).getIntValue(), 50);

  // A light one says nothing.
  ASSERT_TRUE(p.loadUserModelFile(0, write("light.nam", linearDocument({0.5f}).dump())));
  ASSERT_TRUE(p.waitForPendingModelLoads(kWaitMs));
  EXPECT_TRUE(p.getPedalStatus(0).isEmpty()) << p.getPedalStatus(0);
}

} // namespace
