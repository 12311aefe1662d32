// The board's noise gate: the multichannel stage base, the trigger's detector, opening,
// hold and closing, the gain, and the helpers the processor calls, including that a
// prepared gate never allocates while blocks vary in size.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/noise_gate.h"
#include "support/counting_allocator.h"

namespace
{
using dsp::noise_gate::BoardGateSettings;
using dsp::noise_gate::Gain;
using dsp::noise_gate::GateSettings;
using dsp::noise_gate::PrepareBoardGate;
using dsp::noise_gate::Trigger;
using dsp::noise_gate::UpdateBoardGate;
using State = Trigger::State;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr double kThreshold = -70.0;
constexpr double kFullReduction = -250.0; // -0.1 × (-120 - -70)²
constexpr double kOpenStep = 250.0 / 0.005 / kRate; // dB per frame, at the fastest
constexpr double kCloseStep = 250.0 / 0.05 / kRate;
constexpr std::size_t kHoldFrames = 480; // 10 ms

// Channels of double samples with the pointer array the stages take.
struct Channels
{
  std::vector<std::vector<double>> data;
  std::vector<double*> pointers;

  Channels(const std::size_t channels, const std::size_t frames, const double value = 0.0)
  : data(channels, std::vector<double>(frames, value))
  {
    point();
  }
  // A copy points at its own samples.
  Channels(const Channels& other)
  : data(other.data)
  {
    point();
  }
  Channels& operator=(const Channels&) = delete;

  void point()
  {
    pointers.clear();
    for (auto& channel : data)
      pointers.push_back(channel.data());
  }
  double** get() { return pointers.data(); }
  std::size_t channels() const { return data.size(); }
  std::size_t frames() const { return data.empty() ? 0 : data[0].size(); }
};

// The gate as the processor holds it: one trigger driving one gain.
struct BoardGate
{
  Trigger trigger;
  Gain gain;

  BoardGate() { trigger.AddListener(&gain); }
  BoardGate(const BoardGate&) = delete;
  BoardGate& operator=(const BoardGate&) = delete;

  void run(Channels& block, const double thresholdDb = kThreshold)
  {
    UpdateBoardGate(trigger, gain, block.get(), kRate, thresholdDb, static_cast<int>(block.channels()),
                    static_cast<int>(block.frames()));
  }
};

// Guitar-like test material: every 100 ms a 40 ms loud note, then 60 ms of hiss far below
// the threshold. Indexed by absolute frame so that it continues across blocks.
double notesAndHiss(const std::size_t channel, const std::size_t frame)
{
  const double t = static_cast<double>(frame) / kRate;
  const double phase = std::fmod(t, 0.1);
  const double tone = std::sin(2.0 * kPi * (220.0 + 110.0 * static_cast<double>(channel)) * t);
  return phase < 0.04 ? (0.3 - 0.1 * static_cast<double>(channel)) * tone : 1e-5 * tone;
}

Channels notesBlock(const std::size_t channels, const std::size_t start, const std::size_t frames)
{
  Channels block(channels, frames);
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t f = 0; f < frames; ++f)
      block.data[c][f] = notesAndHiss(c, start + f);
  return block;
}

// ---------------------------------------------------------------------------------------
// The stage base

// Exposes the base's protected operations.
class ProbeStage : public dsp::DSP
{
public:
  double** Process(double**, const std::size_t numChannels, const std::size_t numFrames) override
  {
    _PrepareBuffers(numChannels, numFrames);
    return _GetPointers();
  }
  void prepare(const std::size_t channels, const std::size_t frames) { _PrepareBuffers(channels, frames); }
  double** pointers() { return _GetPointers(); }
  void allocatePointers(const std::size_t n) { _AllocateOutputPointers(n); }
  void deallocatePointers() { _DeallocateOutputPointers(); }
  std::size_t pointerCount() const { return outputPointerCount; }
  std::vector<std::vector<double>>& buffers() { return outputs; }
};

