#include "SignalChain.h"

#include <algorithm>
#include <cmath>

#include "dsp/Decibels.h"

namespace
{
constexpr int kScratchFloor = 4096;
// The DC blocker at the end of the chain.
constexpr double kDcBlockerHz = 20.0;
} // namespace

SignalChain::SignalChain(const Levels levelValues)
: levels(levelValues)
{
  gateTrigger.AddListener(&gateGain);
  prepareScratch(kScratchFloor);
}

void SignalChain::prepareScratch(const int numSamples)
{
  const auto size = static_cast<std::size_t>(std::max(1, numSamples));
  for (auto* scratch : {&mainScratch, &wetAScratch, &wetBScratch, &dryScratch})
    for (auto& channel : *scratch)
      channel.assign(size, 0.0);
  gateChannelPointers[0] = mainScratch[0].data();
  gateChannelPointers[1] = mainScratch[1].data();
}

void SignalChain::prepare(const double sampleRate, const int blockSize, const int channels, const Settings& settings)
{
  currentSampleRate = sampleRate;
  prepareScratch(std::max(kScratchFloor, blockSize));
  // The gate's buffers are reserved for the largest block the chain processes at once
  // (oversized host blocks are split at the scratch size), so it never allocates later.
  dsp::noise_gate::PrepareBoardGate(gateTrigger, sampleRate, std::max(channels, 0), mainScratch[0].size());

  for (auto& filter : tightFilter)
    filter.reset();
  lastTight = -1.0f;
  updateTightFilter(settings.tight);
  // Coefficients before the reset: a filter reset for other coefficients would resize its
  // state on the first sample, on the audio thread.
  const auto coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, kDcBlockerHz);
  for (auto& filter : dcBlocker)
  {
    filter.coefficients = coefficients;
    filter.reset();
  }
  for (int ch = 0; ch < 2; ++ch)
  {
    lowShelf[ch].reset();
    highShelf[ch].reset();
    midPeak[ch].reset();
    inputRms[ch].reset(sampleRate);
    outputRms[ch].reset(sampleRate);
  }
  lastEqSampleRate = -1.0;
  updateEqFilters(settings);
  cabinet.prepare(sampleRate, static_cast<int>(mainScratch[0].size()));
  for (auto& filter : cabinetDcBlocker)
  {
    filter.setParams(sampleRate, kDcBlockerHz, 1.0 / std::sqrt(2.0));
    filter.reset();
  }
  cabinetWasOn = false;
}

void SignalChain::resetDryDelays(const int pedalALatency, const int pedalBLatency)
{
  for (int ch = 0; ch < 2; ++ch)
  {
    pedalADryDelay[ch].reset(pedalALatency);
    pedalBDryDelay[ch].reset(pedalBLatency);
  }
}

void SignalChain::process(juce::AudioBuffer<float>& buffer, const int k, const int n, const int numOutputs,
                          const Settings& settings, const PedalModels& pedalA, const PedalModels& pedalB,
                          CabinetResponse* cabinetResponse)
{
  const float inputGain = decibelsToGain(settings.inputDb);
  for (int ch = 0; ch < k; ++ch)
  {
    const float* in = buffer.getReadPointer(ch);
    double* main = mainScratch[static_cast<std::size_t>(ch)].data();
    // A non-finite sample (from a broken plug-in upstream) would stay in every filter's
    // state and the meters until the next prepareToPlay; it enters as silence instead.
    for (int i = 0; i < n; ++i)
    {
      const float x = inputGain * in[i];
      main[i] = std::isfinite(x) ? static_cast<double>(x) : 0.0;
    }
  }
  meterInput(k, n);

  if (settings.gateOn)
    updateGate(settings.gateThresholdDb, k, n);
  if (k == 2)
    RBJHighPass::processPair(tightFilter[0], mainScratch[0], tightFilter[1], mainScratch[1], n);
  else if (k == 1)
    tightFilter[0].process(mainScratch[0], n);
  runPedal(pedalA, pedalADryDelay, wetAScratch, settings.pedalABypassed, std::clamp(settings.pedalAMix, 0.0, 1.0), k, n);
  runPedal(pedalB, pedalBDryDelay, wetBScratch, settings.pedalBBypassed, 1.0, k, n);
  updateEqFilters(settings);

  if (settings.cabinet.on)
  {
    runOutputStageWithCabinet(buffer, k, n, numOutputs, settings, cabinetResponse);
    cabinetWasOn = true;
  }
  else
  {
    cabinetWasOn = false;
    runOutputStage(buffer, k, n, numOutputs, settings.outputDb);
    cabinet.process(nullptr, 0, 0, settings.cabinet, nullptr); // off: it lets go of its responses
  }
  meterOutput(buffer, n, numOutputs);
}

