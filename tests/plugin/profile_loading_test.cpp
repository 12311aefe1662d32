// Profile loading: documents to island-wrapped models, and the loader thread's hand-over
// while audio runs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "nam/config_parser_registry.h"
#include "processor_test_fixture.h"
#include "support/wavenet_fixtures.h"

namespace
{
using hollowgrit::test::count_weights;
using hollowgrit::test::document;
using hollowgrit::test::embedded_profile_layout;
using hollowgrit::test::random_weights;

// Serialises the document to text and hands only its pointer and length to loadModelFromDocument,
// so every test here goes through the same byte-level entry point the processor uses. A null
// result means the document did not load. The rate and block default to 44100 Hz and 256 samples.
std::unique_ptr<ResamplingNAM> load(const nlohmann::json& doc, const double rate = 44100.0, const int block = 256)
{
  // The string has to outlive the call, because only its data pointer and size are passed on.
  const std::string text = doc.dump();
  return DuskrowAudioProcessor::loadModelFromDocument(text.data(), static_cast<int>(text.size()), rate, block);
}

// Builds a well-formed profile from the embedded profile layout. The weight count is taken from
// the layout, so the document loads. The seed fixes the weights, so the same seed always gives the
// same model.
nlohmann::json profileDocument(const unsigned seed)
{
  const auto layout = embedded_profile_layout();
  return document(layout, random_weights(count_weights(layout), seed, 0.2f));
}

// Checks four things: the loaded model expects the host rate, prewarming on reset is off, the
// island reports 57 samples of latency, and one block of constant input comes out finite.
TEST(ProfileDocument, BuildsAnIslandWrappedModelReadyForTheHostRate)
{
  auto model = load(profileDocument(1), 44100.0, 256);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->model, nullptr);
  EXPECT_DOUBLE_EQ(model->GetExpectedSampleRate(), 44100.0);
  EXPECT_FALSE(model->model->GetPrewarmOnReset());
  EXPECT_EQ(model->island.getLatencySamples(), 57);
  // The same buffer is passed as input and output, so this also exercises in-place processing.
  std::vector<double> block(256, 0.1);
  model->process(block.data(), block.data(), 256);
  for (const double sample : block)
    ASSERT_TRUE(std::isfinite(sample));
}

// Every case must give nullptr rather than throw. The cases are malformed JSON, an empty object,
// an array, a null, an unsupported version, a weight list one entry short and an unknown
// architecture.
TEST(ProfileDocument, AnythingUnloadableGivesNoModel)
{
  auto wrongVersion = profileDocument(2);
  wrongVersion["version"] = "0.9.0";
  auto shortWeights = profileDocument(3);
  // Dropping the first weight leaves one weight fewer than the layout needs.
  shortWeights["weights"].erase(shortWeights["weights"].begin());
  const std::string cases[] = {"{not json", "{}", "[]", "null", wrongVersion.dump(), shortWeights.dump(),
                               R"({"version":"0.5.4","architecture":"Nope","config":{},"weights":[]})"};
  for (const auto& text : cases)
    EXPECT_EQ(DuskrowAudioProcessor::loadModelFromDocument(text.data(), static_cast<int>(text.size()), 48000.0, 64),
              nullptr)
      << text.substr(0, 60);
  // A null data pointer gives nullptr even with a nonzero size.
  EXPECT_EQ(DuskrowAudioProcessor::loadModelFromDocument(nullptr, 10, 48000.0, 64), nullptr);
}

TEST(ProfileDocument, ContainerLoadsItsSmallestSubmodelWithTheContainersMetadata)
{
  // Builds one submodel entry. The submodel's sample_rate is removed, so its rate can only come
  // from the container. Its metadata is replaced by the given loudness, or removed when none is
  // given, so the container's metadata has to fill the gap.
  auto sub = [](const unsigned seed, const double maxValue, const std::optional<double> loudness) {
    auto model = profileDocument(seed);
    model.erase("sample_rate");
    if (loudness)
      model["metadata"] = {{"loudness", *loudness}};
    else
      model.erase("metadata");
    return nlohmann::json{{"max_value", maxValue}, {"model", model}};
  };
  nlohmann::json container = {{"version", "0.5.4"},
                              {"architecture", "SlimmableContainer"},
                              {"sample_rate", 48000},
                              {"metadata", {{"loudness", -7.0}}},
                              {"weights", nlohmann::json::array()}};
  // The max_values are 0.5, 0.25 and 0.25. The second and third tie for smallest, and the expected
  // loudness of -10 belongs to the second, so the first of the tied entries is the one loaded.
  container["config"]["submodels"] = {sub(1, 0.5, -30.0), sub(2, 0.25, -10.0), sub(3, 0.25, -20.0)};
  auto chosen = load(container);
  ASSERT_NE(chosen, nullptr);
  EXPECT_DOUBLE_EQ(chosen->GetLoudness(), -10.0);

  // Here the smallest entry (0.125) has no metadata of its own. Its loudness of -7 and its rate of
  // 48000 can therefore only come from the container.
  container["config"]["submodels"] = {sub(1, 0.5, -30.0), sub(2, 0.125, std::nullopt)};
  auto inherited = load(container);
  ASSERT_NE(inherited, nullptr);
  EXPECT_DOUBLE_EQ(inherited->GetLoudness(), -7.0);
  EXPECT_DOUBLE_EQ(inherited->model->GetExpectedSampleRate(), 48000.0);
}

