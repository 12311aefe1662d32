/*
 * Tests of nam::Buffer's input history through a subclass that exposes its protected members:
 * _update_buffers_ writes a block after the kept receptive field, _advance_input_buffer_ moves the
 * offset past it, and _reserve_buffers_ grows the storage ahead of time. The tests check the
 * starting size, that the previous samples stay in front of each block when the history rewinds,
 * that growth goes to a power of two and clears old samples, and that after a reservation the
 * blocks allocate nothing.
 */
#include <vector>

#include <gtest/gtest.h>

#include "nam/buffer.h"
#include "support/counting_allocator.h"

namespace
{

// Exposes the input history of nam::Buffer.
class HistoryProbe : public nam::Buffer
{
public:
  // One input and one output channel at 48 kHz; only the receptive field varies between tests.
  explicit HistoryProbe(int receptive_field)
  : nam::Buffer(1, 1, receptive_field, 48000.0)
  {
  }
  // feed writes a block and then advances past it, as a processed block does; write leaves the
  // offset at the start of the block, so the tests can read the block there.
  void feed(std::vector<double> block)
  {
    double* channel = block.data();
    _update_buffers_(&channel, static_cast<int>(block.size()));
    _advance_input_buffer_(static_cast<int>(block.size()));
  }
  void write(std::vector<double>& block)
  {
    double* channel = block.data();
    _update_buffers_(&channel, static_cast<int>(block.size()));
  }
  const std::vector<float>& history() const { return _input_buffers[0]; }
  long offset() const { return static_cast<long>(_input_buffer_offset); }
  std::size_t scratch_size() const { return _output_buffers[0].size(); }
  void advance(int n) { _advance_input_buffer_(n); }
  void reserve(int max_num_frames) { _reserve_buffers_(max_num_frames); }
};

TEST(InputHistory, StartsAt32ReceptiveFieldsWithTheOffsetAtTheField)
{
  HistoryProbe probe(10);
  // 32 · 10 = 320 samples, with the first 10 kept as the field in front of the first block.
  EXPECT_EQ(probe.history().size(), 320u);
  EXPECT_EQ(probe.offset(), 10);
}

TEST(InputHistory, PreviousSamplesSitBeforeEachBlockAcrossRewinds)
{
  HistoryProbe probe(4);
  double next = 1.0;
  int rewinds = 0;
  long previous_offset = probe.offset();
  for (int block = 0; block < 150; ++block)
  {
    std::vector<double> samples(8);
    for (auto& s : samples)
      s = next++;
    probe.write(samples);
    // An offset smaller than before means the history has been rewound toward its start.
    if (probe.offset() < previous_offset)
      ++rewinds;
    const auto& h = probe.history();
    for (int t = 0; t < 8; ++t)
      ASSERT_EQ(h[probe.offset() + t], static_cast<float>(samples[t])) << "block " << block;
    if (block > 0)
    {
      // The 4 samples in front of each block must equal the previous block's last samples, which,
      // because values count up by one, are samples[0] - 1 down to samples[0] - 4.
      for (int back = 1; back <= 4; ++back)
        ASSERT_EQ(h[probe.offset() - back], static_cast<float>(samples[0] - back)) << "block " << block;
    }
    probe.advance(8);
    previous_offset = probe.offset();
  }
  // 32 blocks of 8 plus the field do not fit the initial 128 samples: grown once, to 512.
  EXPECT_EQ(probe.history().size(), 512u) << "steady blocks must not regrow the history";
  // At least two rewinds in 150 blocks, so the checks above have run across rewinds.
  EXPECT_GE(rewinds, 2);
}

TEST(InputHistory, GrowsToAPowerOfTwoWhenABlockOutgrowsIt)
{
  HistoryProbe probe(10); // history 320
  std::vector<double> first(16, 0.25); // needs 32 * 16 + 10 = 522
  probe.write(first);
  // 522 rounds up to 1024, the next power of two.
  EXPECT_EQ(probe.history().size(), 1024u);
  EXPECT_EQ(probe.offset(), 10);
  for (int t = 0; t < 16; ++t)
    EXPECT_EQ(probe.history()[10 + t], 0.25f);
  EXPECT_EQ(probe.scratch_size(), 16u);
}

TEST(InputHistory, GrowingClearsEarlierHistory)
{
  HistoryProbe probe(10);
  probe.feed(std::vector<double>(9, 0.5)); // needs 32 * 9 + 10 = 298 <= 320: kept
  ASSERT_EQ(probe.history().size(), 320u);
  ASSERT_EQ(probe.history()[18], 0.5f);

  std::vector<double> big(16, 0.25);
  probe.write(big);
  const auto& h = probe.history();
  ASSERT_EQ(h.size(), 1024u);
  // Everything in front of the new block, the 10-sample field included, is zero after growth.
  for (long i = 0; i < probe.offset(); ++i)
    ASSERT_EQ(h[i], 0.0f) << "earlier history must be cleared at index " << i;
  for (int t = 0; t < 16; ++t)
    EXPECT_EQ(h[probe.offset() + t], 0.25f);
}

// Models reserve for their largest block when reset, so the first full-size block neither
// allocates nor clears the history a second time.
TEST(InputHistory, ReservingGrowsAheadAndLaterBlocksAllocateNothing)
{
  HistoryProbe probe(10);
  probe.feed(std::vector<double>(9, 0.5));
  probe.reserve(16);
  ASSERT_EQ(probe.history().size(), 1024u);
  EXPECT_EQ(probe.history()[18], 0.0f) << "growing clears, as a first large block would";

  std::vector<double> block(16, 0.25);
  hollowgrit::test::AllocationCounter counter;
  for (int round = 0; round < 100; ++round)
  {
    probe.write(block);
    probe.advance(16);
  }
  // Once reserved, a hundred full-size blocks must neither allocate nor grow the history.
  EXPECT_EQ(counter.heap_allocations(), 0u);
  EXPECT_EQ(probe.history().size(), 1024u);
  EXPECT_EQ(probe.scratch_size(), 16u);

  probe.reserve(8);
  EXPECT_EQ(probe.history().size(), 1024u) << "a smaller reservation keeps the history";
}

} // namespace