void SignalChain::updateGate(const double thresholdDb, const int numChannels, const int numSamples)
{
  // prepareToPlay reserved the gate for this layout and the largest (split) block.
  jassert(gateTrigger.FitsReserved(static_cast<std::size_t>(numChannels), static_cast<std::size_t>(numSamples)));
  dsp::noise_gate::UpdateBoardGate(gateTrigger, gateGain, gateChannelPointers, currentSampleRate, thresholdDb,
                                   numChannels, numSamples);
}

void SignalChain::runPedal(const PedalModels& models, DryDelayLine* delays,
                                     std::array<std::vector<double>, 2>& wet, const bool bypassed, const double mix,
                                     const int k, const int n)
{
  for (int ch = 0; ch < k; ++ch)
  {
    const auto c = static_cast<std::size_t>(ch);
    double* main = mainScratch[c].data();
    double* dry = dryScratch[c].data();
    double* wetSamples = wet[c].data();
    ResamplingNAM* model = models[c];
    // The dry path waits as long as this model's island; a model at another rate than
    // the last one changes it (and clears the line, as a model change does anyway).
    const int latency = model != nullptr ? model->island.getLatencySamples() : defaultPedalLatency;
    if (delays[ch].delaySamples != std::clamp(latency, 0, DryDelayLine::capacity))
      delays[ch].reset(latency);
    delays[ch].process(main, dry, n);
    std::fill_n(wetSamples, n, 0.0);
    // Bypassed or without a model the pedal passes its delayed dry signal, so the
    // total delay never depends on the pedal's state.
    const double* source = dry;
    if (!bypassed && model != nullptr && !model->isMuted())
    {
      if (model->model)
        model->island.process(*model->model, main, wetSamples, n);
      if (model->outputGain != 1.0)
        for (int i = 0; i < n; ++i)
          wetSamples[i] *= model->outputGain;
      // Nothing non-finite may reach the mix, Pedal B or the filters, whose states would keep it.
      model->containOutput(wetSamples, n);
      source = model->isMuted() ? dry : wetSamples;
    }
    for (int i = 0; i < n; ++i)
      main[i] = dry[i] * (1.0 - mix) + source[i] * mix;
  }
}

void SignalChain::runOutputStage(juce::AudioBuffer<float>& buffer, const int k, const int n, const int outs,
                                 const float outputDb)
{
  const float outputGain = decibelsToGain(outputDb);
  // Each channel's filters form one long dependency chain per sample; running the two
  // channels in the same loop lets their chains overlap. Same operations, same results.
  const auto channelSample = [&](const int ch, const int i) {
    const auto c = static_cast<std::size_t>(ch);
    const float x = static_cast<float>(mainScratch[c][static_cast<std::size_t>(i)]);
    const float y = outputGain * midPeak[ch].process(highShelf[ch].process(lowShelf[ch].process(x)));
    return dcBlocker[ch].processSample(y); // k never exceeds min(outs, 2)
  };
  if (k == 2)
  {
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
      left[i] = channelSample(0, i);
      right[i] = channelSample(1, i);
    }
  }
  else
  {
    for (int ch = 0; ch < k; ++ch)
    {
      float* out = buffer.getWritePointer(ch);
      for (int i = 0; i < n; ++i)
        out[i] = channelSample(ch, i);
    }
  }
  clearExtraOutputs(buffer, k, n, outs);
}

