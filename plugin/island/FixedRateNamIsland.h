#pragma once

#include <cstddef>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "nam/dsp.h"

namespace tallowmere_sound
{

// Runs a model at its own fixed rate (48 kHz unless told otherwise) at any host rate: host
// audio is interpolated to the model rate into a queue, the model processes what the queue
// allows, and its output is interpolated back from a second queue that starts with 16
// primed zeros. The result has a fixed latency (modelLatencySamples) and always exactly as
// many samples as went in. At the model rate the island is inactive and hands blocks
// straight to the model.
//
// Layout: host-rate low-pass pairs around the converters above the model rate; a
// model-rate low-pass pair on the model output below it. Everything runs in float; the
// model sees doubles.
class FixedRateNamIsland
{
public:
  // Discards queued audio and designs the filters; not for the audio thread. A model rate
  // of 1 Hz or below counts as 48 kHz.
  void prepare(double sampleRate, int maxBlockSize, double modelSampleRate = defaultModelRate);
  // in and out may be the same buffer.
  void process(nam::DSP& model, double* in, double* out, int n);

  bool isActive() const { return active; }
  int getLatencySamples() const { return latencySamples; }
  // Non-finite samples the model produced since the last call (replaced by silence here).
  int takeNonFiniteModelSamples() noexcept;
  // The most frames one call can hand the model; the model must be prepared for at least this.
  int getMaxModelFrames() const;

  double getModelRate() const { return modelRate; }

  static int modelLatencySamples(double sampleRate, double modelSampleRate = defaultModelRate);
  // The rate the island runs at for a host rate: rates of 1 Hz or below count as 48 kHz.
  static double effectiveRate(double sampleRate) { return sampleRate > 1.0 ? sampleRate : defaultModelRate; }

  static constexpr double defaultModelRate = 48000.0;

private:
  void processActive(nam::DSP& model, float* io, int n);
  // How many model-rate samples to make from the queued input for an n-sample block.
  int modelFramesFor(int n) const;
  void runModel(nam::DSP& model, int k);

  bool active = false;
  bool hostFiltersOn = false;
  bool modelRateFilterOn = false;
  double hostRate = 48000.0;
  double modelRate = defaultModelRate;
  double inRatio = 1.0;
  double outRatio = 1.0;
  int maxBlock = 1;
  int latencySamples = 0;
  int nonFiniteModelSamples = 0;
  juce::LagrangeInterpolator inInterpolator;
  juce::LagrangeInterpolator outInterpolator;
  juce::dsp::IIR::Filter<float> preFilter[2];
  juce::dsp::IIR::Filter<float> postFilter[2];
  juce::dsp::IIR::Filter<float> modelFilter[2];
  std::vector<float> ioBuffer;
  std::vector<float> inFifo;
  std::vector<float> outFifo;
  std::vector<float> modelBlockF;
  std::vector<double> modelBlockD;
  std::size_t inRead = 0;
  std::size_t outRead = 0;
  // The input interpolator's fractional position, followed with its own arithmetic.
  double inPosition = 1.0;
};

} // namespace tallowmere_sound
