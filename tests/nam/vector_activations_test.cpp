// The vector forms of the activations against the activation objects of the general path,
// element by element, over a sweep that crosses each function's branch points and reaches
// far into its tails.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/vector_activations.h"
#include "support/fast_tanh_switch.h"

namespace
{
namespace va = nam::detail::vector_activations;
using nam::activations::Activation;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using Vec = float __attribute__((vector_size(16)));

// Inputs run in steps of 5e-4 from -20 to 20, followed by each listed point and its negative, both
// zeros and a NaN. The list is then padded with 0.5 to a multiple of four: 80001 + 30 + 3 = 80034
// values become 80036, so every four-lane vector below is full.
std::vector<float> sweep()
{
  std::vector<float> values;
  for (int i = -40000; i <= 40000; ++i)
    values.push_back(static_cast<float>(i) * 5e-4f); // -20 ... 20
  // These points sit on either side of thresholds and out in the far tails;
  // numeric_limits<float>::min() is the smallest normal float.
  for (const float x : {1e-30f, 1e-8f, 1e-4f, 0.6249f, 0.625f, 0.6251f, 8.99f, 9.0f, 9.01f, 50.0f, 87.0f, 88.5f,
                        100.0f, 1e30f, std::numeric_limits<float>::min()})
  {
    values.push_back(x);
    values.push_back(-x);
  }
  values.push_back(0.0f);
  values.push_back(-0.0f);
  values.push_back(std::numeric_limits<float>::quiet_NaN());
  while (values.size() % 4 != 0)
    values.push_back(0.5f);
  return values;
}

struct Case
{
  std::string name;
  ActivationConfig config;
  // Called on four lanes at a time.
  std::function<Vec(Vec)> vector_form;
  double relative_tolerance; // 0: the same float, as the formulas are the same
};

// The bounds and the slopes all differ, so the test fails if the vector form mixes up any two of
// them.
ActivationConfig leaky_hardtanh()
{
  ActivationConfig config = ActivationConfig::simple(ActivationType::LeakyHardtanh);
  config.min_val = -0.5f;
  config.max_val = 0.75f;
  config.min_slope = 0.2f;
  config.max_slope = 0.03f;
  return config;
}

ActivationConfig leaky_relu()
{
  ActivationConfig config = ActivationConfig::simple(ActivationType::LeakyReLU);
  config.negative_slope = 0.2f;
  return config;
}

TEST(VectorActivations, MatchTheActivationObjects)
{
  // Kept as a named value so its optional fields can be dereferenced for the vector form's
  // constructor, giving both sides the same numbers.
  const ActivationConfig lht = leaky_hardtanh();
  const Case cases[] = {
    {"Tanh", ActivationConfig::simple(ActivationType::Tanh), va::Tanh{}, 5e-7},
    {"Fasttanh", ActivationConfig::simple(ActivationType::Fasttanh), va::FastTanh{}, 0.0},
    {"Sigmoid", ActivationConfig::simple(ActivationType::Sigmoid), va::Sigmoid{}, 5e-7},
    {"SiLU", ActivationConfig::simple(ActivationType::SiLU), va::SiLU{}, 5e-7},
    {"ReLU", ActivationConfig::simple(ActivationType::ReLU), va::ReLU{}, 0.0},
    {"LeakyReLU", leaky_relu(), va::LeakyReLU{0.2f}, 0.0},
    {"Hardtanh", ActivationConfig::simple(ActivationType::Hardtanh), va::Hardtanh{}, 0.0},
    {"LeakyHardtanh", lht, va::LeakyHardtanh{*lht.min_val, *lht.max_val, *lht.min_slope, *lht.max_slope}, 0.0},
    {"Softsign", ActivationConfig::simple(ActivationType::Softsign), va::Softsign{}, 0.0},
    {"Hardswish", ActivationConfig::simple(ActivationType::Hardswish), va::Hardswish{}, 0.0},
  };
  const std::vector<float> inputs = sweep();
  // Restores the global fast-tanh switch when the test ends. The switch is set explicitly below so
  // that the reference results don't depend on how another test left it.
  const hollowgrit::test::FastTanhRestorer restore_fast_tanh;
  hollowgrit::test::set_fast_tanh(false);
  for (const Case& c : cases)
  {
    std::vector<float> expected = inputs;
    // Reference values come from the general path, applied in place to a copy of the whole sweep.
    Activation::get_activation(c.config)->apply(expected.data(), static_cast<long>(expected.size()));
    for (std::size_t i = 0; i < inputs.size(); i += 4)
    {
      Vec x;
      for (int lane = 0; lane < 4; ++lane)
        x[lane] = inputs[i + static_cast<std::size_t>(lane)];
      const Vec y = c.vector_form(x);
      for (std::size_t lane = 0; lane < 4; ++lane)
      {
        const double want = expected[i + lane];
        const double got = y[lane];
        // NaN compares unequal to everything, so only whether the result is NaN is checked.
        if (std::isnan(want))
        {
          EXPECT_TRUE(std::isnan(got)) << c.name << " of " << inputs[i + lane];
          continue;
        }
        // Where the reference underflows to zero the vector form may keep a denormal.
        const double tolerance = c.relative_tolerance * std::fabs(want) + (c.relative_tolerance > 0 ? 1e-30 : 0.0);
        // With relative_tolerance 0 the tolerance is 0, so any difference fails. With 5e-7 and a
        // wanted value of 0.5 it is 2.5e-7 plus 1e-30. ASSERT stops at the first mismatch instead
        // of reporting thousands.
        ASSERT_LE(std::fabs(got - want), tolerance) << c.name << " of " << inputs[i + lane] << ": " << got
                                                    << " instead of " << want;
      }
    }
  }
}

} // namespace