// The same stages with the cabinet between the mid filter and the output gain; a stage
// at a time over the block, since the convolution works on blocks.
void SignalChain::runOutputStageWithCabinet(juce::AudioBuffer<float>& buffer, const int k, const int n,
                                            const int outs, const Settings& settings, CabinetResponse* response)
{
  for (int ch = 0; ch < k; ++ch)
  {
    const double* main = mainScratch[static_cast<std::size_t>(ch)].data();
    float* out = buffer.getWritePointer(ch);
    for (int i = 0; i < n; ++i)
      out[i] = midPeak[ch].process(highShelf[ch].process(lowShelf[ch].process(static_cast<float>(main[i]))));
  }
  cabinet.process(buffer.getArrayOfWritePointers(), k, n, settings.cabinet, response);
  const float outputGain = decibelsToGain(settings.outputDb);
  for (int ch = 0; ch < k; ++ch)
  {
    // Switched on: the double DC blocker starts from rest (its float twin's state is not
    // reachable); the step is at most the signal's DC offset, which it then removes.
    if (!cabinetWasOn)
      cabinetDcBlocker[ch].reset();
    float* out = buffer.getWritePointer(ch);
    for (int i = 0; i < n; ++i)
      out[i] = static_cast<float>(cabinetDcBlocker[ch].processSample(static_cast<double>(outputGain * out[i])));
  }
  clearExtraOutputs(buffer, k, n, outs);
}

void SignalChain::clearExtraOutputs(juce::AudioBuffer<float>& buffer, const int k, const int n, const int outs)
{
  for (int ch = k; ch < outs; ++ch)
    buffer.clear(ch, 0, n);
  // A silent extra channel still runs through its DC blocker, as every output within the
  // first two does.
  for (int ch = k; ch < std::min(outs, 2); ++ch)
  {
    float* out = buffer.getWritePointer(ch);
    for (int i = 0; i < n; ++i)
      out[i] = dcBlocker[ch].processSample(out[i]);
  }
}

void SignalChain::meterInput(const int k, const int n)
{
  for (int index = 0; index < 2; ++index)
  {
    const double* samples = mainScratch[static_cast<std::size_t>(index < k ? index : 0)].data();
    hollowgrit::raisePeak(levels.inputPeakDb[index], hollowgrit::peakLevelDb(samples, n));
    levels.inputRmsDb[index] = inputRms[index].processBlockDb(samples, n);
  }
}

void SignalChain::meterOutput(const juce::AudioBuffer<float>& buffer, const int n, const int outs)
{
  for (int index = 0; index < 2; ++index)
  {
    const float* samples = buffer.getReadPointer(index < outs ? index : 0);
    hollowgrit::raisePeak(levels.outputPeakDb[index], hollowgrit::peakLevelDb(samples, n));
    levels.outputRmsDb[index] = outputRms[index].processBlockDb(samples, n);
  }
}

void SignalChain::updateTightFilter(const float t)
{
  if (std::abs(t - lastTight) <= 1e-5f)
    return;
  if (currentSampleRate > 0.0)
    for (auto& filter : tightFilter)
      filter.setParams(currentSampleRate, 1000.0 * t, 0.7071);
  lastTight = t;
}

void SignalChain::updateEqFilters(const Settings& settings)
{
  const float t = settings.tone;
  const float m = settings.mid;
  const float s = settings.shape;
  if (t == lastTone && m == lastMid && s == lastShape && currentSampleRate == lastEqSampleRate)
    return;
  lastTone = t;
  lastMid = m;
  lastShape = s;
  lastEqSampleRate = currentSampleRate;

  const float tilt = std::clamp(t * 0.06f, -6.0f, 6.0f);
  using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
  const auto low = Designs::makeLowShelf(currentSampleRate, 500.0f, 0.7071f, decibelsToGain(-tilt));
  const auto high = Designs::makeHighShelf(currentSampleRate, 2000.0f, 0.7071f, decibelsToGain(tilt));
  const auto peak = Designs::makePeakFilter(currentSampleRate, 850.0f, std::clamp(s, 0.35f, 4.0f), decibelsToGain(m));
  for (int ch = 0; ch < 2; ++ch)
  {
    lowShelf[ch].setCoefficients(low);
    highShelf[ch].setCoefficients(high);
    midPeak[ch].setCoefficients(peak);
  }
}
