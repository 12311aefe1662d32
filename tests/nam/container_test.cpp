/*
 * Tests ContainerModel, which owns Submodels sorted by ascending max_value and runs the one picked
 * by the slimmable size. Variant is a fake DSP that writes its own id as output and logs resets
 * and prewarms into a shared Calls. The Container fixture builds containers from max_value lists
 * and reads one output sample. The tests cover selection and breakpoints, lazy resets of only the
 * active variant, prewarm flag spread, and construction checks. They also cover loading
 * "SlimmableContainer" documents through get_dsp, document errors, allocation-free processing, and
 * switching sizes while another thread processes.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nam/config_parser_registry.h"
#include "nam/container.h"
#include "nam/container_config.h"
#include "nam/get_dsp.h"
#include "nam/slimmable_model.h"
#include "support/counting_allocator.h"
#include "support/run_model.h"
#include "support/wavenet_fixtures.h"

namespace
{
using namespace hollowgrit::test;
using nam::container::ContainerModel;
using nam::container::Submodel;

// What the container did to one variant.
struct Calls
{
  // Number of Reset calls this variant received.
  int resets = 0;
  // Arguments of the most recent Reset, left at zero when there was none.
  double reset_rate = 0.0;
  int reset_size = 0;
  // Number of prewarm calls. The override counts them and does no work.
  int prewarms = 0;
};

// A variant that outputs its own number, so the output tells which one ran.
class Variant : public nam::DSP
{
public:
  // A rate of -1.0 stands for an unknown rate, which construction accepts against any container
  // rate. outputs lets the construction test build a variant with more than one output channel.
  Variant(const double id, std::shared_ptr<Calls> calls, const double rate = -1.0, const int outputs = 1)
  : nam::DSP(1, outputs, rate)
  , _id(id)
  , _calls(std::move(calls))
  {
  }
  // Ignores the input and fills only channel 0 with the id, so one read sample identifies the
  // variant.
  void process(double**, double** output, const int num_frames) override
  {
    for (int t = 0; t < num_frames; ++t)
      output[0][t] = _id;
  }
  // Logs the call, then forwards to the base so base state such as GetMaxBufferSize reflects the
  // reset, as for a real model.
  void Reset(const double sample_rate, const int max_buffer_size) override
  {
    ++_calls->resets;
    _calls->reset_rate = sample_rate;
    _calls->reset_size = max_buffer_size;
    nam::DSP::Reset(sample_rate, max_buffer_size);
  }
  void prewarm() override { ++_calls->prewarms; }

private:
  double _id;
  std::shared_ptr<Calls> _calls;
};

// Variants 0, 1, 2 with the given max_values, their call logs kept by the fixture.
class Container : public testing::Test
{
protected:
  // Shared with the variants, so the logs stay readable however the container handles its
  // variants.
  std::vector<std::shared_ptr<Calls>> calls;
  // Non-owning pointers; the container owns the variants, so these are valid only while it lives.
  std::vector<nam::DSP*> variants;

  // Variant i gets id i and its log at calls[i]. The vectors only grow, so that match holds only
  // for the first make in a test.
  std::unique_ptr<ContainerModel> make(const std::vector<double>& max_values, const double rate = 48000.0)
  {
    std::vector<Submodel> submodels;
    for (std::size_t i = 0; i < max_values.size(); ++i)
    {
      calls.push_back(std::make_shared<Calls>());
      auto variant = std::make_unique<Variant>(static_cast<double>(i), calls.back());
      variants.push_back(variant.get());
      submodels.push_back(Submodel{max_values[i], std::move(variant)});
    }
    return std::make_unique<ContainerModel>(std::move(submodels), rate);
  }

  // Processes one frame of zero input. out starts at -1, so a variant that wrote nothing would
  // show up as -1.
  static double running(nam::DSP& model)
  {
    double in = 0.0;
    double out = -1.0;
    double* input = &in;
    double* output = &out;
    model.process(&input, &output, 1);
    return out;
  }
};

TEST_F(Container, SizeSelectsTheFirstVariantAboveIt)
{
  auto container = make({0.5, 0.75, 1.0});
  // The breakpoints drop the last max_value: {0.5, 0.75, 1.0} gives {0.5, 0.75}.
  EXPECT_EQ(running(*container), 2.0); // the largest until a size is set
  EXPECT_EQ(container->GetSlimmableSizeBreakpoints(), (std::vector<double>{0.5, 0.75}));
  // The chosen variant is the first whose max_value is strictly above the size. So 0.5 picks
  // variant 1, not 0. Sizes at or past the last value keep the last variant, negatives pick
  // variant 0 and NaN picks the largest.
  const struct
  {
    double size;
    double variant;
  } cases[] = {{0.0, 0},  {0.49, 0}, {0.5, 1}, {0.74, 1},  {0.75, 2},
               {0.99, 2}, {1.0, 2},  {7.0, 2}, {-1.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 2}};
  for (const auto& c : cases)
  {
    container->SetSlimmableSize(c.size);
    EXPECT_EQ(running(*container), c.variant) << "size " << c.size;
  }
}

TEST_F(Container, ResetsOnlyTheVariantThatRunsOrIsAboutToRun)
{
  auto container = make({0.5, 0.75, 1.0});
  // Size 0.0 activates variant 0, which is reset once on activation.
  container->SetSlimmableSize(0.0);
  // Never reset: the container's expected rate and no block size yet.
  EXPECT_EQ(calls[0]->resets, 1);
  EXPECT_EQ(calls[0]->reset_rate, 48000.0);
  EXPECT_EQ(calls[0]->reset_size, 0);

  // Reset reaches only the active variant, and the container records the new block size.
  container->Reset(44100.0, 128);
  EXPECT_EQ(calls[0]->resets, 2);
  EXPECT_EQ(calls[0]->reset_size, 128);
  EXPECT_EQ(container->GetMaxBufferSize(), 128);
  EXPECT_EQ(calls[1]->resets + calls[2]->resets, 0);

  // Staying on the same variant does not reset it again.
  container->SetSlimmableSize(0.3); // still variant 0
  EXPECT_EQ(calls[0]->resets, 2);
  // 0.8 skips past variant 1 to variant 2. Its activation reset carries the container's latest
  // rate and block size, 44100 and 128, not the construction rate.
  container->SetSlimmableSize(0.8);
  EXPECT_EQ(calls[2]->resets, 1);
  EXPECT_EQ(calls[2]->reset_rate, 44100.0);
  EXPECT_EQ(calls[2]->reset_size, 128);
  EXPECT_EQ(calls[1]->resets, 0);
  EXPECT_EQ(calls[0]->resets, 2);
}

TEST_F(Container, PrewarmFlagReachesEveryVariantAndPrewarmOnlyTheActiveOne)
{
  auto container = make({0.5, 1.0});
  // The flag reaches every variant at once, including those not yet active.
  container->SetPrewarmOnReset(false);
  for (nam::DSP* variant : variants)
    EXPECT_FALSE(variant->GetPrewarmOnReset());
  // With the flag off, Reset alone does not prewarm.
  container->Reset(48000.0, 64);
  EXPECT_EQ(calls[1]->prewarms, 0);
  // ResetAndPrewarm prewarms only the active variant, here the largest, and leaves the flag off
  // afterwards.
  container->ResetAndPrewarm(48000.0, 64);
  EXPECT_EQ(calls[1]->prewarms, 1);
  EXPECT_EQ(calls[0]->prewarms, 0);
  EXPECT_FALSE(container->GetPrewarmOnReset());
  EXPECT_FALSE(variants[0]->GetPrewarmOnReset());
  // A direct prewarm also goes to the active variant only.
  container->prewarm();
  EXPECT_EQ(calls[1]->prewarms, 2);
}

// Pre-warming before anything sized the container gives it the default block size of 4096,
// which every variant activated later is reset with.
TEST_F(Container, PrewarmBeforeAnySizingSizesLaterVariantsToo)
{
  auto container = make({0.5, 1.0});
  container->prewarm();
  EXPECT_EQ(calls[1]->prewarms, 1);
  EXPECT_EQ(container->GetMaxBufferSize(), 4096);
  EXPECT_EQ(variants[1]->GetMaxBufferSize(), 4096);
  // The later activation of variant 0 reuses the 4096 block size the prewarm set.
  container->SetSlimmableSize(0.0);
  EXPECT_EQ(calls[0]->resets, 1);
  EXPECT_EQ(calls[0]->reset_size, 4096);
}

// One row of the parameterised construction test. An empty message means the container must be
// accepted.
struct ConstructionCase
{
  const char* name;
  std::vector<double> max_values;
  // -1 in rates marks a variant with an unknown rate.
  std::vector<double> rates; // one per variant
  double container_rate;
  int outputs; // of the last variant
  const char* message; // empty: accepted
};

// Equal max_values are rejected, so the order must be strictly ascending. A -1 rate on either side
// skips the rate check. Rates print without trailing zeros, for example "44100.5". A single
// variant above 1.0 is valid.
const ConstructionCase kConstructionCases[] = {
  {"Empty", {}, {}, 48000.0, 1, "ContainerModel: no submodels provided"},
  {"EqualMaxValues", {0.5, 0.5, 1.0}, {-1, -1, -1}, 48000.0, 1,
   "ContainerModel: submodels must be sorted by ascending max_value"},
  {"Descending", {0.75, 0.5, 1.0}, {-1, -1, -1}, 48000.0, 1,
   "ContainerModel: submodels must be sorted by ascending max_value"},
  {"LastBelowOne", {0.2, 0.9}, {-1, -1}, 48000.0, 1, "ContainerModel: last submodel max_value must be >= 1.0"},
  {"RateMismatch", {0.5, 1.0}, {48000.0, 44100.0}, 48000.0, 1,
   "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
  {"FractionalRate", {1.0}, {44100.5}, 96000.0, 1,
   "ContainerModel: submodel sample rate mismatch (expected 96000, got 44100.5)"},
  {"UnknownSubmodelRate", {0.5, 1.0}, {-1.0, 48000.0}, 48000.0, 1, ""},
  {"UnknownContainerRate", {0.5, 1.0}, {44100.0, 96000.0}, -1.0, 1, ""},
  {"SingleVariantAboveOne", {3.0}, {-1.0}, 48000.0, 1, ""},
  // The container hands its variants a single output pointer.
  {"TwoOutputs", {1.0}, {-1.0}, 48000.0, 2,
   "ContainerModel: every submodel must have 1 input and 1 output channel"},
};

class ContainerConstruction : public testing::TestWithParam<ConstructionCase>
{
};

TEST_P(ContainerConstruction, ChecksItsVariants)
{
  const ConstructionCase& c = GetParam();
  std::vector<Submodel> submodels;
  for (std::size_t i = 0; i < c.max_values.size(); ++i)
  {
    // Only the last variant gets the tested output count; the rest keep one output.
    const int outputs = i + 1 == c.max_values.size() ? c.outputs : 1;
    submodels.push_back(
      Submodel{c.max_values[i], std::make_unique<Variant>(0.0, std::make_shared<Calls>(), c.rates[i], outputs)});
  }
  if (std::string(c.message).empty())
  {
    // Builds a temporary and destroys it at once; only construction is under test.
    EXPECT_NO_THROW(ContainerModel(std::move(submodels), c.container_rate));
    return;
  }
  try
  {
    ContainerModel model(std::move(submodels), c.container_rate);
    FAIL() << "accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), c.message);
  }
}

// Each instance is named after its case, so those names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, ContainerConstruction, testing::ValuesIn(kConstructionCases),
                         [](const testing::TestParamInfo<ConstructionCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Small WaveNets of different widths as sub-model documents.
json wavenet_document(const int channels, const unsigned seed, const double rate = 48000.0)
{
  WaveNetLayout layout;
  layout.arrays[0].channels = channels;
  layout.arrays[0].bottleneck = channels;
  layout.sample_rate = rate;
  return document(layout, random_weights(count_weights(layout), seed));
}

// The container's own weights are an empty array, and its sample_rate of 48000 is the rate each
// submodel's rate is checked against.
json container_document(const json& submodels)
{
  return json{{"version", "0.5.4"},
              {"architecture", "SlimmableContainer"},
              {"config", {{"submodels", submodels}}},
              {"weights", json::array()},
              {"sample_rate", 48000}};
}

json entry(const double max_value, const json& model)
{
  return json{{"max_value", max_value}, {"model", model}};
}

TEST(ContainerDocument, RunsTheChosenSubmodel)
{
  const json small = wavenet_document(2, 1);
  const json large = wavenet_document(4, 2);
  // DspLoadOptions{false} loads the container and all its submodels with prewarm on reset turned
  // off.
  auto container = nam::get_dsp(container_document({entry(0.5, small), entry(1.0, large)}), nam::DspLoadOptions{false});
  auto* slimmable = dynamic_cast<nam::SlimmableModel*>(container.get());
  ASSERT_NE(slimmable, nullptr);
  EXPECT_EQ(slimmable->GetSlimmableSizeBreakpoints(), std::vector<double>{0.5});
  container->Reset(48000.0, 64);

  const Signal input{random_signal(300, 4)};
  // Going from large to small and back to large checks that a variant activated again starts from
  // silence, like the freshly loaded model it is compared with.
  for (const auto& [size, doc] : {std::pair{1.0, large}, std::pair{0.0, small}, std::pair{0.7, large}})
  {
    slimmable->SetSlimmableSize(size);
    // A new standalone model for each size, so its state matches a variant just activated.
    auto alone = nam::get_dsp(doc, nam::DspLoadOptions{false});
    alone->Reset(48000.0, 64);
    // Activation resets the variant, so it starts from silence like a fresh model.
    EXPECT_EQ(run_in_blocks(*container, input, {64, 13}), run_in_blocks(*alone, input, {64, 13})) << size;
  }
}

TEST(ContainerDocument, LoadOptionsReachEverySubmodelAndContainersNest)
{
  // A container document used as one submodel's model, nesting one container inside another.
  const json inner = container_document({entry(0.5, wavenet_document(2, 1)), entry(1.0, wavenet_document(3, 2))});
  auto outer = nam::get_dsp(container_document({entry(0.25, wavenet_document(2, 3)), entry(1.0, inner)}),
                            nam::DspLoadOptions{false});
  // The load option reaches the outer container.
  EXPECT_FALSE(outer->GetPrewarmOnReset());
  auto* slimmable = dynamic_cast<nam::SlimmableModel*>(outer.get());
  ASSERT_NE(slimmable, nullptr);
  // Only the outer breakpoints are reported; the inner container's 0.5 does not appear.
  EXPECT_EQ(slimmable->GetSlimmableSizeBreakpoints(), std::vector<double>{0.25});
  // The load option leaves the global default untouched.
  EXPECT_TRUE(nam::GetPrewarmOnResetDefault());
}

// The library registers the container's parser itself, through its namespace-scope helper.
TEST(ContainerDocument, ParserIsRegisteredByTheLibrary)
{
  // Binding a reference ODR-uses the helper, so the object file that defines it, and with it the
  // registration, is linked into the test binary.
  [[maybe_unused]] const nam::ConfigParserHelper& helper = nam::container::_register_SlimmableContainer;
  auto& registry = nam::ConfigParserRegistry::instance();
  EXPECT_TRUE(registry.hasParser("SlimmableContainer"));
  // Registering a parser under a name that is already taken throws.
  EXPECT_THROW(registry.registerParser("SlimmableContainer", nam::container::create_config), std::runtime_error);
}

// Each case replaces the whole config object. A config that is not an object, or whose submodels
// are missing, null, not an array or empty, gives the same message. ContainerModel's own checks
// and a nested model's version error pass through unchanged.
TEST(ContainerDocument, Errors)
{
  const json good = wavenet_document(2, 1);
  json wrong_version = good;
  wrong_version["version"] = "0.8.0";
  const struct
  {
    const char* name;
    json config;
    const char* message;
  } runtime_errors[] = {
    {"NoSubmodels", json::object(), "SlimmableContainer: 'submodels' must be a non-empty array"},
    {"NullSubmodels", {{"submodels", nullptr}}, "SlimmableContainer: 'submodels' must be a non-empty array"},
    {"NotAnArray", {{"submodels", {{"max_value", 1.0}}}}, "SlimmableContainer: 'submodels' must be a non-empty array"},
    {"EmptyArray", {{"submodels", json::array()}}, "SlimmableContainer: 'submodels' must be a non-empty array"},
    {"ConfigNotAnObject", json::array(), "SlimmableContainer: 'submodels' must be a non-empty array"},
    {"Unsorted", {{"submodels", {entry(1.0, good), entry(0.5, good)}}},
     "ContainerModel: submodels must be sorted by ascending max_value"},
    {"SubmodelRate", {{"submodels", json::array({entry(1.0, wavenet_document(2, 1, 44100.0))})}},
     "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
    {"SubmodelVersion", {{"submodels", {entry(0.5, good), entry(1.0, wrong_version)}}},
     "Model config is an unsupported version 0.8.0."},
  };
  for (const auto& c : runtime_errors)
  {
    json doc = container_document(json::array());
    doc["config"] = c.config;
    try
    {
      nam::get_dsp(doc);
      ADD_FAILURE() << c.name << " accepted";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // A missing "model" or "max_value", or a string max_value, raises the JSON library's exceptions
  // rather than a runtime_error.
  EXPECT_THROW(nam::get_dsp(container_document(json::array({json{{"model", good}}}))), json::out_of_range);
  EXPECT_THROW(nam::get_dsp(container_document(json::array({json{{"max_value", 1.0}}}))), json::out_of_range);
  EXPECT_THROW(nam::get_dsp(container_document(json::array({json{{"max_value", "1"}, {"model", good}}}))), json::type_error);
}

// Three WaveNet variants of widths 2, 3 and 4 with breakpoints 0.3 and 0.6.
std::unique_ptr<nam::DSP> wavenet_container()
{
  return nam::get_dsp(container_document({entry(0.3, wavenet_document(2, 1)), entry(0.6, wavenet_document(3, 2)),
                                          entry(1.0, wavenet_document(4, 3))}),
                      nam::DspLoadOptions{false});
}

TEST(ContainerProcess, AllocatesAndFreesNothingAcrossSwitches)
{
  auto container = wavenet_container();
  auto* slimmable = dynamic_cast<nam::SlimmableModel*>(container.get());
  ASSERT_NE(slimmable, nullptr);
  constexpr int kBlock = 128;
  // Reset before counting, so every buffer is sized for blocks of up to 128 frames.
  container->Reset(48000.0, kBlock);
  std::vector<double> input(kBlock, 0.25), output(kBlock);
  double* in = input.data();
  double* out = output.data();
  for (const double size : {1.0, 0.0, 0.5, 0.9})
  {
    slimmable->SetSlimmableSize(size);
    // The counter starts after SetSlimmableSize, so only process calls are measured, not the
    // activation reset. The block sizes 1 and 77 stay within the 128 the container was reset with.
    AllocationCounter counter;
    for (const int n : {kBlock, 1, 77, kBlock})
      container->process(&in, &out, n);
    EXPECT_EQ(counter.heap_allocations(), 0u) << size;
    EXPECT_EQ(counter.heap_frees(), 0u) << size;
  }
}

// Switching away from a variant and back while the audio thread may still be inside it must not
// reset it under that thread. Meant to run under the sanitizers too.
TEST(ContainerProcess, SwitchesWhileAnotherThreadProcesses)
{
  auto container = wavenet_container();
  auto* slimmable = dynamic_cast<nam::SlimmableModel*>(container.get());
  ASSERT_NE(slimmable, nullptr);
  container->Reset(48000.0, 64);
  std::atomic<bool> stop{false};
  std::atomic<bool> finite{true};
  std::atomic<long> blocks{0};
  // The audio thread runs 64-frame blocks until stopped and records any non-finite output value.
  std::thread audio([&] {
    std::vector<double> input = random_signal(64, 2), output(64);
    double* in = input.data();
    double* out = output.data();
    while (!stop.load())
    {
      container->process(&in, &out, 64);
      for (const double v : output)
        if (!std::isfinite(v))
          finite.store(false);
      blocks.fetch_add(1);
    }
  });
  const double sizes[] = {0.0, 0.5, 0.0, 0.9, 0.4, 0.1};
  // Keeps switching between variants, back and forth, until the audio thread has processed 300
  // blocks.
  for (int i = 0; blocks.load() < 300; ++i)
    slimmable->SetSlimmableSize(sizes[i % 6]);
  // Waits for three more blocks after the last switch, so the final variant also runs with no
  // switching going on.
  const long target = blocks.load() + 3;
  while (blocks.load() < target)
    std::this_thread::yield();
  stop.store(true);
  audio.join();
  EXPECT_TRUE(finite.load());
}

// A variant that stays inside process for a while and notices a Reset arriving meanwhile.
class SlowVariant : public nam::DSP
{
public:
  // The shared counter is incremented by whichever variant sees an overlapping Reset.
  explicit SlowVariant(std::atomic<int>& overlaps)
  : nam::DSP(1, 1, -1.0)
  , _overlaps(overlaps)
  {
  }
  // Busy-waits about 200 microseconds with _busy set, giving a Reset from another thread a wide
  // window to land mid-block.
  void process(double**, double** output, const int) override
  {
    _busy.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until)
    {
    }
    output[0][0] = 1.0;
    _busy.store(false);
  }
  // Does not call the base Reset; it only checks whether a block is in progress.
  void Reset(const double, const int) override
  {
    if (_busy.load())
      _overlaps.fetch_add(1);
  }

private:
  std::atomic<bool> _busy{false};
  std::atomic<int>& _overlaps;
};

// The audio thread reads the index, then a switch away and one straight back follow within its
// block: the variant it is still running must not be reset until that block returns.
TEST(ContainerProcess, NeverResetsAVariantWhileItProcesses)
{
  std::atomic<int> overlaps{0};
  std::vector<Submodel> submodels;
  submodels.push_back(Submodel{0.5, std::make_unique<SlowVariant>(overlaps)});
  submodels.push_back(Submodel{1.0, std::make_unique<SlowVariant>(overlaps)});
  // A container rate of -1 accepts the SlowVariants' unknown rate.
  ContainerModel container(std::move(submodels), -1.0);
  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread audio([&] {
    double in = 0.0, out = 0.0;
    double* input = &in;
    double* output = &out;
    while (!stop.load())
    {
      container.process(&input, &output, 1);
      blocks.fetch_add(1);
    }
  });
  // Flips between the two variants as fast as possible, so a switch away and straight back often
  // falls inside one block.
  while (blocks.load() < 300)
  {
    container.SetSlimmableSize(0.0);
    container.SetSlimmableSize(1.0);
  }
  stop.store(true);
  audio.join();
  EXPECT_EQ(overlaps.load(), 0);
}

} // namespace
