// The island's conversions between doubles and floats: every kernel this processor runs
// gives the plain conversion (also dealt in turn to two streams), silences and counts what
// is not a finite float, and writes nothing past the samples it was given, at every length a
// block's tail can have.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "island/SampleConversion.h"
#include "support/simd_kernels.h"

namespace
{
using tallowmere_sound::SimdKernel;

TEST(SampleConversion, EveryKernelConvertsSilencesAndCountsAlike)
{
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values{0.25, -0.5, std::nan(""), inf, -inf, 1e39, -1e39, 3e38, -0.0, 1e-300, 0.999};
  constexpr float kUntouched = 7.0f;
  for (const SimdKernel kernel : hollowgrit::test::simdKernelsHere())
    for (int n = 0; n <= 37; ++n)
    {
      std::vector<double> in(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i)
        in[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i * 7) % values.size()];
      std::vector<float> floats(static_cast<std::size_t>(n) + 9, kUntouched);
      const int silenced = tallowmere_sound::toFiniteFloats(in.data(), floats.data(), n, kernel);
      int expectedSilenced = 0;
      for (int i = 0; i < n; ++i)
      {
        const auto plain = static_cast<float>(in[static_cast<std::size_t>(i)]);
        const bool finite = std::isfinite(plain);
        expectedSilenced += finite ? 0 : 1;
        EXPECT_EQ(floats[static_cast<std::size_t>(i)], finite ? plain : 0.0f) << n << " at " << i;
      }
      EXPECT_EQ(silenced, expectedSilenced) << n;
      for (std::size_t i = static_cast<std::size_t>(n); i < floats.size(); ++i)
        EXPECT_EQ(floats[i], kUntouched) << n;

      // Dealt in turn to two streams, each sample converted the same way.
      std::vector<float> even(static_cast<std::size_t>(n) + 9, kUntouched), odd(even);
      EXPECT_EQ(tallowmere_sound::dealFiniteFloats(in.data(), n, even.data(), odd.data(), kernel), expectedSilenced);
      for (int i = 0; i < n + 18; ++i)
      {
        const auto& stream = i % 2 == 0 ? even : odd;
        const float expected = i < n ? floats[static_cast<std::size_t>(i)] : kUntouched;
        EXPECT_EQ(stream[static_cast<std::size_t>(i / 2)], expected) << n << " at " << i;
      }

      std::vector<double> doubles(static_cast<std::size_t>(n) + 9, kUntouched);
      tallowmere_sound::toDoubles(floats.data(), doubles.data(), n, kernel);
      for (int i = 0; i < n; ++i)
        EXPECT_EQ(doubles[static_cast<std::size_t>(i)], static_cast<double>(floats[static_cast<std::size_t>(i)])) << n;
      for (std::size_t i = static_cast<std::size_t>(n); i < doubles.size(); ++i)
        EXPECT_EQ(doubles[i], kUntouched) << n;
    }
}
} // namespace