TEST(ProfileDocument, TheProcessorRegistersEveryArchitectureOfTheFormat)
{
  // The processor is constructed before the registry is queried: the test relies on constructing a
  // processor to register the parsers.
  const DuskrowAudioProcessor processor;
  const auto& registry = nam::ConfigParserRegistry::instance();
  for (const char* name : {"Linear", "ConvNet", "LSTM", "WaveNet", "SlimmableWavenet", "SlimmableContainer"})
    EXPECT_TRUE(registry.hasParser(name)) << name;

  // Any architecture runs inside the island the way a profile does.
  const nlohmann::json linear = {{"version", "0.5.4"},
                                 {"architecture", "Linear"},
                                 {"config", {{"receptive_field", 3}, {"bias", false}}},
                                 {"weights", {0.5, 0.25, -0.125}},
                                 {"sample_rate", 48000}};
  // The document rate matches the host rate. Feeding a unit impulse through a Linear model with no
  // bias should then return its three weights in order and zero after them. This also shows the
  // island adds no delay in this case.
  auto model = load(linear, 48000.0, 64);
  ASSERT_NE(model, nullptr);
  std::vector<double> block(64, 0.0);
  block[0] = 1.0;
  model->process(block.data(), block.data(), 64);
  EXPECT_NEAR(block[0], 0.5, 1e-6);
  EXPECT_NEAR(block[1], 0.25, 1e-6);
  EXPECT_NEAR(block[2], -0.125, 1e-6);
  EXPECT_NEAR(block[3], 0.0, 1e-6);
}

class Loader : public hollowgrit::test::ProcessorTest
{
protected:
  // Runs a click train through p and returns the left channel.
  static std::vector<float> render(DuskrowAudioProcessor& p, const int blocks = 40, const int block = 256)
  {
    // Both channels get the same signal, and the one buffer is overwritten block by block. Only
    // the processed left channel is kept, so 40 blocks of 256 give 10240 samples.
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
      for (int i = 0; i < block; ++i)
      {
        // A click of 0.5 falls every 1000 samples, counted across blocks. Between clicks runs a
        // small pattern of period 7. For example, sample 0 and sample 1000 are 0.5, while sample 1
        // is 0.01 * (1 - 3) = -0.02.
        const float x = (b * block + i) % 1000 == 0 ? 0.5f : 0.01f * static_cast<float>((i % 7) - 3);
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
      }
      p.processBlock(buffer, midi);
      out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    return out;
  }
};

// A source that serves the embedded catalogue, except for one profile whose first load
// blocks until released (later loads of it return at once).
class GatedSource
{
public:
  // The gated index is fixed for the object's lifetime.
  explicit GatedSource(const int gatedIndex) : gated(gatedIndex) {}

  // Opens the gate when the test leaves, before the processor it feeds is torn down: a
  // failed assertion must not leave the loader blocked inside a build.
  struct ReleaseOnExit
  {
    // The referenced gate must outlive this helper.
    GatedSource& gate;
    // release() can run twice (once in the test, once here) without harm, because it only sets a
    // flag and notifies.
    ~ReleaseOnExit() { gate.release(); }
  };

  // The returned callable captures this, so the GatedSource must outlive every processor that uses
  // it. The tests declare it before the processor, which keeps it alive until after the processor
  // is destroyed.
  DuskrowAudioProcessor::ProfileSource source()
  {
    return [this](const int index, int& size) {
      // Only the gated index touches the mutex. Every other index goes straight to the embedded
      // data.
      if (index == gated)
      {
        std::unique_lock lock(mutex);
        // firstCallSeen is set under the lock before notifying, so waitUntilEntered's predicate
        // cannot miss it. Only the first call waits; later calls skip the wait and return at once.
        if (!firstCallSeen)
        {
          firstCallSeen = true;
          entered.notify_all();
          // The wait releases the mutex while blocked, so release() can take it. The predicate
          // covers spurious wake-ups.
          released.wait(lock, [this] { return open; });
        }
      }
      // Once released, the gated profile is served normally, so the interrupted build itself still
      // completes.
      return DuskrowAudioProcessor::embeddedProfile(index, size);
    };
  }

