/*
 * Verifies that a WaveNet's process calls allocate no heap memory once Reset has run, for three
 * layouts. It first checks that the allocation counter sees both operator new and Eigen's
 * malloc-level allocations. The counter counts only while it exists, so every buffer is set up
 * before it is created.
 */
#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "support/counting_allocator.h"
#include "support/run_model.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;

// Guards the guard: the counter must see both C++ and Eigen (malloc-level) allocations,
// or the zero-allocation tests below could never fail.
TEST(AllocationCounter, SeesOperatorNewAndEigenAllocations)
{
  AllocationCounter counter;
  auto boxed = std::make_unique<std::vector<int>>(100);
  // At least two allocations: the vector object and its 100-int buffer.
  EXPECT_GE(counter.new_calls(), 2u);
  const std::size_t before_eigen = counter.heap_allocations();
  Eigen::MatrixXf m(64, 64);
  m.setZero();
  EXPECT_GT(counter.heap_allocations(), before_eigen);
  // The 64x64 float matrix needs a single request of 16384 bytes or more.
  EXPECT_GE(counter.largest_request(), 64u * 64u * sizeof(float));
}

struct AllocationCase
{
  const char* name;
  WaveNetLayout (*layout)();
};

void PrintTo(const AllocationCase& c, std::ostream* os)
{
  *os << c.name;
}

class ProcessAllocatesNothing : public testing::TestWithParam<AllocationCase>
{
};

TEST_P(ProcessAllocatesNothing, AfterReset)
{
  const WaveNetLayout layout = GetParam().layout();
  // The weights use a fixed seed, so every run loads the same model.
  auto model = nam::get_dsp(document(layout, random_weights(count_weights(layout), 31)), nam::DspLoadOptions{true});
  constexpr int kMaxBlock = 256;
  model->Reset(48000.0, kMaxBlock);

  std::vector<double> input(kMaxBlock, 0.25);
  // Output is planar: channel c starts at c * kMaxBlock.
  std::vector<double> output(kMaxBlock * layout.output_channels());
  double* in = input.data();
  std::vector<double*> out;
  for (int c = 0; c < layout.output_channels(); ++c)
    out.push_back(output.data() + c * kMaxBlock);
  // Lengths vary from 1 to the full 256, and none exceeds the size given to Reset.
  const std::vector<int> block_lengths{kMaxBlock, 1, 17, 255, 128, 3, 64, kMaxBlock, 2};

  AllocationCounter counter;
  // 20 rounds of 9 blocks make 180 process calls.
  for (int round = 0; round < 20; ++round)
    for (const int n : block_lengths)
      model->process(&in, out.data(), n);
  EXPECT_EQ(counter.new_calls(), 0u);
  EXPECT_EQ(counter.heap_allocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProcessAllocatesNothing,
                         testing::Values(AllocationCase{"EmbeddedProfile", embedded_profile_layout},
                                         AllocationCase{"PublishedTwoArrays", [] { return published_layout(16, 8); }},
                                         AllocationCase{"EveryOptionalBlock", rich_layout}),
                         [](const testing::TestParamInfo<AllocationCase>& param_info) { return param_info.param.name; });

} // namespace
