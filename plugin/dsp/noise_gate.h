#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

#include "dsp_base.h"

namespace dsp::noise_gate
{

// Levels are mean squares, so decibels here are power decibels: 10 × log10.
double _LevelToDB(double x);
double _DBToLevel(double x);

struct GateSettings
{
  double levelTime = 0.05; // seconds for the level detector's memory to decay to half
  double thresholdDb = -60.0;
  double ratio = 1.5; // curvature of the reduction below threshold
  double openSeconds = 0.002; // full swing from closed to open, at the fastest
  double holdSeconds = 0.05; // stays open this long once the level is below threshold
  double closeSeconds = 0.05; // full swing from open to closed, at the fastest
};

class Gain;

// Detector: turns the input level into a gain reduction in dB (≤ 0) for every frame and
// hands it to its listeners. The audio passes through unchanged.
class Trigger : public DSP
{
public:
  enum class State
  {
    Tracking = 0,
    Holding = 1
  };

  Trigger() = default;
  ~Trigger() override;

  double** Process(double** inputs, size_t numChannels, size_t numFrames) override;

  // True when a block of this shape can run through ProcessReserved: Reserve made room
  // for it, here and in every listener, and nothing has shrunk the buffers since.
  bool FitsReserved(size_t numChannels, size_t numFrames) const noexcept;
  // The audio-path form of Process for a block that FitsReserved: detects into the
  // reserved reductions and hands them to the listeners without resizing, allocating or
  // throwing. The audio is neither changed nor copied. A change of channel count restarts
  // the gate closed, as in Process.
  void ProcessReserved(const double* const* inputs, size_t numChannels, size_t numFrames) noexcept;

  void SetSettings(const GateSettings& newSettings) { settings = newSettings; }
  const GateSettings& GetSettings() const { return settings; }
  void SetSampleRate(double newSampleRate) { sampleRate = newSampleRate; }
  double GetSampleRate() const { return sampleRate; }

  // Listeners receive a copy of every block's reductions; the trigger does not own them.
  void AddListener(Gain* gain) { listeners.insert(gain); }
  void RemoveListener(Gain* gain) { listeners.erase(gain); }

  // Makes room for blocks of up to maxFrames frames on numChannels channels, here and in
  // the listeners, so that processing them never allocates. The gate's behaviour is not
  // changed: its per-channel state is kept, and if numChannels differs from the channel
  // count it last processed, the reset still happens on the next Process.
  void Reserve(size_t numChannels, size_t maxFrames);

  // Per channel and frame, the reductions of the last Process.
  const std::vector<std::vector<double>>& GetGainReductionDb() const { return gainReductionDb; }
  size_t GetNumChannels() const { return state.size(); }
  State GetState(size_t channel) const { return state.at(channel); }
  // Smoothed mean square of the input.
  double GetLevel(size_t channel) const { return level.at(channel); }

protected:
  void _PrepareBuffers(size_t numChannels, size_t numFrames) override;

private:
  // The deepest reduction, reached by a signal at the detector's floor.
  double _GetFullReductionDb() const;
  // Restarts every channel fully closed for a layout of numChannels channels.
  void _RestartChannels(size_t numChannels);
  // The detector over numFrames frames, into the first numFrames reductions per channel.
  void _Detect(const double* const* inputs, size_t numChannels, size_t numFrames) noexcept;

  GateSettings settings;
  std::vector<State> state;
  std::vector<double> level;
  std::vector<std::vector<double>> gainReductionDb;
  std::vector<double> lastGainReductionDb;
  double sampleRate = 0.0;
  std::vector<double> heldTime;
  std::unordered_set<Gain*> listeners;
};

// Applies the reductions it last received from a Trigger.
class Gain : public DSP
{
public:
  Gain() = default;
  ~Gain() override;

  double** Process(double** inputs, size_t numChannels, size_t numFrames) override;

  // Makes room for blocks of up to maxFrames frames on numChannels channels. The
  // reductions become numChannels channels of maxFrames values until the trigger's next
  // hand-over replaces them.
  void Reserve(size_t numChannels, size_t maxFrames);
  bool FitsReserved(size_t numChannels, size_t numFrames) const noexcept;
  // Applies the reductions of the trigger's last ProcessReserved in place, for a block
  // that FitsReserved; never resizes, allocates or throws.
  void ApplyReserved(double* const* channels, size_t numChannels, size_t numFrames) const noexcept;

  const std::vector<std::vector<double>>& GetGainReductionDb() const { return gainReductionDb; }

private:
  friend class Trigger; // the hand-over
  // The reserved hand-over: copies the first numFrames reductions of numChannels channels.
  void _TakeReductions(const std::vector<std::vector<double>>& from, size_t numChannels, size_t numFrames) noexcept;

  std::vector<std::vector<double>> gainReductionDb;
};

// The pedal board's gate: one trigger driving one gain, run in place on the board's
// double-precision channels.

// Fixed timing of the board's gate around a threshold from the "gateThreshold" control.
GateSettings BoardGateSettings(double thresholdDb);

// Call while processing is stopped, with the host rate, the channel count the board will
// process (a negative count counts as 0) and its largest block. Keeps the gate's state.
void PrepareBoardGate(Trigger& trigger, double sampleRate, int numChannels, size_t maxFrames);

// One block of the gate: `gain` must be registered as a listener of `trigger`. Reads and
// writes numSamples samples through channels[0 … numChannels − 1]. A block within the
// preparation runs without allocating or throwing; any other block still runs, resizing.
void UpdateBoardGate(Trigger& trigger, Gain& gain, double** channels, double sampleRate, double thresholdDb,
                     int numChannels, int numSamples);

} // namespace dsp::noise_gate
