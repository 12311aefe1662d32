#pragma once

#include <atomic>
#include <memory>

#include "FixedRateNamIsland.h"
#include "nam/dsp.h"

// One model behind a fixed-rate island running at the model's own sample rate (48 kHz
// when it declares none), behaving as a mono model at the host rate. The audio thread
// drives `island` with `model` directly (see the processor's chain).
class ResamplingNAM : public nam::DSP
{
public:
  ResamplingNAM(std::unique_ptr<nam::DSP> model, double hostSampleRate);

  void prewarm() override;
  void process(double** input, double** output, int num_frames) override;
  void Reset(double sample_rate, int max_buffer_size) override;

  void process(double* in, double* out, int n);
  // The rate the inner model runs at.
  double getEncapsulatedSampleRate() const { return modelRate; }
  // Prepares the island for the host rate and block size, and the inner model for the
  // largest block the island can hand it. Does not pre-warm.
  void prepareIsland(double sampleRate, int maxBlockSize);

  std::unique_ptr<nam::DSP> model;
  tallowmere_sound::FixedRateNamIsland island;
  // Scales the pedal's wet signal; 1 unless a level is matched (see the processor).
  double outputGain = 1.0;

  // Audio thread: replaces non-finite output with silence and bounds the rest to
  // +/- largestSample. A model that keeps producing non-finite output (an overflow inside
  // the network, or a state gone bad for good) is muted until it is replaced.
  void containOutput(double* samples, int n) noexcept;
  bool isMuted() const noexcept { return muted.load(std::memory_order_relaxed); }

  // About +80 dBFS: far above any real pedal, far below what overflows the float filters after it.
  static constexpr double largestSample = 1.0e4;
  // Non-finite samples in a row of blocks that mute the model: about 40 ms at 48 kHz.
  static constexpr int muteAfterNonFiniteSamples = 2048;

private:
  int nonFiniteRun = 0;
  std::atomic<bool> muted{false};
  double modelRate = tallowmere_sound::FixedRateNamIsland::defaultModelRate;
};
