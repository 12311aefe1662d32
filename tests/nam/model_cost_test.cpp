#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/convnet.h"
#include "nam/get_dsp.h"
#include "nam/linear.h"
#include "nam/lstm.h"
#include "nam/model_cost.h"
#include "nam/wavenet/config.h"
#include "nam/wavenet/size_limits.h"
#include "support/counting_allocator.h"
#include "support/wavenet_fixtures.h"

// The whole-document budget is only as good as the estimates it adds up: each must cover what
// its model allocates when built and sized for the planned block, without overstating it so
// much that real models are refused.
namespace
{
using namespace hollowgrit::test;

struct CostCase
{
  std::string name;
  json document;
  std::function<nam::ModelCost()> estimate;
  // How many times what the model allocates the estimate may be.
  double overstatement = 2.0;
};

std::vector<CostCase> cost_cases()
{
  std::vector<CostCase> cases;
  cases.push_back({"LinearFFT",
                   document({{"receptive_field", 3000}, {"bias", false}, {"in_channels", 2}, {"out_channels", 2}},
                            random_weights(3000, 1), 48000.0, "0.5.4", "Linear"),
                   [] { return nam::check_linear_size(2, 2, 3000, false, 3000, nam::LinearImplementation::Auto); }});
  cases.push_back({"LinearDirect",
                   document({{"receptive_field", 200}, {"bias", true}}, random_weights(201, 2), 48000.0, "0.5.4",
                            "Linear"),
                   [] { return nam::check_linear_size(1, 1, 200, true, 201, nam::LinearImplementation::Auto); }});
  // 2 layers of 32: 4 H (1 + H) + 6 H = 4416, then 8 H^2 + 6 H = 8384, then H + 1 = 33.
  cases.push_back({"LSTM",
                   document({{"num_layers", 2}, {"input_size", 1}, {"hidden_size", 32}}, random_weights(12833, 3),
                            48000.0, "0.5.4", "LSTM"),
                   [] { return nam::lstm::check_lstm_size(1, 1, 2, 1, 32, 12833, 48000.0); }});
  // Many cells of one hidden unit each, kept padded to whole registers: 14 weights per cell
  // (4 H (1 + H) + 6 H), then H + 1 = 2.
  cases.push_back({"LSTMManyNarrowCells",
                   document({{"num_layers", 500}, {"input_size", 1}, {"hidden_size", 1}}, random_weights(7002, 7),
                            48000.0, "0.5.4", "LSTM"),
                   [] { return nam::lstm::check_lstm_size(1, 1, 500, 1, 1, 7002, 48000.0); }});
  const std::vector<int> dilations{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
  // 12 blocks of 8 channels with batch norm (two taps, then 4 C + 1 values; the first block on
  // 1 input), then the head.
  const std::size_t convnet_weights = (2 * 8 * 1 + 33) + 11 * (2 * 8 * 8 + 33) + (8 + 1);
  cases.push_back({"ConvNet",
                   document({{"channels", 8},
                             {"dilations", dilations},
                             {"batchnorm", true},
                             {"activation", "ReLU"},
                             {"groups", 1}},
                            random_weights(static_cast<long>(convnet_weights), 4), 48000.0, "0.5.4", "ConvNet"),
                   [dilations, convnet_weights] {
                     return nam::convnet::check_convnet_size(1, 1, 8, dilations, true, 1, convnet_weights);
                   }});
  const WaveNetLayout profile = embedded_profile_layout();
  cases.push_back({"WaveNet", document(profile, random_weights(count_weights(profile), 5)), [profile] {
                     const nam::wavenet::WaveNetConfig layout = nam::wavenet::parse_layout_json(config_json(profile));
                     return nam::wavenet::check_model_size(layout.in_channels, layout.layer_array_params,
                                                           layout.head_params);
                   },
                   // The estimate covers the general path; the planar fast path keeps far fewer rows.
                   6.0});
  // Without its conditioning model, the condition is the input: two channels.
  WaveNetLayout rich = rich_layout();
  rich.condition = nullptr;
  rich.in_channels = 2;
  rich.arrays[0].input_size = 2;
  cases.push_back({"WaveNetGeneral", document(rich, random_weights(count_weights(rich), 6)), [rich] {
                     const nam::wavenet::WaveNetConfig layout = nam::wavenet::parse_layout_json(config_json(rich));
                     return nam::wavenet::check_model_size(layout.in_channels, layout.layer_array_params,
                                                           layout.head_params);
                   }});
  return cases;
}

TEST(ModelCost, CoversWhatTheModelAllocatesAtThePlannedBlock)
{
  for (const CostCase& c : cost_cases())
  {
    SCOPED_TRACE(c.name);
    const double estimate = c.estimate().memory_bytes;
    AllocationCounter counter;
    auto model = nam::get_dsp(c.document, nam::DspLoadOptions{false});
    model->Reset(48000.0, static_cast<int>(nam::ModelCost::kPlannedBlockFrames));
    const auto allocated = static_cast<double>(counter.peak_growth());
    // Small allocations carry bookkeeping the estimate leaves out.
    EXPECT_LE(allocated, 1.25 * estimate + 65536.0) << "estimated " << estimate;
    EXPECT_GE(allocated * c.overstatement, estimate) << "estimated " << estimate;
  }
}

} // namespace
