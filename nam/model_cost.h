#pragma once

namespace nam
{

// What one model will ask of the machine, estimated from its layout before it is built, so a
// loader can refuse a document before committing memory or time to it.
struct ModelCost
{
  // Per-block buffers are sized for blocks of this many frames: what nam::DSP::prewarm gives a
  // model that was never sized, and more than hosts usually ask for.
  static constexpr double kPlannedBlockFrames = 4096.0;
  // Work of running one layer, block or cell for one sample besides its multiply-adds: what
  // dominates a model of many tiny layers.
  static constexpr double kWorkPerStep = 100.0;

  // Bytes of weights, histories, state and per-block buffers.
  double memory_bytes = 0.0;
  // Multiply-adds (or steps of about that cost) per processed sample.
  double work_per_sample = 0.0;
  // Samples one pre-warm runs.
  double prewarm_samples = 0.0;
  // Work of pre-warming, over everything the model may pre-warm.
  double prewarm_work = 0.0;

  // A model that pre-warms by processing prewarm_samples samples itself.
  static ModelCost single(const double memory_bytes, const double work_per_sample, const double prewarm_samples)
  {
    return ModelCost{memory_bytes, work_per_sample, prewarm_samples, prewarm_samples * work_per_sample};
  }
};

} // namespace nam
