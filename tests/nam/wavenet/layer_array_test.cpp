#include <gtest/gtest.h>

#include "nam/matrix.h"
#include "nam/wavenet/config.h"
#include "nam/wavenet/layer_array.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;
using nam::wavenet::detail::LayerArray;

nam::wavenet::LayerArrayParams params_of(const WaveNetLayout& layout)
{
  return nam::wavenet::parse_config_json(config_json(layout), 48000.0).layer_array_params.at(0);
}

TEST(LayerArray, EmbeddedLayoutConsumes1870WeightsAndReaches6346Samples)
{
  const auto params = nam::wavenet::parse_config_json(embedded_profile_config(), 48000.0).layer_array_params.at(0);
  LayerArray array(params);
  EXPECT_EQ(array.get_num_weights(), 1870);
  EXPECT_EQ(array.get_receptive_field(), 6346);

  const std::vector<float> weights = random_weights(1870, 3);
  nam::weights_it it = weights.begin();
  array.set_weights_(it);
  EXPECT_EQ(it, weights.end());
}

class LayerArrayHeadSum : public testing::Test
{
protected:
  // Head rechannel of kernel size 1, so the head outputs are linear in the head sum.
  LayerArrayLayout layout_ = [] {
    LayerArrayLayout a;
    a.channels = 3;
    a.bottleneck = 2;
    a.head_size = 2;
    a.head_kernel_size = 1;
    a.head_bias = true;
    return a;
  }();
  std::vector<float> weights_;

  LayerArray make()
  {
    WaveNetLayout layout;
    layout.arrays = {layout_};
    LayerArray array(params_of(layout));
    weights_ = random_weights(array.get_num_weights(), 17);
    nam::weights_it it = weights_.begin();
    array.set_weights_(it);
    array.SetMaxBufferSize(16);
    return array;
  }
};

// The four-argument form continues the given head sum; the three-argument form starts from zero.
TEST_F(LayerArrayHeadSum, FourArgumentFormAddsToTheGivenHeadInputs)
{
  LayerArray from_zero = make();
  LayerArray continued = make();
  const nam::Matrix input = nam::Matrix::Random(1, 16);
  const nam::Matrix head_in = nam::Matrix::Random(2, 16); // Hin = bottleneck = 2

  from_zero.Process(input, input, 16);
  continued.Process(input, input, head_in, 16);

  // Head rechannel weights are the last 2x2 matrix before its 2 bias values.
  const auto tail = weights_.end() - 6;
  nam::Matrix w(2, 2);
  w << tail[0], tail[1], tail[2], tail[3];
  const nam::Matrix expected = from_zero.GetHeadOutputs().leftCols(16) + w * head_in;
  EXPECT_TRUE(continued.GetHeadOutputs().leftCols(16).isApprox(expected, 1e-5f));
  EXPECT_TRUE(continued.GetLayerOutputs().leftCols(16).isApprox(from_zero.GetLayerOutputs().leftCols(16)));
}

TEST_F(LayerArrayHeadSum, ThreeArgumentFormForgetsAnEarlierHeadSum)
{
  LayerArray a = make();
  LayerArray b = make();
  const nam::Matrix first = nam::Matrix::Random(1, 16);
  const nam::Matrix second = nam::Matrix::Random(1, 8);
  a.Process(first, first, nam::Matrix::Constant(2, 16, 5.0f), 16);
  b.Process(first, first, 16);
  a.Process(second, second, 8);
  b.Process(second, second, 8);
  EXPECT_TRUE(a.GetHeadOutputs().leftCols(8).isApprox(b.GetHeadOutputs().leftCols(8)));
}

} // namespace
