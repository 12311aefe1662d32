#include "FixedRateNamIsland.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "SampleConversion.h"

namespace tallowmere_sound
{

int FixedRateNamIsland::modelLatencySamples(const double sampleRate, const double modelSampleRate)
{
  return ConversionPlan::make(sampleRate, modelSampleRate).latency;
}

void FixedRateNamIsland::prepare(const double sampleRate, const int maxBlockSize, const double modelSampleRate)
{
  hostRate = effectiveRate(sampleRate);
  modelRate = effectiveRate(modelSampleRate);
  plan = ConversionPlan::make(hostRate, modelRate);
  kernel = chosenSimdKernel();
  maxBlock = std::max(1, maxBlockSize);
  ioBuffer.assign(static_cast<std::size_t>(maxBlock), 0.0f);
  if (!plan.active)
  {
    modelBlockF.clear();
    modelBlockD.clear();
    return;
  }
  // A block of n host samples completes at most ceil(n * den / num) + 1 model samples.
  const auto frames = static_cast<std::size_t>(getMaxModelFrames());
  modelBlockF.assign(frames, 0.0f);
  modelBlockD.assign(frames, 0.0);
  intoModel.prepare(plan.stepNum, plan.stepDen, 0, plan.intoModel, maxBlock, 0);
  // Host output j sits at host position j - latency, that is model position
  // (j - latency) * den / num; the model's output may run that far ahead of it.
  const std::int64_t latencyInModelSamples = (plan.latency * plan.stepDen + plan.stepNum - 1) / plan.stepNum;
  outOfModel.prepare(plan.stepDen, plan.stepNum, -plan.latency * plan.stepDen, plan.outOfModel,
                     static_cast<int>(frames), static_cast<int>(latencyInModelSamples) + 2);
}

int FixedRateNamIsland::getMaxModelFrames() const
{
  if (!plan.active)
    return maxBlock;
  return static_cast<int>((static_cast<std::int64_t>(maxBlock) * plan.stepDen + plan.stepNum - 1) / plan.stepNum) + 2;
}

void FixedRateNamIsland::process(nam::DSP& model, double* in, double* out, const int n)
{
  if (in == nullptr || out == nullptr || n <= 0)
    return;
  for (int offset = 0; offset < n; offset += maxBlock)
  {
    const int len = std::min(maxBlock, n - offset);
    if (!plan.active)
    {
      double* input = in + offset;
      double* output = out + offset;
      model.process(&input, &output, len);
      continue;
    }
    // A non-finite host sample would smear across a whole filter's length: it counts as silence.
    intoModel.pushDoubles(in + offset, len);
    processActive(model, len);
    toDoubles(ioBuffer.data(), out + offset, len, kernel);
  }
}

void FixedRateNamIsland::processActive(nam::DSP& model, const int n)
{
  const int k = std::min(intoModel.available(), static_cast<int>(modelBlockF.size()));
  if (k > 0)
  {
    intoModel.pull(modelBlockF.data(), k);
    runModel(model, k);
  }
  // The latency guarantees the model samples every output reads (see ConversionPlan); were
  // any missing, silence would stand in rather than the host's own input.
  const int ready = std::min(n, outOfModel.available());
  assert(ready == n);
  float* const io = ioBuffer.data();
  outOfModel.pull(io, ready);
  std::fill(io + ready, io + n, 0.0f);
}

void FixedRateNamIsland::runModel(nam::DSP& model, const int k)
{
  toDoubles(modelBlockF.data(), modelBlockD.data(), k, kernel);
  double* block = modelBlockD.data();
  model.process(&block, &block, k);
  // Counted for the pedal, which mutes a model that keeps doing this; silence meanwhile.
  nonFiniteModelSamples += outOfModel.pushDoubles(block, k);
}

int FixedRateNamIsland::takeNonFiniteModelSamples() noexcept
{
  return std::exchange(nonFiniteModelSamples, 0);
}

} // namespace tallowmere_sound
