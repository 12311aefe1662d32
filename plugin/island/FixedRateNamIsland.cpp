#include "FixedRateNamIsland.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tallowmere_sound
{
namespace
{
constexpr float kButterworthQ[2] = {0.5411961f, 1.3065629f};
constexpr double kBandEdge = 21500.0; // the anti-alias corner at the default 48 kHz model rate
constexpr std::size_t kCompactAfter = 4096;
constexpr int kPrimedSamples = 16;
constexpr int kHeldBack = 4;

// A fourth-order low-pass as two biquads; a non-finite result becomes silence.
float filterPair(juce::dsp::IIR::Filter<float> (&pair)[2], const float x)
{
  const float y = pair[1].processSample(pair[0].processSample(x));
  return std::isfinite(y) ? y : 0.0f;
}

// Steps a juce::LagrangeInterpolator's position the way its process() does, for at most
// `frames` outputs from `available` input samples. Returns the outputs it can make.
int stepInterpolator(double& position, const double ratio, const int available, const int frames)
{
  int pushed = 0;
  for (int made = 0; made < frames; ++made)
  {
    double next = position;
    int needed = pushed;
    while (next >= 1.0)
    {
      if (needed == available)
        return made;
      ++needed;
      next -= 1.0;
    }
    position = next + ratio;
    pushed = needed;
  }
  return frames;
}

// Drops the consumed front of a queue once it is both large and most of the queue,
// so appends stay within the capacity reserved in prepare().
void compact(std::vector<float>& fifo, std::size_t& read)
{
  if (read > kCompactAfter && 2 * read > fifo.size())
  {
    fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(read));
    read = 0;
  }
}
} // namespace

int FixedRateNamIsland::modelLatencySamples(const double sampleRate, const double modelSampleRate)
{
  const double rate = effectiveRate(sampleRate);
  const double model = effectiveRate(modelSampleRate);
  if (std::abs(rate - model) <= 0.5)
    return 0;
  const double r = rate / model;
  if (rate < model)
    return static_cast<int>(std::lround(16.0 * r)) + 4;
  return static_cast<int>(std::lround(16.0 * r) + static_cast<long>(std::ceil(4.0 * r))) + 2;
}

void FixedRateNamIsland::prepare(const double sampleRate, const int maxBlockSize, const double modelSampleRate)
{
  hostRate = effectiveRate(sampleRate);
  modelRate = effectiveRate(modelSampleRate);
  active = std::abs(hostRate - modelRate) > 0.5;
  maxBlock = std::max(1, maxBlockSize);
  inFifo.clear();
  outFifo.clear();
  inRead = outRead = 0;
  inInterpolator.reset();
  outInterpolator.reset();
  inPosition = 1.0;
  latencySamples = 0;
  hostFiltersOn = modelRateFilterOn = false;
  ioBuffer.assign(static_cast<std::size_t>(maxBlock), 0.0f);
  if (!active)
  {
    modelBlockF.clear();
    modelBlockD.clear();
    return;
  }

  inRatio = hostRate / modelRate;
  outRatio = modelRate / hostRate;
  const int m = std::max(64, maxBlock);
  const auto d = static_cast<std::size_t>(std::ceil(4.0 * m / inRatio));
  modelBlockF.assign(d + 32, 0.0f);
  modelBlockD.assign(d + 32, 0.0);
  inFifo.reserve(static_cast<std::size_t>(32 * m + 8192));
  outFifo.reserve(8 * d + 8448);
  outFifo.assign(kPrimedSamples, 0.0f);

  // The band kept: up to 21.5 kHz at model rates of 48 kHz and above, the same share of the
  // model's band below.
  const double bandEdge = std::min(kBandEdge, kBandEdge * modelRate / defaultModelRate);
  if (hostRate > modelRate)
  {
    hostFiltersOn = true;
    for (int i = 0; i < 2; ++i)
    {
      const auto coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass(hostRate, bandEdge, kButterworthQ[i]);
      preFilter[i].coefficients = coefficients;
      postFilter[i].coefficients = coefficients;
      preFilter[i].reset();
      postFilter[i].reset();
    }
  }
  else
  {
    modelRateFilterOn = true;
    const float cutoff = std::min(static_cast<float>(bandEdge), static_cast<float>(0.45 * hostRate));
    for (int i = 0; i < 2; ++i)
    {
      modelFilter[i].coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass(modelRate, cutoff, kButterworthQ[i]);
      modelFilter[i].reset();
    }
  }
  latencySamples = modelLatencySamples(hostRate, modelRate);
}