  // Returns once the first load of the gated profile is blocked in the source, or at once if that
  // already happened.
  void waitUntilEntered()
  {
    std::unique_lock lock(mutex);
    entered.wait(lock, [this] { return firstCallSeen; });
  }

  void release()
  {
    const std::lock_guard lock(mutex);
    open = true;
    released.notify_all();
  }

private:
  const int gated;
  std::mutex mutex;
  std::condition_variable entered, released;
  // Both flags are guarded by the mutex. open only ever goes from false to true.
  bool firstCallSeen = false, open = false;
};

TEST_F(Loader, SettlesImmediatelyWhenNothingIsPending)
{
  DuskrowAudioProcessor p;
  p.prepareToPlay(48000.0, 512);
  // The first wait lets the load started by prepareToPlay finish. The zero-timeout wait then
  // proves nothing else is queued. The defaults expected afterwards are 16 for pedal A and 3 for
  // pedal B.
  ASSERT_TRUE(p.waitForPendingModelLoads(5000));
  EXPECT_TRUE(p.waitForPendingModelLoads(0));
  EXPECT_EQ(p.getLoadedProfile(0), 16);
  EXPECT_EQ(p.getLoadedProfile(1), 3);
}

TEST_F(Loader, OnlyAChangeToAnotherProfileStartsALoad)
{
  DuskrowAudioProcessor p;
  p.prepareToPlay(48000.0, 512);
  ASSERT_TRUE(p.waitForPendingModelLoads(5000));
  ASSERT_TRUE(p.arePedalAModelsLoaded()) << "Pedal A's default profile is embedded";

  // Profile 16 is already loaded with both models present, so the zero-timeout wait succeeds only
  // if no load was queued.
  p.parameterChanged("pedalAProfile", 16.0f);
  EXPECT_TRUE(p.waitForPendingModelLoads(0)) << "the loaded profile with both models present loads nothing";

  // A different index does queue a load, which may take up to 20 s to settle.
  p.parameterChanged("pedalAProfile", 3.0f);
  ASSERT_TRUE(p.waitForPendingModelLoads(20000));
  EXPECT_EQ(p.getLoadedProfile(0), 3);
}

TEST_F(Loader, ProfileChangesWhileReleasedAreLoadedByTheNextPrepare)
{
  DuskrowAudioProcessor p;
  p.prepareToPlay(48000.0, 512);
  p.releaseResources();
  set(p, "pedalAProfile", 7.0f);
  set(p, "pedalBProfile", 12.0f);
  // While released, the parameter changes but nothing is built, so the loaded profile stays at the
  // default.
  EXPECT_EQ(p.getLoadedProfile(0), 16);
  p.prepareToPlay(44100.0, 256);
  // No wait is needed: the new profiles are already loaded when prepareToPlay returns.
  EXPECT_EQ(p.getLoadedProfile(0), 7);
  EXPECT_EQ(p.getLoadedProfile(1), 12);
}

TEST_F(Loader, RestoredStateReloadsBothPedals)
{
  DuskrowAudioProcessor source;
  set(source, "pedalAProfile", 2.0f);
  set(source, "pedalBProfile", 19.0f);
  juce::MemoryBlock state;
  source.getStateInformation(state);

  DuskrowAudioProcessor p;
  p.prepareToPlay(48000.0, 512);
  // The processor is already prepared, so the restored profiles are built by the loader thread,
  // and the test has to wait for them.
  p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  ASSERT_TRUE(p.waitForPendingModelLoads(20000));
  EXPECT_EQ(p.getLoadedProfile(0), 2);
  EXPECT_EQ(p.getLoadedProfile(1), 19);
}