TEST(NoiseGateStageBase, PointersFollowTheBuffersThroughCountChanges)
{
  ProbeStage stage;
  struct Step
  {
    std::size_t channels;
    std::size_t frames;
  };
  for (const Step step : {Step{2, 4}, Step{2, 9}, Step{1, 9}, Step{3, 2}, Step{3, 2}})
  {
    SCOPED_TRACE("channels " + std::to_string(step.channels) + ", frames " + std::to_string(step.frames));
    double** out = stage.Process(nullptr, step.channels, step.frames);
    ASSERT_EQ(stage.buffers().size(), step.channels);
    EXPECT_EQ(stage.pointerCount(), step.channels);
    for (std::size_t c = 0; c < step.channels; ++c)
    {
      ASSERT_EQ(stage.buffers()[c].size(), step.frames);
      EXPECT_EQ(out[c], stage.buffers()[c].data());
    }
  }
  // A new channel starts silent.
  stage.buffers()[0].assign(2, 5.0);
  double** out = stage.Process(nullptr, 4, 2);
  EXPECT_EQ(out[3][0], 0.0);
  EXPECT_EQ(out[3][1], 0.0);
  EXPECT_EQ(out[0][0], 5.0); // an existing channel keeps its samples
}

TEST(NoiseGateStageBase, MisuseThrowsWithItsMessage)
{
  struct Case
  {
    const char* name;
    void (*provoke)(ProbeStage&);
    const char* message;
  };
  const Case cases[] = {
    {"pointers before any sizing", [](ProbeStage& s) { s.pointers(); }, "Output pointers not allocated!"},
    {"channels without frames", [](ProbeStage& s) { s.Process(nullptr, 2, 0); }, "Output buffer not allocated!"},
    {"allocating over an array",
     [](ProbeStage& s) {
       s.prepare(2, 4);
       s.allocatePointers(2);
     },
     "Tried to re-allocate over non-null mOutputPointers"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ProbeStage stage;
    try
    {
      c.provoke(stage);
      ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  ProbeStage stage;
  stage.prepare(2, 4);
  stage.deallocatePointers();
  EXPECT_EQ(stage.pointerCount(), 0u);
  EXPECT_NO_THROW(stage.allocatePointers(2));
}

// ---------------------------------------------------------------------------------------
// Detector and gain

TEST(NoiseGateTrigger, NearSilenceStaysAtTheFullReductionOfTheThreshold)
{
  struct Case
  {
    double thresholdDb;
    double fullReductionDb;
  };
  const Case cases[] = {
    {-70.0, -250.0}, // the control's default
    {-60.0, -360.0},
    {-100.0, -40.0},
    {-120.0, 0.0}, // at or below the detector's floor the gate never reduces
    {-130.0, 0.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE("threshold " + std::to_string(c.thresholdDb));
    BoardGate gate;
    Channels hiss(2, 4800);
    for (std::size_t f = 0; f < hiss.frames(); ++f)
    {
      hiss.data[0][f] = 1e-7 * std::sin(0.05 * static_cast<double>(f));
      hiss.data[1][f] = -1e-7 * std::cos(0.07 * static_cast<double>(f));
    }
    const Channels input = hiss;
    gate.run(hiss, c.thresholdDb);

    const double factor = std::pow(10.0, c.fullReductionDb / 10.0);
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
      EXPECT_EQ(gate.trigger.GetState(ch), State::Tracking);
      for (std::size_t f = 0; f < hiss.frames(); ++f)
      {
        ASSERT_NEAR(gate.trigger.GetGainReductionDb()[ch][f], c.fullReductionDb, 1e-9) << "frame " << f;
        ASSERT_NEAR(hiss.data[ch][f], input.data[ch][f] * factor, std::abs(input.data[ch][f] * factor) * 1e-9)
          << "frame " << f;
      }
    }
  }
}

TEST(NoiseGateTrigger, SteadySignalOpensWithinMillisecondsThenPassesUnchanged)
{
  BoardGate gate;
  Channels block(1, 4800);
  for (std::size_t f = 0; f < block.frames(); ++f)
    block.data[0][f] = 0.3 * std::sin(2.0 * kPi * 196.0 * static_cast<double>(f) / kRate + 0.4);
  const Channels input = block;
  gate.run(block);

  const auto& reduction = gate.trigger.GetGainReductionDb()[0];
  std::size_t opened = reduction.size();
  double previous = kFullReduction;
  for (std::size_t f = 0; f < reduction.size(); ++f)
  {
    // Never faster than the full swing in 5 ms.
    ASSERT_LE(reduction[f] - previous, kOpenStep + 1e-9) << "frame " << f;
    previous = reduction[f];
    if (reduction[f] == 0.0 && opened == reduction.size())
      opened = f;
  }
  // 250 dB at the fastest rate is 240 frames, then a few halvings of the last step.
  EXPECT_GE(opened, 239u);
  EXPECT_LE(opened, 288u) << "not fully open within 6 ms";
  EXPECT_EQ(gate.trigger.GetState(0), State::Holding);
  for (std::size_t f = opened; f < block.frames(); ++f)
    ASSERT_EQ(block.data[0][f], input.data[0][f]) << "frame " << f;
}

TEST(NoiseGateTrigger, HoldsFullyOpenAfterTheLevelFallsBelowThresholdThenCloses)
{
  // 0.5 s of a loud constant signal, then a constant far below the threshold. The smoothed
  // level halves every 10 ms, so it crosses -70 dB at a frame known in closed form.
  constexpr double loud = 0.1;
  constexpr double quiet = 1e-5;
  constexpr std::size_t loudFrames = 24000;
  constexpr std::size_t totalFrames = 24000 + 28800;
  BoardGate gate;
  Channels block(1, totalFrames);
  for (std::size_t f = 0; f < totalFrames; ++f)
    block.data[0][f] = f < loudFrames ? loud : quiet;
  const Channels input = block;
  gate.run(block);

  const double startLevel = loud * loud;
  const double endLevel = quiet * quiet;
  const double thresholdLevel = std::pow(10.0, kThreshold / 10.0);
  // level after m quiet frames: endLevel + (startLevel - endLevel) × 2^(-m / 480)
  const double framesToCross = 480.0 * std::log2((startLevel - endLevel) / (thresholdLevel - endLevel));
  const std::size_t crossing = loudFrames + static_cast<std::size_t>(std::floor(framesToCross));

  std::size_t closing = totalFrames;
  for (std::size_t f = loudFrames; f < totalFrames && closing == totalFrames; ++f)
    if (block.data[0][f] != input.data[0][f])
      closing = f;
  ASSERT_LT(closing, totalFrames) << "never closed";
  // Fully open for the 10 ms hold after the crossing (one frame of slack either side).
  EXPECT_GE(closing, crossing + kHoldFrames - 1);
  EXPECT_LE(closing, crossing + kHoldFrames + 2);

  const auto& reduction = gate.trigger.GetGainReductionDb()[0];
  for (std::size_t f = closing; f < totalFrames; ++f)
  {
    ASSERT_LT(reduction[f], 0.0) << "reopened at frame " << f;
    ASSERT_GE(reduction[f] - reduction[f - 1], -kCloseStep - 1e-9) << "closed too fast at frame " << f;
  }
  // The quiet level settles 30 dB below threshold: the quadratic curve asks for -90 dB.
  EXPECT_NEAR(reduction.back(), -90.0, 1e-3);
  EXPECT_NEAR(block.data[0].back(), quiet * 1e-9, quiet * 1e-9 * 1e-3);
  EXPECT_EQ(gate.trigger.GetState(0), State::Tracking);
}

TEST(NoiseGateTrigger, HoldRestartsWhenTheLevelRisesAgain)
{
  // Open, let the level sink below the threshold for 5 ms (half the hold), then a 1 ms
  // burst lifts it again. The gate must stay open throughout and hold a full 10 ms after
  // the level's last crossing. One-frame blocks expose the detector's level at every frame.
  constexpr std::size_t loudFrames = 24000;
  BoardGate gate;
  std::vector<double> levelDb;
  std::vector<double> input;
  std::vector<double> output;
  const auto run = [&](const double value, const std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f)
    {
      Channels block(1, 1, value);
      gate.run(block);
      input.push_back(value);
      output.push_back(block.data[0][0]);
      levelDb.push_back(10.0 * std::log10(gate.trigger.GetLevel(0)));
    }
  };
  run(0.1, loudFrames);
  while (levelDb.back() >= kThreshold)
    run(1e-5, 1);
  const std::size_t firstDip = levelDb.size() - 1;
  run(1e-5, kHoldFrames / 2 - 1);
  run(0.1, 48);
  run(1e-5, 16000);

  std::size_t lastAbove = 0;
  for (std::size_t f = 0; f < levelDb.size(); ++f)
    if (levelDb[f] >= kThreshold)
      lastAbove = f;
  ASSERT_GT(lastAbove, firstDip + kHoldFrames / 2);

  std::size_t closing = output.size();
  for (std::size_t f = loudFrames; f < output.size() && closing == output.size(); ++f)
    if (output[f] != input[f])
      closing = f;
  ASSERT_LT(closing, output.size()) << "never closed";
  EXPECT_GE(closing, lastAbove + kHoldFrames + 1);
  EXPECT_LE(closing, lastAbove + kHoldFrames + 2);
}

TEST(NoiseGateTrigger, OpeningSnapsToFullyOpenOnlyWithinANegligibleDistanceOfZero)
{
  // A constant level a little below the threshold asks for -0.1 × distance² dB.
  struct Case
  {
    double dbBelowThreshold;
    bool opensFully;
  };
  const Case cases[] = {
    {0.1, false}, // -1e-3 dB is a real reduction: keep it
    {2e-3, false}, // -4e-7 dB: beyond the 1e-7 dB bound, still kept
    {1e-4, true}, // -1e-9 dB: counts as open
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE("below threshold by " + std::to_string(c.dbBelowThreshold) + " dB");
    Trigger trigger;
    trigger.SetSettings(BoardGateSettings(kThreshold));
    trigger.SetSampleRate(kRate);
    const double amplitude = std::pow(10.0, (kThreshold - c.dbBelowThreshold) / 20.0);
    Channels block(1, 48000, amplitude);
    trigger.Process(block.get(), 1, block.frames());
    const double target = -0.1 * c.dbBelowThreshold * c.dbBelowThreshold;

    const auto& reduction = trigger.GetGainReductionDb()[0];
    const bool reachedZero = std::find(reduction.begin(), reduction.end(), 0.0) != reduction.end();
    EXPECT_EQ(reachedZero, c.opensFully);
    if (c.opensFully)
      EXPECT_GE(*std::min_element(reduction.end() - 24000, reduction.end()), -1e-7);
    else
      EXPECT_NEAR(reduction.back(), target, std::abs(target) * 1e-3);
  }
}

TEST(NoiseGateTrigger, DetectorLevelStaysBetweenItsFloorAndCeiling)
{
  // The floor keeps the decibel level finite in silence; the ceiling bounds how long the
  // gate needs to notice silence after an absurdly loud burst.
  struct Case
  {
    double amplitude;
    double level;
  };
  for (const Case c : {Case{0.0, 1e-12}, Case{1e4, 1000.0}})
  {
    SCOPED_TRACE("amplitude " + std::to_string(c.amplitude));
    BoardGate gate;
    Channels block(1, 4800, c.amplitude);
    gate.run(block);
    EXPECT_EQ(gate.trigger.GetLevel(0), c.level);
  }
}

TEST(NoiseGateTrigger, ChannelCountChangeRestartsClosedBlockSizeChangeDoesNot)
{
  struct Case
  {
    const char* name;
    std::size_t channels;
    std::size_t frames;
    bool restarts;
  };
  const Case cases[] = {
    {"same layout", 2, 1024, false},
    {"shorter block", 2, 7, false},
    {"longer block", 2, 3000, false},
    {"mono", 1, 1024, true},
    {"three channels", 3, 1024, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    BoardGate gate;
    Channels loud(2, 1024, 0.2);
    gate.run(loud);
    ASSERT_EQ(gate.trigger.GetState(0), State::Holding);
    ASSERT_EQ(gate.trigger.GetState(1), State::Holding);

    Channels next(c.channels, c.frames, 0.2);
    const Channels input = next;
    gate.run(next);
    ASSERT_EQ(gate.trigger.GetNumChannels(), c.channels);
    for (std::size_t ch = 0; ch < c.channels; ++ch)
    {
      const double first = gate.trigger.GetGainReductionDb()[ch][0];
      if (c.restarts)
      {
        // Restarted fully closed, then one opening step.
        EXPECT_NEAR(first, kFullReduction + kOpenStep, 1e-9);
        EXPECT_LT(next.data[ch][0], input.data[ch][0] * 1e-20);
      }
      else
      {
        EXPECT_EQ(first, 0.0);
        EXPECT_EQ(next.data[ch][0], input.data[ch][0]);
      }
    }
  }
}

TEST(NoiseGateTrigger, GatesEachChannelOnItsOwnLevelAndPassesAudioThrough)
{
  Trigger trigger;
  trigger.SetSettings(BoardGateSettings(kThreshold));
  trigger.SetSampleRate(kRate);
  Gain first;
  Gain second;
  Gain removed;
  trigger.AddListener(&first);
  trigger.AddListener(&second);
  trigger.AddListener(&removed);
  trigger.RemoveListener(&removed);

  Channels block(2, 2400);
  for (std::size_t f = 0; f < block.frames(); ++f)
  {
    block.data[0][f] = 0.25 * std::sin(0.03 * static_cast<double>(f) + 0.5); // loud
    block.data[1][f] = 1e-6 * std::sin(0.03 * static_cast<double>(f) + 0.5); // hiss
  }
  double** through = trigger.Process(block.get(), 2, block.frames());
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t f = 0; f < block.frames(); ++f)
      ASSERT_EQ(through[c][f], block.data[c][f]);

  EXPECT_EQ(first.GetGainReductionDb(), trigger.GetGainReductionDb());
  EXPECT_EQ(second.GetGainReductionDb(), trigger.GetGainReductionDb());
  EXPECT_TRUE(removed.GetGainReductionDb().empty());

  double** gated = first.Process(block.get(), 2, block.frames());
  const std::size_t last = block.frames() - 1;
  EXPECT_EQ(gated[0][last], block.data[0][last]);
  EXPECT_NEAR(gated[1][last], block.data[1][last] * 1e-25, std::abs(block.data[1][last]) * 1e-30);
  for (std::size_t f = 0; f < block.frames(); ++f)
  {
    const double expected = std::pow(10.0, trigger.GetGainReductionDb()[1][f] / 10.0) * block.data[1][f];
    ASSERT_DOUBLE_EQ(gated[1][f], expected) << "frame " << f;
  }
}

TEST(NoiseGateGain, MismatchedBlocksThrowWithTheirMessages)
{
  struct Case
  {
    const char* name;
    std::size_t triggerChannels;
    std::size_t triggerFrames;
    std::size_t channels;
    std::size_t frames;
    const char* message;
  };
  const Case cases[] = {
    {"fewer channels", 2, 64, 1, 64, "Gain module expected to operate on 2channels, but 1 were provided."},
    {"more channels", 1, 64, 2, 64, "Gain module expected to operate on 1channels, but 2 were provided."},
    {"other block length", 2, 64, 2, 32, "Gain module expected to operate on 64frames, but 32 were provided."},
    {"frames without channels", 0, 0, 0, 5, "No channels expected by gain module, yet 5 were provided?"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Trigger trigger;
    trigger.SetSampleRate(kRate);
    Gain gain;
    trigger.AddListener(&gain);
    if (c.triggerChannels > 0)
    {
      Channels fed(c.triggerChannels, c.triggerFrames, 0.1);
      trigger.Process(fed.get(), c.triggerChannels, c.triggerFrames);
    }
    Channels block(std::max<std::size_t>(c.channels, 1), std::max<std::size_t>(c.frames, 1));
    try
    {
      gain.Process(block.get(), c.channels, c.frames);
      ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  Gain empty;
  EXPECT_NO_THROW(empty.Process(nullptr, 0, 0));
}

// ---------------------------------------------------------------------------------------
// The processor's helpers

TEST(NoiseGateBoard, UsesTheBoardsTimingAndTheGivenThreshold)
{
  BoardGate gate;
  Channels block(1, 16, 0.1);
  gate.run(block, -55.5);
  const GateSettings& s = gate.trigger.GetSettings();
  EXPECT_EQ(s.levelTime, 0.01);
  EXPECT_EQ(s.thresholdDb, -55.5);
  EXPECT_EQ(s.ratio, 0.1);
  EXPECT_EQ(s.openSeconds, 0.005);
  EXPECT_EQ(s.holdSeconds, 0.01);
  EXPECT_EQ(s.closeSeconds, 0.05);
  EXPECT_EQ(gate.trigger.GetSampleRate(), kRate);

  // A fresh trigger has the general-purpose defaults.
  const GateSettings defaults = Trigger().GetSettings();
  EXPECT_EQ(defaults.levelTime, 0.05);
  EXPECT_EQ(defaults.thresholdDb, -60.0);
  EXPECT_EQ(defaults.ratio, 1.5);
  EXPECT_EQ(defaults.openSeconds, 0.002);
  EXPECT_EQ(defaults.holdSeconds, 0.05);
  EXPECT_EQ(defaults.closeSeconds, 0.05);
  EXPECT_EQ(Trigger().GetSampleRate(), 0.0);
}

// Runs blocks of varying length through a gate, counting heap allocations from the
// first block on.
std::size_t allocationsWhileRunning(BoardGate& gate, const std::size_t channels)
{
  const std::size_t sizes[] = {256, 1, 4096, 17, 512, 4096, 64, 3000, 4096, 2};
  std::vector<Channels> blocks;
  std::size_t start = 0;
  for (const std::size_t n : sizes)
  {
    blocks.push_back(notesBlock(channels, start, n));
    start += n;
  }
  hollowgrit::test::AllocationCounter counter;
  double threshold = kThreshold;
  for (Channels& block : blocks)
  {
    gate.run(block, threshold);
    threshold -= 1.0; // the control moving changes the full reduction too
  }
  return counter.heap_allocations();
}

TEST(NoiseGateBoard, PreparedGateNeverAllocatesWhileBlocksVary)
{
  // The layout the gate ran with before the preparation (0: a fresh gate), and the one it
  // is prepared for and then runs with.
  struct Case
  {
    std::size_t before;
    std::size_t channels;
  };
  for (const Case c : {Case{0, 1}, Case{0, 2}, Case{2, 2}, Case{1, 2}, Case{2, 1}})
  {
    SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.channels) + " channels");
    BoardGate prepared;
    if (c.before > 0)
    {
      PrepareBoardGate(prepared.trigger, kRate, static_cast<int>(c.before), 4096);
      allocationsWhileRunning(prepared, c.before);
    }
    PrepareBoardGate(prepared.trigger, kRate, static_cast<int>(c.channels), 4096);
    EXPECT_EQ(allocationsWhileRunning(prepared, c.channels), 0u);

    // Without the preparation the first block and every longer block allocate: the
    // counter does see the gate's buffers.
    BoardGate unprepared;
    EXPECT_GT(allocationsWhileRunning(unprepared, c.channels), 0u);
  }
}

TEST(NoiseGateBoard, PreparingChangesNothingAudible)
{
  // Each scenario runs on a prepared gate and on a twin that skips the preparations; the
  // outputs must agree bit for bit.
  struct Step
  {
    bool prepare;
    std::size_t channels;
    std::size_t frames; // the largest block when preparing
    double thresholdDb;
  };
  struct Scenario
  {
    const char* name;
    std::vector<Step> steps;
  };
  const Scenario scenarios[] = {
    {"fresh gate, varying blocks",
     {{true, 2, 4096, 0}, {false, 2, 300, -70}, {false, 2, 4096, -70}, {false, 2, 5, -70}, {false, 2, 2000, -70}}},
    {"threshold moves between preparing and the first block",
     {{true, 2, 4096, 0}, {false, 2, 512, -40}, {false, 2, 512, -90}}},
    {"preparing again keeps an open gate open",
     {{false, 2, 1500, -70}, {true, 2, 8192, 0}, {false, 2, 8192, -70}, {false, 2, 100, -70}}},
    {"layout changes to mono at the preparation",
     {{false, 2, 1500, -70}, {true, 1, 4096, 0}, {false, 1, 1024, -70}, {false, 1, 3000, -70}}},
    {"prepared for a layout that never comes",
     {{false, 2, 1500, -70}, {true, 1, 4096, 0}, {false, 2, 1024, -70}, {false, 2, 700, -70}}},
    {"prepared smaller than the blocks",
     {{true, 2, 64, 0}, {false, 2, 1000, -70}, {false, 2, 4000, -70}}},
  };
  for (const Scenario& scenario : scenarios)
  {
    SCOPED_TRACE(scenario.name);
    BoardGate prepared;
    BoardGate twin;
    std::size_t start = 0;
    for (const Step& step : scenario.steps)
    {
      if (step.prepare)
      {
        PrepareBoardGate(prepared.trigger, kRate, static_cast<int>(step.channels), step.frames);
        continue;
      }
      Channels a = notesBlock(step.channels, start, step.frames);
      Channels b = a;
      prepared.run(a, step.thresholdDb);
      twin.run(b, step.thresholdDb);
      start += step.frames;
      ASSERT_EQ(a.data, b.data) << "block starting at " << start - step.frames;
      for (std::size_t c = 0; c < step.channels; ++c)
      {
        EXPECT_EQ(prepared.trigger.GetState(c), twin.trigger.GetState(c));
        EXPECT_EQ(prepared.trigger.GetLevel(c), twin.trigger.GetLevel(c));
      }
    }
  }
}

TEST(NoiseGateBoard, WritesTheGatedSignalBackInPlace)
{
  BoardGate gate;
  PrepareBoardGate(gate.trigger, kRate, 2, 4096);
  Channels block = notesBlock(2, 0, 4096);
  const Channels input = block;
  double* const left = block.data[0].data();
  gate.run(block);
  ASSERT_EQ(block.data[0].data(), left);

  bool reduced = false;
  bool passed = false;
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t f = 0; f < block.frames(); ++f)
    {
      const double expected =
        std::pow(10.0, gate.trigger.GetGainReductionDb()[c][f] / 10.0) * input.data[c][f];
      ASSERT_DOUBLE_EQ(block.data[c][f], expected) << "channel " << c << ", frame " << f;
      reduced = reduced || std::abs(block.data[c][f]) < std::abs(input.data[c][f]);
      passed = passed || (input.data[c][f] != 0.0 && block.data[c][f] == input.data[c][f]);
    }
  // The material both opens the gate and leaves it closing in this block.
  EXPECT_TRUE(reduced);
  EXPECT_TRUE(passed);
}

} // namespace
