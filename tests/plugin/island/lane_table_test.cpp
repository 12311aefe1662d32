// Taps laid out by output: every output is its own row's dot product with the inputs at its
// position, for steps up and down and any first phase, on every kernel this processor runs,
// however the pulls cut the groups.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "island/LaneTable.h"
#include "support/simd_kernels.h"

namespace
{
using tallowmere_sound::LaneTable;
using tallowmere_sound::SimdKernel;

TEST(LaneTable, EachOutputIsItsRowsSumAtItsPosition)
{
  struct Case
  {
    std::int64_t num, den, firstPhase;
  };
  constexpr int kTaps = 24, kStride = 32, kOutputs = 1200;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> tap(-1.0f, 1.0f);
  std::uniform_int_distribution<int> piece(1, 40);
  for (const Case c : {Case{147, 160, 0}, Case{160, 147, 5}, Case{80, 147, 100}, Case{441, 320, 17}})
    for (const SimdKernel kernel : hollowgrit::test::simdKernelsHere())
    {
      SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " from phase " + std::to_string(c.firstPhase)
                   + ", kernel " + std::to_string(static_cast<int>(kernel)));
      // Rows whose windows start and end at different taps, as a filter's phases do.
      std::vector<float> rows(static_cast<std::size_t>(c.den * kStride), 0.0f);
      for (std::int64_t r = 0; r < c.den; ++r)
        for (int t = static_cast<int>(r % 3); t < kTaps - static_cast<int>(r % 2); ++t)
          rows[static_cast<std::size_t>(r * kStride + t)] = tap(random);
      LaneTable lanes;
      ASSERT_TRUE(lanes.prepare(c.num, c.den, c.firstPhase, rows.data(), kStride, kTaps, kernel));

      // Inputs from output 0's first tap on, with room for what groups read either side.
      const int before = lanes.lookBehind();
      const auto inputs = static_cast<std::size_t>(kOutputs * c.num / c.den + kTaps + lanes.lookAhead() + 64);
      std::vector<float> x(static_cast<std::size_t>(before) + inputs);
      for (auto& v : x)
        v = tap(random);
      const float* first = x.data() + before;

      std::vector<float> out(kOutputs);
      int position = 0;
      std::int64_t at = 0;
      for (int done = 0; done < kOutputs;)
      {
        const int n = std::min(piece(random), kOutputs - done);
        at += lanes.pull(first + at, position, out.data() + done, n);
        done += n;
      }
      for (int j = 0; j < kOutputs; ++j)
      {
        const std::int64_t place = j * c.num + c.firstPhase;
        const float* row = rows.data() + (place % c.den) * kStride;
        const float* in = first + place / c.den;
        double sum = 0.0, scale = 0.0;
        for (int t = 0; t < kTaps; ++t)
        {
          sum += static_cast<double>(row[t]) * in[t];
          scale += std::abs(static_cast<double>(row[t]) * in[t]);
        }
        ASSERT_NEAR(out[static_cast<std::size_t>(j)], sum, 1e-6 * scale) << "output " << j;
      }
      EXPECT_EQ(at, (kOutputs * c.num + c.firstPhase) / c.den) << "the inputs the pulls moved past";
    }
}

TEST(LaneTable, DeclinesStepsWithFewerPhasesThanLanes)
{
  // Groups are whole registers of outputs within a period; the rows serve shorter periods.
  const std::vector<float> rows(4 * 32, 0.5f);
  for (const SimdKernel kernel : hollowgrit::test::simdKernelsHere())
  {
    LaneTable lanes;
    EXPECT_FALSE(lanes.prepare(3, 4, 0, rows.data(), 32, 24, kernel));
    EXPECT_TRUE(lanes.empty());
  }
}
} // namespace