TEST_F(Loader, AProfileThatFailsToParseLeavesThePedalPassingItsDelayedDrySignal)
{
  // The first 500 characters of a valid document cannot parse. Index 2 of the broken processor's
  // source serves exactly that text.
  const std::string truncated = profileDocument(4).dump().substr(0, 500);
  DuskrowAudioProcessor broken([&](const int index, int& size) -> const char* {
    if (index != 2)
      return DuskrowAudioProcessor::embeddedProfile(index, size);
    size = static_cast<int>(truncated.size());
    return truncated.data();
  });
  DuskrowAudioProcessor bypassed;
  for (auto* p : {&broken, &bypassed})
  {
    set(*p, "gateActive", 0.0f);
    set(*p, "pedalAMix", 1.0f);
    set(*p, "pedalAProfile", 2.0f);
  }
  set(bypassed, "pedalABypass", 1.0f);
  broken.prepareToPlay(44100.0, 256);
  bypassed.prepareToPlay(44100.0, 256);
  EXPECT_FALSE(broken.arePedalAModelsLoaded());
  // The failed pedal reports the same latency as the bypassed one, so both dry paths are delayed
  // alike.
  EXPECT_EQ(broken.getLatencySamples(), bypassed.getLatencySamples());
  const auto out = render(broken);
  EXPECT_EQ(out, render(bypassed)) << "full mix of a missing model is the bypassed pedal's delayed dry signal";
  // The clicks must come through. Otherwise the equality above could hold between two silent
  // outputs.
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.1f);
}

TEST_F(Loader, APrepareDuringALoadDiscardsThatLoad)
{
  GatedSource gate(5);
  DuskrowAudioProcessor p(gate.source());
  // Members are destroyed in reverse order, so this helper opens the gate before p is torn down,
  // and the gate itself outlives p.
  const GatedSource::ReleaseOnExit releaseBeforeTeardown{gate};
  DuskrowAudioProcessor reference;
  for (auto* q : {&p, &reference})
  {
    set(*q, "gateActive", 0.0f);
    set(*q, "pedalAMix", 1.0f);
  }
  p.prepareToPlay(48000.0, 512);
  set(p, "pedalAProfile", 5.0f);
  gate.waitUntilEntered(); // the loader is building profile 5 for 48000 Hz

  p.prepareToPlay(44100.0, 256); // loads profile 5 for 44100 Hz itself
  EXPECT_EQ(p.getLoadedProfile(0), 5);
  // The held 48000 Hz build now finishes, and its result must not replace what the prepare
  // installed.
  gate.release();
  ASSERT_TRUE(p.waitForPendingModelLoads(20000));
  EXPECT_EQ(p.getLoadedProfile(0), 5);
  ASSERT_TRUE(p.arePedalAModelsLoaded());

  set(reference, "pedalAProfile", 5.0f);
  reference.prepareToPlay(44100.0, 256);
  // The reference is built directly at 44100 Hz. Identical output shows the installed models are
  // the 44100 Hz ones.
  EXPECT_EQ(render(p), render(reference)) << "the 48000 Hz models of the interrupted load were installed";
}

TEST_F(Loader, RapidSwitchingWhileAudioRunsEndsOnTheLastRequest)
{
  DuskrowAudioProcessor p;
  set(p, "pedalBBypass", 0.0f);
  p.prepareToPlay(48000.0, 128);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    juce::AudioBuffer<float> block(2, 128);
    juce::MidiBuffer midi;
    int t = 0;
    while (!stop)
    {
      for (int i = 0; i < 128; ++i, ++t)
      {
        const auto x = static_cast<float>(0.2 * std::sin(0.05 * t));
        block.setSample(0, i, x);
        block.setSample(1, i, x);
      }
      p.processBlock(block, midi);
      for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(std::isfinite(block.getSample(0, i)));
    }
  });
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> profile(0, 19);
  // These start at the defaults. The first pass (change 0) sets both pedals anyway.
  int lastA = 16, lastB = 3;
  for (int change = 0; change < 2000; ++change)
  {
    lastA = profile(rng);
    set(p, "pedalAProfile", static_cast<float>(lastA));
    if (change % 3 == 0)
    {
      lastB = profile(rng);
      set(p, "pedalBProfile", static_cast<float>(lastB));
    }
  }
  // The result is captured while audio still runs, so the hand-over happens under load. The thread
  // is stopped and joined before any ASSERT, because returning early with a joinable std::thread
  // would call std::terminate.
  const bool settled = p.waitForPendingModelLoads(60000);
  stop = true;
  audio.join();
  ASSERT_TRUE(settled);
  EXPECT_EQ(p.getLoadedProfile(0), lastA);
  EXPECT_EQ(p.getLoadedProfile(1), lastB);
}

