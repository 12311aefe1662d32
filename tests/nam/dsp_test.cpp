/*
 * Tests the nam::DSP base class on its own: channel-count checks, its pass-through process, and
 * how prewarm splits GetPrewarmSamples into blocks of the current maximum size. Further tests
 * cover the order of calls in Reset, how levels and loudness are stored, and the per-thread
 * default for pre-warm on reset. ProbeModel logs the calls the base makes to its virtual methods
 * and forwards each one to the base, so the base's behaviour is observed without being changed.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nam/dsp.h"
#include "support/counting_allocator.h"

namespace
{

// Records what the base class asks of its virtual operations.
class ProbeModel : public nam::DSP
{
public:
  ProbeModel(int inputs, int outputs, int prewarm_samples)
  : nam::DSP(inputs, outputs, 48000.0)
  , _prewarm_samples(prewarm_samples)
  {
  }

  int GetPrewarmSamples() override { return _prewarm_samples; }
  void SetMaxBufferSize(int size) override
  {
    calls.push_back("SetMaxBufferSize(" + std::to_string(size) + ")");
    nam::DSP::SetMaxBufferSize(size);
  }
  void prewarm() override
  {
    calls.push_back("prewarm");
    nam::DSP::prewarm();
  }
  void process(double** input, double** output, int num_frames) override
  {
    block_lengths.push_back(num_frames);
    for (int t = 0; t < num_frames; ++t)
      nonzero_input_seen = nonzero_input_seen || input[0][t] != 0.0;
    nam::DSP::process(input, output, num_frames);
  }

  std::vector<std::string> calls;
  std::vector<int> block_lengths;
  bool nonzero_input_seen = false;

private:
  int _prewarm_samples;
};

TEST(ModelBase, RejectsNonPositiveChannelCounts)
{
  for (const auto& [inputs, outputs] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {-1, 2}, {2, -3}})
  {
    try
    {
      nam::DSP model(inputs, outputs, 48000.0);
      ADD_FAILURE() << inputs << " in, " << outputs << " out accepted";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "Channel counts must be positive");
    }
  }
}

TEST(ModelBase, PassThroughCopiesSharedChannelsAndZeroesTheRest)
{
  struct Case
  {
    int inputs;
    int outputs;
  };
  for (const Case c : {Case{1, 2}, Case{2, 1}, Case{2, 2}, Case{1, 3}})
  {
    SCOPED_TRACE(std::to_string(c.inputs) + " -> " + std::to_string(c.outputs));
    nam::DSP model(c.inputs, c.outputs, 48000.0);
    std::vector<std::vector<double>> in(c.inputs), out(c.outputs, std::vector<double>(5, 99.0));
    for (int ch = 0; ch < c.inputs; ++ch)
      in[ch] = {1.0 + ch, -2.0, 3.5, 0.25, -7.0};
    std::vector<double*> in_ptrs, out_ptrs;
    for (auto& v : in)
      in_ptrs.push_back(v.data());
    for (auto& v : out)
      out_ptrs.push_back(v.data());

    model.process(in_ptrs.data(), out_ptrs.data(), 4);
    for (int ch = 0; ch < c.outputs; ++ch)
    {
      for (int t = 0; t < 4; ++t)
        EXPECT_EQ(out[ch][t], ch < c.inputs ? in[ch][t] : 0.0) << "channel " << ch << " sample " << t;
      EXPECT_EQ(out[ch][4], 99.0) << "wrote past num_frames";
    }
    // Zero and negative frame counts are accepted without an exception.
    model.process(in_ptrs.data(), out_ptrs.data(), 0);
    model.process(in_ptrs.data(), out_ptrs.data(), -3);
  }
}

TEST(ModelBase, PrewarmRoundsUpToWholeDefaultBlocks)
{
  ProbeModel model(1, 1, 10000);
  ASSERT_EQ(model.GetMaxBufferSize(), 0);
  model.prewarm();
  // An unsized model is first sized to 4096. Then 10000 samples need ceil(10000 / 4096) = 3 full
  // blocks, 12288 frames.
  EXPECT_EQ(model.GetMaxBufferSize(), 4096);
  EXPECT_EQ(model.block_lengths, (std::vector<int>{4096, 4096, 4096}));
  EXPECT_FALSE(model.nonzero_input_seen);
}

TEST(ModelBase, PrewarmUsesTheCurrentBlockSize)
{
  struct Case
  {
    int samples, block;
    std::vector<int> blocks;
  };
  // Blocks are always full-sized: 100 samples in blocks of 40 take 3 blocks (120 frames), 120 take
  // exactly 3, 1 sample takes a whole 64, and 5 in blocks of 1 take five.
  for (const Case& c : {Case{100, 40, {40, 40, 40}}, Case{120, 40, {40, 40, 40}}, Case{1, 64, {64}},
                        Case{5, 1, {1, 1, 1, 1, 1}}})
  {
    ProbeModel model(2, 1, c.samples);
    model.SetMaxBufferSize(c.block);
    model.prewarm();
    EXPECT_EQ(model.block_lengths, c.blocks) << c.samples << " samples in blocks of " << c.block;
  }
}

TEST(ModelBase, PrewarmOfTheLargestLengthEndsAfterItsLastBlock)
{
  // Counts blocks without touching them: the length is the whole int range.
  class BlockCounter : public nam::DSP
  {
  public:
    BlockCounter() : nam::DSP(1, 1, 48000.0) {}
    int GetPrewarmSamples() override { return std::numeric_limits<int>::max(); }
    // Ignores the buffers, so no storage has to back the frames for the whole int range.
    void process(double**, double**, const int num_frames) override
    {
      ++blocks;
      frames += num_frames;
    }
    // 64-bit counters, because the total reaches 524288 · 4096 = 2^31 frames, one past the int
    // maximum.
    std::int64_t blocks = 0;
    std::int64_t frames = 0;
  };
  BlockCounter model;
  model.SetMaxBufferSize(4096);
  model.prewarm();
  // (2147483647 + 4095) / 4096 = 524288 blocks, the last of which passes the int maximum.
  EXPECT_EQ(model.blocks, (std::int64_t{std::numeric_limits<int>::max()} + 4095) / 4096);
  EXPECT_GE(model.frames, std::numeric_limits<int>::max());
}

TEST(ModelBase, PrewarmWithNothingToWarmStillSizesTheModel)
{
  ProbeModel model(1, 1, 0);
  model.prewarm();
  EXPECT_EQ(model.GetMaxBufferSize(), 4096);
  EXPECT_TRUE(model.block_lengths.empty());

  nam::DSP plain(2, 2, 48000.0); // the base pre-warms for 0 samples
  hollowgrit::test::AllocationCounter counter;
  plain.prewarm();
  EXPECT_EQ(counter.heap_allocations(), 0u) << "nothing to run, nothing to allocate";
  EXPECT_EQ(plain.GetMaxBufferSize(), 4096);
}

TEST(ModelBase, ResetSizesBeforePrewarming)
{
  ProbeModel model(1, 1, 300);
  ASSERT_TRUE(model.GetPrewarmOnReset());
  // 300 samples in blocks of 128 take 3 blocks. Sizing comes first, so prewarm already runs at the
  // new size.
  model.Reset(44100.0, 128);
  EXPECT_EQ(model.calls, (std::vector<std::string>{"SetMaxBufferSize(128)", "prewarm"}));
  EXPECT_EQ(model.block_lengths, (std::vector<int>{128, 128, 128}));

  model.calls.clear();
  model.block_lengths.clear();
  model.SetPrewarmOnReset(false);
  model.Reset(48000.0, 64);
  EXPECT_EQ(model.calls, (std::vector<std::string>{"SetMaxBufferSize(64)"}));
  EXPECT_TRUE(model.block_lengths.empty());
}

TEST(ModelBase, ResetAndPrewarmKeepsTheFlag)
{
  ProbeModel model(1, 1, 50);
  model.SetPrewarmOnReset(false);
  // Pre-warms even with the flag off: 50 samples in blocks of 32 take 2 blocks.
  model.ResetAndPrewarm(48000.0, 32);
  EXPECT_EQ(model.calls, (std::vector<std::string>{"SetMaxBufferSize(32)", "prewarm"}));
  EXPECT_EQ(model.block_lengths, (std::vector<int>{32, 32}));
  EXPECT_FALSE(model.GetPrewarmOnReset());
}

TEST(ModelBase, LevelsAreStoredAsFloat)
{
  nam::DSP model(1, 1, 48000.0);
  EXPECT_FALSE(model.HasInputLevel());
  EXPECT_FALSE(model.HasOutputLevel());
  EXPECT_EQ(model.GetInputLevel(), 0.0);
  EXPECT_EQ(model.GetOutputLevel(), 0.0);
  model.SetInputLevel(0.1);
  model.SetOutputLevel(-3.3);
  EXPECT_TRUE(model.HasInputLevel());
  EXPECT_TRUE(model.HasOutputLevel());
  // Levels are kept as float, so 0.1 comes back as 0.1f widened, which differs from 0.1. Unset
  // levels read as 0.0.
  EXPECT_EQ(model.GetInputLevel(), static_cast<double>(0.1f));
  EXPECT_NE(model.GetInputLevel(), 0.1);
  EXPECT_EQ(model.GetOutputLevel(), static_cast<double>(-3.3f));
}

TEST(ModelBase, LoudnessMustBeSetBeforeItIsRead)
{
  nam::DSP model(1, 1, -1.0);
  EXPECT_FALSE(model.HasLoudness());
  try
  {
    model.GetLoudness();
    ADD_FAILURE() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Asked for loudness of a model that doesn't know how loud it is!");
  }
  // Unlike the levels, loudness keeps full double precision. A sample rate of -1.0 is accepted at
  // construction.
  model.SetLoudness(-18.123456789);
  EXPECT_TRUE(model.HasLoudness());
  EXPECT_EQ(model.GetLoudness(), -18.123456789);
}

TEST(PrewarmOnResetDefault, ScopeSetsAndRestoresTheThreadDefault)
{
  // The default starts out true on this thread.
  ASSERT_TRUE(nam::GetPrewarmOnResetDefault());
  {
    const nam::ScopedPrewarmOnResetDefault outer(false);
    EXPECT_FALSE(nam::DSP(1, 1, 48000.0).GetPrewarmOnReset());
    {
      const nam::ScopedPrewarmOnResetDefault inner(true);
      EXPECT_TRUE(nam::DSP(1, 1, 48000.0).GetPrewarmOnReset());
    }
    EXPECT_FALSE(nam::GetPrewarmOnResetDefault());

    // Another thread keeps its own default, and its own scopes do not leak back here.
    bool other_thread_default = false;
    bool other_thread_model = false;
    // The new thread sees true while this thread's scope says false, so the default is kept per
    // thread.
    std::thread([&] {
      other_thread_default = nam::GetPrewarmOnResetDefault();
      other_thread_model = nam::DSP(1, 1, 48000.0).GetPrewarmOnReset();
      const nam::ScopedPrewarmOnResetDefault there(true);
    }).join();
    EXPECT_TRUE(other_thread_default);
    EXPECT_TRUE(other_thread_model);
    EXPECT_FALSE(nam::GetPrewarmOnResetDefault());
  }
  EXPECT_TRUE(nam::GetPrewarmOnResetDefault());
  EXPECT_TRUE(nam::DSP(1, 1, 48000.0).GetPrewarmOnReset());
}

} // namespace
