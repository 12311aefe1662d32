#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "CabinetResponse.h"
#include "dsp/RBJBiquad.h"

// The cabinet at the end of the chain, after the mid filter and before the output gain: the
// response's convolution, then an optional low cut and high cut. A new response fades in
// over fadeSeconds while the one before fades out, so changing cabinets does not click.
//
// Threads: process() is the audio thread's. The responses belong to whoever installs them;
// isUsing() tells that owner (from any thread) whether the stage may still read one, so it
// is never freed while it plays or fades out.
class CabinetStage
{
public:
  struct Settings
  {
    bool on = false;
    float lowCutHz = lowCutOff;
    float highCutHz = highCutOff;
  };
  // At these ends a cut is out of the path entirely.
  static constexpr float lowCutOff = 20.0f;
  static constexpr float highCutOff = 20000.0f;
  static constexpr double fadeSeconds = 0.02;

  // Not for the audio thread.
  void prepare(double sampleRate, int maxBlockSize);
  // The first k (1 or 2) of `channels`, n samples at most the prepared block size, in place.
  // Off, the samples are not touched and the stage lets go of every response. A null
  // response passes the signal through the cuts.
  void process(float* const* channels, int k, int n, const Settings& settings, CabinetResponse* response) noexcept;
  bool isUsing(const CabinetResponse* response) const noexcept;

private:
  void follow(CabinetResponse* response) noexcept;
  void letGo() noexcept;
  void updateCuts(const Settings& settings) noexcept;
  void convolve(float* samples, int channel, int n) noexcept;

  double sampleRate = 48000.0;
  CabinetResponse* current = nullptr;
  CabinetResponse* fadingOut = nullptr;
  // What the stage reads, for isUsing (the audio thread writes, others read).
  std::atomic<const CabinetResponse*> currentInUse{nullptr};
  std::atomic<const CabinetResponse*> fadingOutInUse{nullptr};
  int fadeLength = 1;
  int fadePosition = 0;
  bool wasOn = false;
  std::array<std::vector<float>, 2> fadeScratch;
  std::array<RBJBiquad, 2> lowCut;
  std::array<RBJBiquad, 2> highCut;
  bool lowCutActive = false;
  bool highCutActive = false;
  float lastLowCutHz = -1.0f;
  float lastHighCutHz = -1.0f;
};