TEST_F(Loader, APassNeverPairsANewPreparationWithTheOldRate)
{
  // The loader is held inside its build of profile 5 for 48000 Hz while the host prepares
  // for 96000 Hz and asks for profile 6: the held pass must be thrown away and profile 6
  // built for the new rate, never for the rate the held pass started with.
  GatedSource gate(5);
  DuskrowAudioProcessor p(gate.source());
  const GatedSource::ReleaseOnExit releaseBeforeTeardown{gate};
  set(p, "gateActive", 0.0f);
  set(p, "pedalAMix", 1.0f);
  p.prepareToPlay(48000.0, 512);
  set(p, "pedalAProfile", 5.0f);
  gate.waitUntilEntered();

  p.prepareToPlay(96000.0, 128);
  set(p, "pedalAProfile", 6.0f);
  gate.release();
  ASSERT_TRUE(p.waitForPendingModelLoads(20000));
  EXPECT_EQ(p.getLoadedProfile(0), 6);
  EXPECT_EQ(p.getLatencySamples(), 128);

  DuskrowAudioProcessor reference;
  set(reference, "gateActive", 0.0f);
  set(reference, "pedalAMix", 1.0f);
  set(reference, "pedalAProfile", 6.0f);
  reference.prepareToPlay(96000.0, 128);
  // Rendering uses the prepared block size of 128 on both boards.
  EXPECT_EQ(render(p, 40, 128), render(reference, 40, 128));
}

TEST_F(Loader, ARequestDuringPrepareIsBuiltForTheNewRate)
{
  // The loader is held building profile 9 for 48000 Hz while another thread prepares for
  // 44100 Hz and a change to profile 10 arrives during or just after that preparation:
  // profile 10 ends up installed, built for the new rate.
  GatedSource gate(9);
  DuskrowAudioProcessor p(gate.source());
  const GatedSource::ReleaseOnExit releaseBeforeTeardown{gate};
  set(p, "gateActive", 0.0f);
  set(p, "pedalAMix", 1.0f);
  p.prepareToPlay(48000.0, 512);
  set(p, "pedalAProfile", 9.0f);
  gate.waitUntilEntered();
  // The prepare runs on another thread. The 20 ms sleep only makes it likely, not certain, that
  // the profile change lands while it runs, which the test's description allows.
  std::thread host([&] { p.prepareToPlay(44100.0, 256); });
  juce::Thread::sleep(20);
  set(p, "pedalAProfile", 10.0f);
  gate.release();
  // The host thread is joined before waiting, so the final state follows both the prepare and the
  // change.
  host.join();
  ASSERT_TRUE(p.waitForPendingModelLoads(20000));
  EXPECT_EQ(p.getLoadedProfile(0), 10);

  DuskrowAudioProcessor reference;
  set(reference, "gateActive", 0.0f);
  set(reference, "pedalAMix", 1.0f);
  set(reference, "pedalAProfile", 10.0f);
  reference.prepareToPlay(44100.0, 256);
  EXPECT_EQ(render(p), render(reference));
}

TEST_F(Loader, PreparingAgainAndAgainWhileProfilesChangeEndsWithModelsForTheLastPreparation)
{
  DuskrowAudioProcessor p;
  set(p, "gateActive", 0.0f);
  set(p, "pedalBBypass", 0.0f);
  p.prepareToPlay(48000.0, 256);
  std::atomic<bool> stop{false};
  std::thread requests([&] {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> profile(0, 19);
    while (!stop)
    {
      set(p, "pedalAProfile", static_cast<float>(profile(rng)));
      set(p, "pedalBProfile", static_cast<float>(profile(rng)));
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int round = 0; round < 12; ++round)
  {
    const double rates[] = {44100.0, 96000.0, 48000.0};
    // Rates cycle through 44100, 96000 and 48000, and blocks through 64, 128, 256 and 512. For
    // example, round 5 prepares 96000 Hz with 128-sample blocks.
    p.prepareToPlay(rates[round % 3], 64 << (round % 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  requests.join();
  p.prepareToPlay(88200.0, 256);
  ASSERT_TRUE(p.waitForPendingModelLoads(20000));
  EXPECT_EQ(p.getLatencySamples(), 136);

  DuskrowAudioProcessor reference;
  set(reference, "gateActive", 0.0f);
  set(reference, "pedalBBypass", 0.0f);
  set(reference, "pedalAProfile", static_cast<float>(p.getLoadedProfile(0)));
  set(reference, "pedalBProfile", static_cast<float>(p.getLoadedProfile(1)));
  reference.prepareToPlay(88200.0, 256);
  // The reference uses whatever profiles p ended with, built directly at 88200 Hz. Matching output
  // shows that p's models belong to the last preparation.
  EXPECT_EQ(render(p), render(reference));
}
} // namespace
