/*
 * Checks slimmable WaveNet loading against the reference in reference.cpp. For each shared layout
 * and chosen size, a slimmable model is loaded from the same weights and set to that size. Its
 * reported widths and its output on a fixed signal must then equal those of a plain WaveNet built
 * from naive_slice's weights. A second test checks the reference's own weight count. A third takes
 * layouts that slimming cannot slice and requires narrowing to throw while the model keeps running
 * at full width.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "nam/slimmable_wavenet/model.h"
#include "reference.h"
#include "support/run_model.h"

namespace
{
using namespace hollowgrit::test;
using nam::slimmable_wavenet::SlimmableWavenet;

struct SizeAndWidths
{
  // Value passed to SetSlimmableSize; between 0 and 1 in the cases below.
  double size;
  // Per-array widths the model must report after that size is set.
  std::vector<int> widths;
};

struct EquivalenceCase
{
  const char* name;
  // A function rather than a layout, so each test builds its own copy.
  WaveNetLayout (*layout)();
  // One allowed-width list per array, in the form slimmable_config writes them.
  std::vector<std::vector<int>> allowed;
  std::vector<SizeAndWidths> sizes;
};

// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const EquivalenceCase& c, std::ostream* os)
{
  *os << c.name;
}

std::unique_ptr<nam::DSP> load_slimmable(const WaveNetLayout& layout, const std::vector<std::vector<int>>& allowed,
                                         const std::vector<float>& weights)
{
  return nam::get_dsp(slimmable_document(layout, allowed, weights), nam::DspLoadOptions{false});
}

class SlimmedEqualsSlicedWaveNet : public testing::TestWithParam<EquivalenceCase>
{
};

// At every size (the breakpoints included) the slimmed model must compute exactly what a plain
// WaveNet of the narrow layout computes with the weights the naive reference keeps.
TEST_P(SlimmedEqualsSlicedWaveNet, AtEverySize)
{
  const EquivalenceCase& c = GetParam();
  const WaveNetLayout full = c.layout();
  // One input is shared by every seed and size; its 400 frames span many of run's uneven blocks.
  const Signal input = test_signal(full.in_channels, 400, 5);
  for (const unsigned seed : {11u, 12u})
  {
    const std::vector<float> weights = random_weights(count_weights(full), seed);
    for (const SizeAndWidths& entry : c.sizes)
    {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", size " + std::to_string(entry.size));
      // A fresh model is loaded for each size, so no state from the previous size's run reaches
      // this one.
      auto slimmable = load_slimmable(full, c.allowed, weights);
      auto* slim = dynamic_cast<SlimmableWavenet*>(slimmable.get());
      ASSERT_NE(slim, nullptr);
      // Reset with the same rate and block limit as the reference, and no smaller than run's
      // largest block.
      slim->Reset(48000.0, kMaxBlock);
      slim->SetSlimmableSize(entry.size);
      // Checks the size-to-width mapping first. The outputs are still compared if it fails,
      // against a reference built from the expected widths.
      EXPECT_EQ(slim->GetSlimmableChannels(), entry.widths);

      auto reference = narrow_reference(full, entry.widths, weights);
      reference->Reset(48000.0, kMaxBlock);
      const Signal expected = run(*reference, input);
      const Signal actual = run(*slim, input);
      // Exact equality: the slimmed path must produce the same floats, not merely close ones.
      ASSERT_EQ(actual, expected);
    }
  }
}

// The tables expect an array with n allowed widths to step to its k-th width at size k/n. With [2,
// 4, 8], 1/3 already selects 4, 0.34 still does, and 1.0 stays on the widest. Arrays step
// independently, so at 0.5 the two-array case is [2, 3]: the first array sits between 1/3 and 2/3,
// and the second has reached 1/2.
INSTANTIATE_TEST_SUITE_P(
  Layouts, SlimmedEqualsSlicedWaveNet,
  testing::Values(
    // B' = max(1, 6 * 2 / 8) = 1 at width 2, 3 at width 4.
    EquivalenceCase{"Bottleneck",
                    bottleneck_layout,
                    {{2, 4, 8}},
                    {{0.0, {2}}, {1.0 / 3.0, {4}}, {0.34, {4}}, {2.0 / 3.0, {8}}, {1.0, {8}}}},
    EquivalenceCase{"GatedHead1x1AndEveryFiLM", gated_film_layout, {{3, 6}}, {{0.0, {3}}, {0.5, {6}}}},
    EquivalenceCase{"TwoArrays",
                    two_array_layout,
                    {{1, 2, 4}, {2, 3}},
                    {{0.0, {1, 2}}, {1.0 / 3.0, {2, 2}}, {0.5, {2, 3}}, {2.0 / 3.0, {4, 3}}, {1.0, {4, 3}}}},
    EquivalenceCase{"SecondArrayNotSlimmed", two_array_layout, {{1, 2, 4}, {}}, {{0.0, {1, 3}}, {0.5, {2, 3}}}},
    EquivalenceCase{"ConditioningModel", conditioned_layout, {{2, 4}}, {{0.0, {2}}, {0.5, {4}}}}),
  [](const testing::TestParamInfo<EquivalenceCase>& param_info) { return std::string(param_info.param.name); });

// The reference's own block list must agree with the fixture's independent weight count, or the
// comparison above would prove nothing.
TEST(NaiveSlice, KeepsExactlyTheNarrowLayoutsWeightCount)
{
  // Each layout is narrowed to half its channels rounded up: 8 becomes 4, 6 becomes 3, and both 4
  // and 3 become 2 in the two-array layout.
  for (const auto& make : {bottleneck_layout, gated_film_layout, two_array_layout, conditioned_layout})
  {
    const WaveNetLayout full = make();
    std::vector<int> widths;
    for (const auto& a : full.arrays)
      widths.push_back((a.channels + 1) / 2);
    const WaveNetLayout narrow = narrow_layout(full, widths);
    // Compares counts only; naive_slice itself throws if the full block list disagrees with the
    // full layout.
    EXPECT_EQ(static_cast<long>(naive_slice(full, narrow, random_weights(count_weights(full), 3)).size()),
              count_weights(narrow));
  }
}

struct UnsliceableCase
{
  const char* name;
  // Changes array 0 of grouped_base into a layout that slimming refuses to narrow.
  std::function<void(LayerArrayLayout&)> change;
  // The exact text the refusal must carry.
  const char* message;
};

void PrintTo(const UnsliceableCase& c, std::ostream* os)
{
  *os << c.name;
}

// Two input and condition channels so that every grouped block below divides evenly.
WaveNetLayout grouped_base()
{
  // Channels 8 and bottleneck 6 are both even, so groups of 2 also divide every channel width the
  // cases touch.
  WaveNetLayout layout;
  layout.in_channels = 2;
  LayerArrayLayout& a = layout.arrays[0];
  a.input_size = 2;
  a.condition_size = 2;
  a.channels = 8;
  a.bottleneck = 6;
  return layout;
}

class UnsliceableLayout : public testing::TestWithParam<UnsliceableCase>
{
};

// These layouts load and run at full width; only a narrower width is refused, and the refusal
// leaves the model running (and reporting) its full width.
TEST_P(UnsliceableLayout, FailsOnlyWhenNarrowed)
{
  WaveNetLayout full = grouped_base();
  GetParam().change(full.arrays[0]);
  const std::vector<float> weights = random_weights(count_weights(full), 21);
  // Allowed widths are 4 and 8, so size 0 asks for half width.
  auto slimmable = load_slimmable(full, {{4, 8}}, weights);
  auto* slim = dynamic_cast<SlimmableWavenet*>(slimmable.get());
  ASSERT_NE(slim, nullptr);
  slim->Reset(48000.0, kMaxBlock);
  // Full width is accepted; only a narrower width triggers the check.
  slim->SetSlimmableSize(1.0);
  try
  {
    slim->SetSlimmableSize(0.0);
    FAIL() << "narrowing was accepted";
  }
  catch (const std::runtime_error& e)
  {
    // The message is matched exactly, not as a substring.
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
  // A refused narrowing leaves the reported width at the full 8.
  EXPECT_EQ(slim->GetSlimmableChannels(), std::vector<int>{8});

  // The expected output comes from a plain WaveNet with the same layout and weights and no
  // slimmable config.
  auto plain = nam::get_dsp(document(full, weights), nam::DspLoadOptions{false});
  plain->Reset(48000.0, kMaxBlock);
  // Two input channels, matching grouped_base's in_channels.
  const Signal input = test_signal(2, 200, 8);
  EXPECT_EQ(run(*slim, input), run(*plain, input));
}

INSTANTIATE_TEST_SUITE_P(
  Layouts, UnsliceableLayout,
  testing::Values(
    UnsliceableCase{"HeadKernel3", [](LayerArrayLayout& a) { a.head_kernel_size = 3; },
                    "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
                    "implemented)"},
    UnsliceableCase{"GroupsInput", [](LayerArrayLayout& a) { a.groups_input = 2; },
                    "SlimmableWavenet: groups_input > 1 not supported"},
    UnsliceableCase{"GroupsInputMixin", [](LayerArrayLayout& a) { a.groups_input_mixin = 2; },
                    "SlimmableWavenet: groups_input_mixin > 1 not supported"},
    UnsliceableCase{"Layer1x1Groups", [](LayerArrayLayout& a) { a.layer1x1_groups = 2; },
                    "SlimmableWavenet: layer1x1 groups > 1 not supported"},
    UnsliceableCase{"Head1x1Groups",
                    [](LayerArrayLayout& a) {
                      // The head 1x1 is turned on so that its groups setting has a block to apply
                      // to; its 2 outputs divide evenly by 2 groups.
                      a.head1x1_active = true;
                      a.head1x1_out_channels = 2;
                      a.head1x1_groups = 2;
                    },
                    "SlimmableWavenet: head1x1 groups > 1 not supported"},
    // A grouped FiLM stores fewer values than its dense shape: slicing it densely would walk off
    // the end of the weight vector.
    UnsliceableCase{"FiLMGroups", [](LayerArrayLayout& a) { a.films[kConvPost] = FiLMLayout{true, true, 2}; },
                    "SlimmableWavenet: FiLM groups > 1 not supported"}),
  [](const testing::TestParamInfo<UnsliceableCase>& param_info) { return std::string(param_info.param.name); });

} // namespace
