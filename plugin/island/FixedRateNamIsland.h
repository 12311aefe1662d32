#pragma once

#include <vector>

#include "ConversionPlan.h"
#include "RateConverter.h"
#include "SimdKernel.h"
#include "nam/dsp.h"

namespace tallowmere_sound
{

// Runs a model at its own fixed rate (48 kHz unless told otherwise) at any host rate: host
// audio is converted to the model rate, the model processes every model sample the input
// allows as one block, and its output is converted back (see ConversionPlan for the
// filters). A host output sample is the model's output for the instant exactly
// getLatencySamples() host samples earlier, so the island delays by a whole number of host
// samples, and a call always returns exactly as many samples as went in. At the model rate
// the island is inactive and hands blocks straight to the model.
//
// Everything runs in float; the model sees doubles.
class FixedRateNamIsland
{
public:
  // Discards queued audio and designs the filters; not for the audio thread. A model rate
  // of 1 Hz or below counts as 48 kHz.
  void prepare(double sampleRate, int maxBlockSize, double modelSampleRate = defaultModelRate);
  // in and out may be the same buffer.
  void process(nam::DSP& model, double* in, double* out, int n);

  bool isActive() const { return plan.active; }
  int getLatencySamples() const { return plan.latency; }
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
  // The island's host samples are in; n of its output to ioBuffer.
  void processActive(nam::DSP& model, int n);
  void runModel(nam::DSP& model, int k);

  ConversionPlan plan;
  // The widest vectors the conversions to and from the model use, chosen with the converters'.
  SimdKernel kernel = SimdKernel::Baseline;
  double hostRate = defaultModelRate;
  double modelRate = defaultModelRate;
  int maxBlock = 1;
  int nonFiniteModelSamples = 0;
  RateConverter intoModel;
  RateConverter outOfModel;
  std::vector<float> ioBuffer;
  std::vector<float> modelBlockF;
  std::vector<double> modelBlockD;
};

} // namespace tallowmere_sound
