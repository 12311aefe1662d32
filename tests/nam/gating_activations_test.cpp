/*
 * Tests the gating and blending activations, which combine the two halves of a 2C-row matrix. The
 * top C rows go through the primary activation and the bottom C rows through the secondary one.
 * The result is written to a C-row output that, in these tests, aliases the input's top rows.
 * ConstantActivation replaces the secondary result with a fixed value to pin the blend factor.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "nam/activations.h"
#include "nam/gating_activations.h"
#include "nam/matrix.h"

namespace
{
using nam::activations::Activation;
using nam::gating_activations::BlendingActivation;
using nam::gating_activations::GatingActivation;

class ConstantActivation : public Activation
{
public:
  explicit ConstantActivation(float value)
  : _value(value)
  {
  }
  // Overwrites every value, so when used as a secondary activation it fixes the gate or blend
  // factor to a constant.
  void apply(float* data, long size) override
  {
    for (long i = 0; i < size; ++i)
      data[i] = _value;
  }

private:
  float _value;
};

float sigmoid(float x)
{
  // Reference sigmoid used to build the expected values.
  return 1.0f / (std::exp(-x) + 1.0f);
}

TEST(GatingActivation, MultipliesActivatedSignalByGateInPlace)
{
  const int c = 3;
  GatingActivation gating(Activation::get_activation("Tanh"), Activation::get_activation("Sigmoid"), c);
  nam::Matrix z = nam::Matrix::Random(2 * c, 5);
  const nam::Matrix original = z;
  // The layer gates in place: the output is the upper half of the input.
  gating.apply(z.leftCols(5), z.topRows(c));
  for (int t = 0; t < 5; ++t)
    for (int r = 0; r < c; ++r)
      EXPECT_FLOAT_EQ(z(r, t), std::tanh(original(r, t)) * sigmoid(original(c + r, t))) << r << "," << t;
}

TEST(GatingActivation, NeedsAtLeastOneChannel)
{
  for (const int channels : {0, -2})
  {
    try
    {
      GatingActivation gating(Activation::get_activation("Tanh"), Activation::get_activation("Sigmoid"), channels);
      ADD_FAILURE() << channels << " accepted";
    }
    catch (const std::invalid_argument& e)
    {
      EXPECT_STREQ(e.what(), "GatingActivation: number of input channels must be positive");
    }
  }
}

TEST(BlendingActivation, BlendsBetweenActivatedAndRawSignal)
{
  const int c = 2;
  const nam::Matrix z = nam::Matrix::Random(2 * c, 4);
  struct Case
  {
    std::shared_ptr<Activation> secondary;
    float alpha; // negative: sigmoid of the lower half
  };
  for (const Case& k : {Case{std::make_shared<ConstantActivation>(1.0f), 1.0f},
                        Case{std::make_shared<ConstantActivation>(0.0f), 0.0f},
                        Case{Activation::get_activation("Sigmoid"), -1.0f}})
  {
    BlendingActivation blending(Activation::get_activation("Tanh"), k.secondary, c);
    nam::Matrix inout = z;
    blending.apply(inout.leftCols(4), inout.topRows(c));
    for (int t = 0; t < 4; ++t)
      for (int r = 0; r < c; ++r)
      {
        // alpha is the secondary activation of row c + r. An alpha of 1 gives pure tanh and 0
        // leaves the input row unchanged.
        const float alpha = k.alpha >= 0.0f ? k.alpha : sigmoid(z(c + r, t));
        EXPECT_FLOAT_EQ(inout(r, t), alpha * std::tanh(z(r, t)) + (1.0f - alpha) * z(r, t)) << "alpha " << k.alpha;
      }
  }
}

TEST(BlendingActivation, AcceptsZeroChannels)
{
  // Unlike GatingActivation, zero channels are accepted, and apply over an empty matrix leaves it
  // empty.
  BlendingActivation blending(Activation::get_activation("Tanh"), Activation::get_activation("Sigmoid"), 0);
  nam::Matrix empty(0, 3);
  blending.apply(empty, empty.topRows(0));
  EXPECT_EQ(empty.size(), 0);
}

} // namespace
