#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dsp.h"
#include "slimmable_model.h"

namespace nam::container
{

// One variant of a container: it serves sizes strictly below max_value.
struct Submodel
{
  double max_value = 0.0;
  std::unique_ptr<DSP> model;
};

// Several complete models of increasing size, exactly one of which runs at a time; a size
// between 0 and 1 chooses it (the first variant whose max_value is above the size).
//
// Threads: process, prewarm and GetPrewarmSamples never lock; they read _active_index once.
// SetSlimmableSize and Reset take _mutex. A variant is reset before its index is published,
// and never while the audio thread may still be processing it (_processing_index marks the
// variant a process call is using, so a switch back to it waits for that call to return).
class ContainerModel : public DSP, public SlimmableModel
{
public:
  // submodels: at least one, strictly ascending max_value, the last at least 1.0, each with one
  // input and one output channel and (unless expected_sample_rate is -1) the container's rate
  // or an unknown one (-1).
  ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  int GetPrewarmSamples() override;
  void Reset(double sample_rate, int max_buffer_size) override;
  void SetPrewarmOnReset(bool prewarm_on_reset) override;
  void SetMaxBufferSize(int max_buffer_size) override;

  void SetSlimmableSize(double size) override;
  // The max_value of every variant but the last.
  std::vector<double> GetSlimmableSizeBreakpoints() const override;

private:
  std::size_t _get_index_for_slimmable_size(double size) const;

  // The block size nam::DSP::prewarm gives a model that was never sized.
  static constexpr int kPrewarmBlockWhenUnsized = 4096;
  static constexpr std::uint64_t kNotProcessing = ~std::uint64_t{0};

  std::vector<Submodel> _submodels;
  std::atomic<std::uint64_t> _active_index;
  std::mutex _mutex;
  std::atomic<std::uint64_t> _processing_index{kNotProcessing};
};

} // namespace nam::container
