// The zero-latency partitioned convolution against the textbook sum, in double precision:
// responses shorter than, equal to and longer than a partition, hosts' block sizes that do
// not divide the partition (nor are divided by it), and a reset.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/PartitionedConvolver.h"

namespace
{
std::vector<float> noise(const std::size_t length, const unsigned int seed, const float decayPerSample = 0.0f)
{
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal;
  std::vector<float> v(length);
  for (std::size_t i = 0; i < length; ++i)
    v[i] = normal(generator) * std::exp(-decayPerSample * static_cast<float>(i));
  return v;
}

// Computes the reference y[n] = sum of h[t] * x[n - t] in double, counting input before x[0] as
// zero and cutting the result to x's length. Output n therefore depends only on x[0..n], so any
// delay in the convolver shows up as error.
std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n)
    for (std::size_t t = 0; t < h.size() && t <= n; ++t)
      y[n] += static_cast<double>(h[t]) * x[n - t];
  return y;
}

// The worst difference relative to the output's peak, in dB.
double errorDb(const std::vector<float>& got, const std::vector<double>& expected)
{
  double peak = 0.0, worst = 0.0;
  for (std::size_t i = 0; i < got.size(); ++i)
  {
    peak = std::max(peak, std::abs(expected[i]));
    worst = std::max(worst, std::abs(got[i] - expected[i]));
  }
  // A worst difference of 1e-6 of the peak gives -120 dB. The 1e-30 floor keeps log10 finite when
  // every sample matches exactly.
  return 20.0 * std::log10(std::max(worst, 1e-30) / peak);
}

// Feeds x in calls of block samples, with a shorter last call, and writes each output at its
// input's offset. For example, 12000 samples in blocks of 37 make 324 full calls and one of 12.
// The result must match a single unchunked convolution.
std::vector<float> run(PartitionedConvolver& convolver, const std::vector<float>& x, const int block)
{
  std::vector<float> y(x.size());
  for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(block))
  {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - start));
    convolver.process(x.data() + start, y.data() + start, n);
  }
  return y;
}
} // namespace

TEST(PartitionedConvolver, MatchesTheDirectSumWithoutLatency)
{
  struct Case
  {
    int length, partition, block;
  };
  // The 4096-sample blocks over a 128-sample partition make one call span 32 partitions, and
  // blocks of 1 exercise single-sample calls.
  const Case cases[] = {{1, 64, 64},   {63, 64, 17},  {64, 64, 64},    {65, 64, 1},     {1000, 64, 37},
                        {4800, 64, 64}, {4800, 256, 64}, {4800, 256, 1000}, {9000, 128, 4096}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.length << " taps, partition " << c.partition << ", block " << c.block);
    // The seed is derived from the length, so each case gets a different response.
    const auto h = noise(static_cast<std::size_t>(c.length), 1u + static_cast<unsigned int>(c.length), 3.0f / c.length);
    const auto x = noise(12000, 7u);
    PartitionedConvolver convolver;
    convolver.prepare(h.data(), c.length, c.partition);
    // A limit of -100 dB means every output sample is within 1e-5 of the reference peak.
    EXPECT_LT(errorDb(run(convolver, x, c.block), directConvolution(x, h)), -100.0);
  }
}

TEST(PartitionedConvolver, AnImpulseGivesTheResponseFromItsFirstSample)
{
  const auto h = noise(3000, 3u, 0.002f);
  std::vector<float> impulse(4000, 0.0f);
  impulse[0] = 1.0f;
  PartitionedConvolver convolver;
  convolver.prepare(h.data(), static_cast<int>(h.size()), 64);
  const auto y = run(convolver, impulse, 64);
  std::vector<double> expected(impulse.size(), 0.0);
  // The expected output is h followed by zeros, because the 4000-sample impulse outlasts the 3000
  // taps.
  std::copy(h.begin(), h.end(), expected.begin());
  EXPECT_LT(errorDb(y, expected), -100.0);
}

TEST(PartitionedConvolver, ResetForgetsThePastInput)
{
  const auto h = noise(2000, 5u, 0.001f);
  const auto x = noise(3000, 9u);
  PartitionedConvolver fresh, used;
  fresh.prepare(h.data(), static_cast<int>(h.size()), 64);
  used.prepare(h.data(), static_cast<int>(h.size()), 64);
  // The warm-up uses blocks of 50, which do not divide the 64 partition, so reset happens partway
  // through a partition. EXPECT_EQ then demands bit-identical output, not merely close output.
  run(used, noise(777, 11u), 50);
  used.reset();
  EXPECT_EQ(run(used, x, 64), run(fresh, x, 64));
}

TEST(PartitionedConvolver, AnEmptyResponseIsSilence)
{
  PartitionedConvolver convolver;
  // A null pointer with zero length must be accepted by prepare, and every later output sample
  // must be exactly zero.
  convolver.prepare(nullptr, 0, 64);
  const auto y = run(convolver, noise(500, 2u), 64);
  EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](const float v) { return v == 0.0f; }));
}
