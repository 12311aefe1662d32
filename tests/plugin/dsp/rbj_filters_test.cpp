// The tone-shaping filter classes against the cookbook formulas.

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/RBJBiquad.h"
#include "dsp/RBJHighPass.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;

// designedAt is the frequency the coefficients are expected at after limiting. The cases expect
// cutoffs below 1 Hz to be designed at 1 Hz, and 600 Hz at a 1000 Hz rate to be designed at 450
// Hz.
struct HighPassCase
{
  double rate, frequency, designedAt;
};

TEST(RBJHighPass, CoefficientsFollowTheCookbookWithCutoffLimits)
{
  const HighPassCase cases[] = {
    {44100.0, 600.0, 600.0}, {48000.0, 250.0, 250.0}, {96000.0, 75.0, 75.0},
    {48000.0, 0.0, 1.0},     {48000.0, 0.5, 1.0},     {1000.0, 600.0, 450.0},
  };
  for (const auto& c : cases)
  {
    RBJHighPass filter;
    filter.setParams(c.rate, c.frequency, 0.7071);
    const double w0 = 2.0 * kPi * c.designedAt / c.rate;
    // alpha = sin(w0) / (2Q), which for Q = 0.7071 is sin(w0) / 1.4142.
    const double alpha = std::sin(w0) / 1.4142;
    const double a0 = 1.0 + alpha;
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.frequency);
    EXPECT_NEAR(filter.b0, (1.0 + std::cos(w0)) / 2.0 / a0, 1e-12);
    EXPECT_NEAR(filter.b1, -(1.0 + std::cos(w0)) / a0, 1e-12);
    // EXPECT_EQ is exact here: b2 must hold the very same value as b0.
    EXPECT_EQ(filter.b2, filter.b0);
    EXPECT_NEAR(filter.a1, -2.0 * std::cos(w0) / a0, 1e-12);
    EXPECT_NEAR(filter.a2, (1.0 - alpha) / a0, 1e-12);
  }
}

TEST(RBJHighPass, NonPositiveRateKeepsTheDesignAndDefaultPassesThrough)
{
  RBJHighPass filter;
  // Neither non-positive rate may replace the design. Because no valid design was ever set, the
  // next lines expect the samples to pass through unchanged.
  filter.setParams(0.0, 600.0, 0.7071);
  filter.setParams(-1.0, 600.0, 0.7071);
  std::vector<double> samples{0.5, -0.25, 1.0};
  filter.process(samples, 3);
  EXPECT_EQ(samples, (std::vector<double>{0.5, -0.25, 1.0}));
}

TEST(RBJHighPass, RemovesLowsAndKeepsHighsWithStateAcrossCalls)
{
  RBJHighPass whole, split;
  whole.setParams(48000.0, 600.0, 0.7071);
  split.setParams(48000.0, 600.0, 0.7071);
  std::vector<double> a(4800), b;
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = std::sin(2.0 * kPi * 50.0 * static_cast<double>(i) / 48000.0);
  b = a;
  whole.process(a, 4800);
  // The split filter processes 1000 samples and then 3800. Its last sample must equal the whole
  // run's last sample, which holds only if state carries across calls.
  std::vector<double> first(b.begin(), b.begin() + 1000), second(b.begin() + 1000, b.end());
  split.process(first, 1000);
  split.process(second, 3800);
  EXPECT_DOUBLE_EQ(a[4799], second.back());
  double peak = 0.0;
  // Measurement starts at sample 2400 (50 ms, 2.5 cycles of 50 Hz) so the start-up transient is
  // skipped. The 0.01 limit means at least 40 dB down.
  for (std::size_t i = 2400; i < a.size(); ++i)
    peak = std::max(peak, std::abs(a[i]));
  // Second order at 600 Hz: 50 Hz is about 43 dB down.
  EXPECT_LT(peak, 0.01);
}

TEST(RBJBiquad, NormalisesByA0UnlessItIsZero)
{
  RBJBiquad filter;
  // The values are in the order b0, b1, b2, a0, a1, a2, and each is divided by a0 = 2: 2/2 = 1,
  // 4/2 = 2, 6/2 = 3, 1/2 = 0.5, 0.5/2 = 0.25.
  filter.setCoefficients({2.0f, 4.0f, 6.0f, 2.0f, 1.0f, 0.5f});
  EXPECT_FLOAT_EQ(filter.b0, 1.0f);
  EXPECT_FLOAT_EQ(filter.b1, 2.0f);
  EXPECT_FLOAT_EQ(filter.b2, 3.0f);
  EXPECT_FLOAT_EQ(filter.a1, 0.5f);
  EXPECT_FLOAT_EQ(filter.a2, 0.25f);

  RBJBiquad unnormalised;
  // With a0 = 0 no division takes place, so b0 stays 2 and a2 stays 0.5.
  unnormalised.setCoefficients({2.0f, 4.0f, 6.0f, 0.0f, 1.0f, 0.5f});
  EXPECT_FLOAT_EQ(unnormalised.b0, 2.0f);
  EXPECT_FLOAT_EQ(unnormalised.a2, 0.5f);
}

TEST(RBJBiquad, TransposedDirectFormTwoImpulseResponse)
{
  RBJBiquad filter;
  filter.setCoefficients({0.5f, 0.25f, 0.125f, 1.0f, -0.5f, 0.25f});
  // y[n] = 0.5x[n] + 0.25x[n-1] + 0.125x[n-2] + 0.5y[n-1] - 0.25y[n-2]
  std::array<double, 6> expected{};
  std::array<double, 6> x{1, 0, 0, 0, 0, 0};
  for (std::size_t n = 0; n < expected.size(); ++n)
  {
    // Traced by hand: n=0 gives 0.5, n=1 gives 0.25 + 0.25 = 0.5, and n=2 gives 0.25 + 0.125 -
    // 0.125 = 0.25. The a1 of -0.5 enters as +0.5 y[n-1] because feedback terms are subtracted.
    expected[n] = 0.5 * x[n] + (n >= 1 ? 0.25 * x[n - 1] + 0.5 * expected[n - 1] : 0.0)
                  + (n >= 2 ? 0.125 * x[n - 2] - 0.25 * expected[n - 2] : 0.0);
    // The 1e-7 tolerance allows for the filter's float arithmetic against the double reference.
    EXPECT_NEAR(filter.process(static_cast<float>(x[n])), expected[n], 1e-7) << n;
  }
  filter.reset();
  // After reset, an impulse's first output must be b0 alone (0.5), which shows that both delay
  // states were cleared.
  EXPECT_FLOAT_EQ(filter.process(1.0f), 0.5f);
}
} // namespace