int FixedRateNamIsland::modelFramesFor(const int n) const
{
  const int queued = static_cast<int>(inFifo.size() - inRead);
  const int capacity = static_cast<int>(modelBlockF.size());
  const int k = std::clamp(static_cast<int>(std::floor((queued - kHeldBack) / inRatio)), 0, capacity);
  // Below 12 kHz the four held-back host samples outweigh the primed model-rate samples,
  // and the output would starve for a block, arriving a block late. Then take as much
  // of the held-back input as the output needs: the interpolator never reads ahead, so
  // this changes when samples are made, not their values or the latency.
  const int unread = static_cast<int>(outFifo.size() - outRead);
  const int needed = static_cast<int>(std::ceil(n * outRatio)) - unread;
  if (k >= needed)
    return k;
  double position = inPosition;
  return std::max(k, stepInterpolator(position, inRatio, queued, std::min(needed, capacity)));
}

int FixedRateNamIsland::getMaxModelFrames() const
{
  return active ? static_cast<int>(modelBlockF.size()) : maxBlock;
}

void FixedRateNamIsland::process(nam::DSP& model, double* in, double* out, const int n)
{
  if (in == nullptr || out == nullptr || n <= 0)
    return;
  for (int offset = 0; offset < n; offset += maxBlock)
  {
    const int len = std::min(maxBlock, n - offset);
    if (!active)
    {
      double* input = in + offset;
      double* output = out + offset;
      model.process(&input, &output, len);
      continue;
    }
    for (int i = 0; i < len; ++i)
      ioBuffer[static_cast<std::size_t>(i)] = static_cast<float>(in[offset + i]);
    processActive(model, ioBuffer.data(), len);
    for (int i = 0; i < len; ++i)
      out[offset + i] = static_cast<double>(ioBuffer[static_cast<std::size_t>(i)]);
  }
}

void FixedRateNamIsland::processActive(nam::DSP& model, float* io, const int n)
{
  if (hostFiltersOn)
    for (int i = 0; i < n; ++i)
      io[i] = filterPair(preFilter, io[i]);

  compact(inFifo, inRead);
  jassert(inFifo.size() + static_cast<std::size_t>(n) <= inFifo.capacity()); // reserved in prepare()
  inFifo.insert(inFifo.end(), io, io + n);

  const int k = modelFramesFor(n);
  if (k > 0)
  {
    const int used = inInterpolator.process(inRatio, inFifo.data() + inRead, modelBlockF.data(), k);
    stepInterpolator(inPosition, inRatio, used, k);
    inRead += static_cast<std::size_t>(std::max(0, used));
    runModel(model, k);
    compact(outFifo, outRead);
    jassert(outFifo.size() + static_cast<std::size_t>(k) <= outFifo.capacity());
    outFifo.insert(outFifo.end(), modelBlockF.begin(), modelBlockF.begin() + k);
  }

  const auto unread = static_cast<int>(outFifo.size() - outRead);
  if (unread < static_cast<int>(std::ceil(n * outRatio)))
  {
    std::fill(io, io + n, 0.0f);
  }
  else
  {
    const int used = outInterpolator.process(outRatio, outFifo.data() + outRead, io, n);
    outRead += static_cast<std::size_t>(std::max(0, used));
  }

  if (hostFiltersOn)
    for (int i = 0; i < n; ++i)
      io[i] = filterPair(postFilter, io[i]);
}

void FixedRateNamIsland::runModel(nam::DSP& model, const int k)
{
  std::copy_n(modelBlockF.begin(), k, modelBlockD.begin());
  double* block = modelBlockD.data();
  model.process(&block, &block, k);
  for (int i = 0; i < k; ++i)
  {
    float y = static_cast<float>(modelBlockD[static_cast<std::size_t>(i)]);
    // Counted for the pedal, which mutes a model that keeps doing this; silence meanwhile.
    if (!std::isfinite(y))
    {
      y = 0.0f;
      ++nonFiniteModelSamples;
    }
    if (modelRateFilterOn)
      y = filterPair(modelFilter, y);
    modelBlockF[static_cast<std::size_t>(i)] = y;
  }
}

int FixedRateNamIsland::takeNonFiniteModelSamples() noexcept
{
  return std::exchange(nonFiniteModelSamples, 0);
}

} // namespace tallowmere_sound
