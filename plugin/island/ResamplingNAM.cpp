#include "ResamplingNAM.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kInitialHostBlock = 2048;
} // namespace

ResamplingNAM::ResamplingNAM(std::unique_ptr<nam::DSP> inner, const double hostSampleRate)
: nam::DSP(1, 1, hostSampleRate)
, model(std::move(inner))
{
  if (model)
  {
    if (model->HasLoudness())
      SetLoudness(model->GetLoudness());
    if (model->HasInputLevel())
      SetInputLevel(model->GetInputLevel());
    if (model->HasOutputLevel())
      SetOutputLevel(model->GetOutputLevel());
    modelRate = tallowmere_sound::FixedRateNamIsland::effectiveRate(model->GetExpectedSampleRate());
  }
  prepareIsland(hostSampleRate, kInitialHostBlock);
}

void ResamplingNAM::prepareIsland(const double sampleRate, const int maxBlockSize)
{
  const double rate = tallowmere_sound::FixedRateNamIsland::effectiveRate(sampleRate);
  const int block = std::max(1, maxBlockSize);
  _expected_sample_rate = rate;
  island.prepare(rate, block, modelRate);
  if (!model)
    return;
  // A host block can complete a frame or two more than the nominal block x model rate /
  // host rate; the model is sized for the most it can ever be handed.
  const int nominal = std::max(1, static_cast<int>(std::ceil(block * modelRate / rate)));
  model->SetPrewarmOnReset(false);
  model->Reset(modelRate, std::max(nominal, island.getMaxModelFrames()));
}

void ResamplingNAM::Reset(const double sample_rate, const int max_buffer_size)
{
  prepareIsland(sample_rate, max_buffer_size);
}

void ResamplingNAM::prewarm()
{
  if (model)
    model->prewarm();
}

void ResamplingNAM::process(double** input, double** output, const int num_frames)
{
  if (input != nullptr && output != nullptr)
    process(input[0], output[0], num_frames);
}

void ResamplingNAM::process(double* in, double* out, const int n)
{
  if (model && n > 0)
    island.process(*model, in, out, n);
}

void ResamplingNAM::containOutput(double* samples, const int n) noexcept
{
  int nonFinite = island.takeNonFiniteModelSamples();
  for (int i = 0; i < n; ++i)
  {
    const double x = samples[i];
    if (!std::isfinite(x))
    {
      samples[i] = 0.0;
      ++nonFinite;
    }
    else
      samples[i] = std::clamp(x, -largestSample, largestSample);
  }
  // A clean block ends the run: an occasional overflow on a peak is only silenced.
  nonFiniteRun = nonFinite == 0 ? 0 : nonFiniteRun + nonFinite;
  if (nonFiniteRun >= muteAfterNonFiniteSamples)
    muted.store(true, std::memory_order_relaxed);
}
