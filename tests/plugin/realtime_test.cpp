// The audio thread's promise: from the first block after any prepareToPlay on, processBlock
// (and a profile parameter's listener, which hosts may call on the audio thread) never
// allocates, frees or takes a lock, whatever the loader does meanwhile.

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "EmbeddedResources.h"
#include "PluginProcessor.h"
#include "processor_test_fixture.h"
#include "support/counting_allocator.h"
#include "support/counting_locks.h"

namespace
{
using hollowgrit::test::ThreadAllocationCounter;
using hollowgrit::test::ThreadLockCounter;

// What the audio thread did while counted.
struct AudioThreadRecord
{
  std::size_t allocations = 0;
  std::size_t frees = 0;
  std::size_t locks = 0;
  int blocks = 0;
};

class RealTime : public hollowgrit::test::ProcessorTest
{
protected:
  void prepare(const double sampleRate, const int blockSize, const juce::AudioChannelSet& channels)
  {
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);
    ASSERT_TRUE(get().setBusesLayout(layout));
    get().prepareToPlay(sampleRate, blockSize);
  }

  // One host block of a guitar-like signal, counted.
  void block(const int n)
  {
    juce::AudioBuffer<float> buffer(get().getTotalNumOutputChannels(), n);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
      for (int i = 0; i < n; ++i)
        buffer.setSample(ch, i, static_cast<float>(0.3 * std::sin(0.031 * static_cast<double>(t + i))));
    t += n;
    const ThreadAllocationCounter allocations;
    const ThreadLockCounter locks;
    get().processBlock(buffer, midi);
    record.allocations += allocations.heap_allocations();
    record.frees += allocations.heap_frees();
    record.locks += locks.acquisitions();
    ++record.blocks;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
  }

  // Blocks until the loader has installed what was asked: the hand-over happens among them.
  void blocksUntilSettled()
  {
    for (int i = 0; i < 4000 && !get().waitForPendingModelLoads(0); ++i)
    {
      block(256);
      juce::Thread::sleep(1);
    }
    ASSERT_TRUE(get().waitForPendingModelLoads(20000));
    block(256);
  }

  // The listener as a host's audio thread calls it when automating a profile, counted.
  void profileChangedOnTheAudioThread(const char* id, const float index)
  {
    const juce::String parameterID(id); // hosts pass the parameter's own ID string
    const ThreadAllocationCounter allocations;
    const ThreadLockCounter locks;
    get().parameterChanged(parameterID, index);
    record.allocations += allocations.heap_allocations();
    record.frees += allocations.heap_frees();
    record.locks += locks.acquisitions();
  }

  DuskrowAudioProcessor& get() { return *processor; }

  std::unique_ptr<DuskrowAudioProcessor> processor = std::make_unique<DuskrowAudioProcessor>();
  juce::MidiBuffer midi;
  AudioThreadRecord record;
  long t = 0;
};

TEST_F(RealTime, TheCountersSeeTheAudioThreadsOwnLocksAndAllocations)
{
  // Without this the zero counts below could not fail.
  juce::CriticalSection section;
  juce::WaitableEvent event;
  const ThreadAllocationCounter allocations;
  const ThreadLockCounter locks;
  {
    const juce::ScopedLock lock(section);
  }
  event.signal();
  const auto* probe = new std::vector<float>(64);
  delete probe;
  EXPECT_GE(locks.acquisitions(), 2u);
  EXPECT_GE(allocations.heap_allocations(), 2u);
  EXPECT_GE(allocations.heap_frees(), 2u);
}

TEST_F(RealTime, NoAllocationFreeOrLockFromTheFirstBlockOnThroughSwitchesAutomationAndRestores)
{
  const std::string linear44100 = R"({"version": "0.5.4", "architecture": "Linear", "sample_rate": 44100,
    "config": {"receptive_field": 2, "bias": false}, "weights": [0.7, 0.2]})";
  struct Case
  {
    double rate;
    juce::AudioChannelSet channels;
  };
  const Case cases[] = {{44100.0, juce::AudioChannelSet::mono()},  {44100.0, juce::AudioChannelSet::stereo()},
                        {48000.0, juce::AudioChannelSet::mono()},  {48000.0, juce::AudioChannelSet::stereo()},
                        {96000.0, juce::AudioChannelSet::mono()},  {96000.0, juce::AudioChannelSet::stereo()}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> normalised(0.0f, 1.0f);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + c.channels.getDescription().toStdString());
    processor = std::make_unique<DuskrowAudioProcessor>();
    record = {};
    set(get(), "pedalBBypass", 0.0f);
    prepare(c.rate, 512, c.channels);
    block(512); // the first block after preparing

    // Every parameter automated between blocks, the profiles among them.
    for (auto* parameter : get().getParameters())
    {
      parameter->setValueNotifyingHost(normalised(rng));
      block(512);
      block(64);
    }
    blocksUntilSettled();

    // The cabinet on, another one chosen every block for a second.
    set(get(), "cabActive", 1.0f);
    for (int i = 0; i < static_cast<int>(c.rate) / 64; ++i)
    {
      set(get(), "cabModel", static_cast<float>(i % numCabinets));
      block(64);
    }

    // Profile switches as a host's audio thread announces them.
    profileChangedOnTheAudioThread("pedalAProfile", 7.0f);
    profileChangedOnTheAudioThread("pedalBProfile", 12.0f);
    block(1);
    blocksUntilSettled();
    EXPECT_EQ(get().getLoadedProfile(0), 7);

    // User models at other rates than the profiles: the dry paths follow their latency.
    get().loadUserModel(0, UserModel{linear44100, "mine", "/nowhere/mine.nam", nullptr});
    block(512);
    blocksUntilSettled();
    ASSERT_TRUE(get().isUserModelActive(0));
    get().useBuiltInProfile(0);
    blocksUntilSettled();

    // A restored state reloads both pedals while audio runs.
    juce::MemoryBlock state;
    get().getStateInformation(state);
    get().setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    blocksUntilSettled();

    // Blocks longer than announced, and split ones, after preparing again.
    prepare(c.rate, 256, c.channels);
    block(700);
    block(5000);

    EXPECT_EQ(record.allocations, 0u);
    EXPECT_EQ(record.frees, 0u);
    EXPECT_EQ(record.locks, 0u);
    EXPECT_GT(record.blocks, 30);
  }
}

} // namespace
