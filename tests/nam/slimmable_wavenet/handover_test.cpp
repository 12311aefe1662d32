#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nam/get_dsp.h"
#include "nam/slimmable_wavenet/model.h"
#include "reference.h"
#include "support/counting_allocator.h"
#include "support/run_model.h"

namespace
{
using namespace hollowgrit::test;
using nam::slimmable_wavenet::SlimmableWavenet;

std::unique_ptr<SlimmableWavenet> load(const WaveNetLayout& layout, const std::vector<std::vector<int>>& allowed,
                                       const std::vector<float>& weights)
{
  std::unique_ptr<nam::DSP> model = nam::get_dsp(slimmable_document(layout, allowed, weights), nam::DspLoadOptions{false});
  if (dynamic_cast<SlimmableWavenet*>(model.get()) == nullptr)
    return nullptr;
  return std::unique_ptr<SlimmableWavenet>(static_cast<SlimmableWavenet*>(model.release()));
}

// Guards the guard: the counter must see frees, or the check below could never fail.
TEST(AllocationCounter, SeesFrees)
{
  auto boxed = std::make_unique<std::vector<int>>(100);
  AllocationCounter counter;
  boxed.reset();
  EXPECT_GE(counter.heap_frees(), 2u);
}

// Adopting a staged model is one pointer exchange and two swaps; the replaced model goes back to
// the staging side, so the audio thread neither allocates nor frees, even in the adopting block.
TEST(SlimmableHandOver, ProcessAllocatesAndFreesNothing)
{
  const WaveNetLayout full = gated_film_layout();
  auto slim = load(full, {{3, 6}}, random_weights(count_weights(full), 17));
  ASSERT_NE(slim, nullptr);
  constexpr int kBlock = 256;
  slim->Reset(48000.0, kBlock);
  std::vector<double> input(kBlock, 0.25);
  std::vector<double> output(2 * kBlock);
  double* in = input.data();
  double* out[] = {output.data(), output.data() + kBlock};
  const int block_lengths[] = {kBlock, 1, 17, 255, 128};

  for (const double size : {0.0, 1.0, 0.0})
  {
    slim->SetSlimmableSize(size);
    AllocationCounter counter;
    for (int round = 0; round < 10; ++round)
      for (const int n : block_lengths)
        slim->process(&in, out, n);
    EXPECT_EQ(counter.new_calls(), 0u) << "size " << size;
    EXPECT_EQ(counter.heap_allocations(), 0u) << "size " << size;
    EXPECT_EQ(counter.heap_frees(), 0u) << "size " << size;
  }
}

// One thread processes without pause while another changes the size again and again; afterwards
// the model runs the last requested widths. Meant to run under the sanitizers too.
TEST(SlimmableHandOver, SizeChangesWhileAnotherThreadProcesses)
{
  const WaveNetLayout full = two_array_layout();
  const std::vector<float> weights = random_weights(count_weights(full), 23);
  auto slim = load(full, {{1, 2, 4}, {2, 3}}, weights);
  ASSERT_NE(slim, nullptr);
  slim->Reset(48000.0, kMaxBlock);

  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::atomic<bool> finite{true};
  std::thread audio([&] {
    std::vector<double> input = random_signal(kMaxBlock, 1);
    std::vector<double> left(kMaxBlock), right(kMaxBlock);
    double* in = input.data();
    double* out[] = {left.data(), right.data()};
    while (!stop.load())
    {
      slim->process(&in, out, kMaxBlock);
      for (const double v : left)
        if (!std::isfinite(v))
          finite.store(false);
      blocks.fetch_add(1);
    }
  });

  const double sizes[] = {0.0, 0.4, 1.0, 0.6, 0.2, 0.9, 0.0, 0.0, 1.0};
  // Keep resizing until the other thread has run a few hundred blocks meanwhile.
  for (int i = 0; blocks.load() < 300; ++i)
  {
    slim->SetSlimmableSize(sizes[i % 9]);
    // Let some requests land between blocks and some within one.
    if (i % 3 == 0)
      std::this_thread::yield();
  }
  slim->SetSlimmableSize(0.5);
  const long target = blocks.load() + 5;
  while (blocks.load() < target)
    std::this_thread::yield();
  stop.store(true);
  audio.join();

  EXPECT_TRUE(finite.load());
  const std::vector<int> last{2, 3}; // size 0.5
  EXPECT_EQ(slim->GetSlimmableChannels(), last);
  slim->Reset(48000.0, kMaxBlock);
  auto reference = narrow_reference(full, last, weights);
  reference->Reset(48000.0, kMaxBlock);
  const Signal input = test_signal(1, 300, 9);
  EXPECT_EQ(run(*slim, input), run(*reference, input));
}

} // namespace
