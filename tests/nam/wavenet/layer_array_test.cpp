/*
 * Tests LayerArray directly, without the model loader. It checks the weight count and receptive
 * field of the embedded profile's first array, the argument checks in the LayerArrayParams
 * constructor, and how the two Process overloads treat an incoming head sum. params_of turns a
 * WaveNetLayout into parsed parameters at 48000 Hz and takes the first array. The fixture always
 * builds an array in the same order: construct it, load weights with set_weights_, then call
 * SetMaxBufferSize before any Process call.
 */
#include <functional>
#include <string>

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
  // at(0) throws if parsing yields no layer array, instead of reading past the end.
  return nam::wavenet::parse_config_json(config_json(layout), 48000.0).layer_array_params.at(0);
}

TEST(LayerArray, EmbeddedLayoutConsumes1870WeightsAndReaches6346Samples)
{
  const auto params = nam::wavenet::parse_config_json(embedded_profile_config(), 48000.0).layer_array_params.at(0);
  LayerArray array(params);
  EXPECT_EQ(array.get_num_weights(), 1870);
  EXPECT_EQ(array.get_receptive_field(), 6346);

  // set_weights_ advances the iterator by each weight it consumes, so ending exactly at end()
  // shows that it reads all 1870 weights and no more.
  const std::vector<float> weights = random_weights(1870, 3);
  nam::weights_it it = weights.begin();
  array.set_weights_(it);
  EXPECT_EQ(it, weights.end());
}

TEST(LayerArrayParams, RejectsPerLayerListsOfDifferentLengths)
{
  using nam::activations::ActivationConfig;
  using nam::wavenet::GatingMode;
  // Per-layer lists that agree for two layers; each case breaks exactly one of them.
  struct Lists
  {
    int head_kernel_size = 1;
    std::vector<int> kernel_sizes{2, 2};
    std::vector<int> dilations{1, 2};
    std::vector<ActivationConfig> activations = std::vector<ActivationConfig>(2);
    std::vector<GatingMode> gating = std::vector<GatingMode>(2, GatingMode::NONE);
    std::vector<ActivationConfig> secondaries = std::vector<ActivationConfig>(2);
  };
  struct Case
  {
    std::function<void(Lists&)> change;
    std::string message;
  };
  // Every length message compares another list against dilations. For example, popping one kernel
  // size gives "dilations size (2) must match kernel_sizes size (1)".
  const Case cases[] = {
    {[](Lists& l) { l.head_kernel_size = 0; }, "LayerArrayParams: head_kernel_size must be >= 1"},
    {[](Lists& l) { l.kernel_sizes.clear(); }, "LayerArrayParams: kernel_sizes must not be empty"},
    {[](Lists& l) { l.kernel_sizes.pop_back(); }, "LayerArrayParams: dilations size (2) must match kernel_sizes size (1)"},
    {[](Lists& l) { l.activations.push_back({}); },
     "LayerArrayParams: dilations size (2) must match activation_configs size (3)"},
    {[](Lists& l) { l.gating.pop_back(); }, "LayerArrayParams: dilations size (2) must match gating_modes size (1)"},
    {[](Lists& l) { l.secondaries.clear(); },
     "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (0)"},
  };
  for (const Case& c : cases)
  {
    Lists l;
    c.change(l);
    try
    {
      // Only head_kernel_size and the four lists differ between cases; every other argument is the
      // same each time.
      nam::wavenet::LayerArrayParams params(1, 1, 1, 1, l.head_kernel_size, 2, 2, l.kernel_sizes, l.dilations,
                                            l.activations, l.gating, true, 1, 1, {}, {}, l.secondaries, {});
      ADD_FAILURE() << c.message << ": accepted";
    }
    catch (const std::invalid_argument& e)
    {
      // The whole message must match, so a different check firing first fails the case.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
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
  // Kept after make() so that tests can read the head rechannel weights back from the vector.
  std::vector<float> weights_;

  // Each call draws weights from seed 17, so two arrays from make() hold identical weights.
  LayerArray make()
  {
    WaveNetLayout layout;
    layout.arrays = {layout_};
    LayerArray array(params_of(layout));
    weights_ = random_weights(array.get_num_weights(), 17);
    nam::weights_it it = weights_.begin();
    array.set_weights_(it);
    // Both tests process blocks of at most 16 samples.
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
  // end() - 6 points at four weights followed by two biases. Eigen's comma initialiser fills row
  // by row, so w(0,0) = tail[0], w(0,1) = tail[1], w(1,0) = tail[2] and w(1,1) = tail[3].
  nam::Matrix w(2, 2);
  w << tail[0], tail[1], tail[2], tail[3];
  // With a head kernel size of 1 the head output is W times the sum plus the bias, so a head sum
  // that starts from head_in adds exactly W * head_in.
  const nam::Matrix expected = from_zero.GetHeadOutputs().leftCols(16) + w * head_in;
  EXPECT_TRUE(continued.GetHeadOutputs().leftCols(16).isApprox(expected, 1e-5f));
  // The head sum feeds only the head, so the layer outputs of both arrays must agree.
  EXPECT_TRUE(continued.GetLayerOutputs().leftCols(16).isApprox(from_zero.GetLayerOutputs().leftCols(16)));
}

TEST_F(LayerArrayHeadSum, ThreeArgumentFormForgetsAnEarlierHeadSum)
{
  LayerArray a = make();
  LayerArray b = make();
  const nam::Matrix first = nam::Matrix::Random(1, 16);
  const nam::Matrix second = nam::Matrix::Random(1, 8);
  // a starts its first block from a constant head sum of 5, while b starts from zero. Both receive
  // the same input, so their layer histories match and only the head sum differs.
  a.Process(first, first, nam::Matrix::Constant(2, 16, 5.0f), 16);
  b.Process(first, first, 16);
  // The second block uses the three-argument form on both. Its outputs can agree only if that form
  // discards the earlier sum, because the head kernel size of 1 keeps no head history.
  a.Process(second, second, 8);
  b.Process(second, second, 8);
  EXPECT_TRUE(a.GetHeadOutputs().leftCols(8).isApprox(b.GetHeadOutputs().leftCols(8)));
}

} // namespace
