#pragma once

#include <array>
#include <atomic>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "CabinetStage.h"
#include "DryDelayLine.h"
#include "LevelMeters.h"
#include "dsp/RBJBiquad.h"
#include "dsp/RBJHighPass.h"
#include "dsp/noise_gate.h"
#include "island/ResamplingNAM.h"

// The board's signal chain, stage by stage (double precision up to the EQ, float after):
//   input gain -> input meters -> noise gate -> tight high-pass -> Pedal A (island + model,
//   mixed with its delayed dry) -> Pedal B -> tone shelves -> mid peak (float) -> cabinet
//   (when on) -> output gain -> DC blocker (in double after the cabinet) -> output meters
// It knows nothing of parameters, threads or files: each block gets a settings snapshot and
// the pedals' models and the cabinet's response (plain pointers the caller keeps alive while
// the stages use them).
class SignalChain
{
public:
  // What the controls say, read once per host block.
  struct Settings
  {
    float inputDb = 0.0f;
    bool gateOn = true;
    float gateThresholdDb = -70.0f;
    float tight = 0.0f;
    bool pedalABypassed = false;
    double pedalAMix = 0.5;
    bool pedalBBypassed = true;
    float tone = 0.0f;
    float mid = 0.0f;
    float shape = 1.0f;
    float outputDb = 0.0f;
    CabinetStage::Settings cabinet;
  };
  // Each pedal's model per channel; null passes the pedal's delayed dry signal.
  using PedalModels = std::array<ResamplingNAM*, 2>;
  // Where the meters' readings go: the processor's level values, read by the editor.
  struct Levels
  {
    std::atomic<float>* inputPeakDb;
    std::atomic<float>* outputPeakDb;
    std::atomic<float>* inputRmsDb;
    std::atomic<float>* outputRmsDb;
  };

  explicit SignalChain(Levels levels);
  SignalChain(const SignalChain&) = delete;
  SignalChain& operator=(const SignalChain&) = delete;

  // Not for the audio thread. `channels` is the number of channels the chain will process
  // (at most 2); blocks longer than maxBlockSize() are the caller's to split.
  void prepare(double sampleRate, int blockSize, int channels, const Settings& settings);
  int maxBlockSize() const { return static_cast<int>(mainScratch[0].size()); }
  // The dry paths' delay while a pedal has no model: its island's latency at 48 kHz.
  void setDefaultPedalLatency(int samples) { defaultPedalLatency = samples; }
  // Clears the dry delay lines at these delays (while nothing is processing).
  void resetDryDelays(int pedalALatency, int pedalBLatency);

  // Follows the tight control (before the processing section, as a block of no channels does too).
  void updateTightFilter(float tight);
  // The chain over the first k channels (1 or 2) of n samples; outputs k up to numOutputs are
  // cleared, and those under 2 still run through their DC blocker.
  void process(juce::AudioBuffer<float>& buffer, int k, int n, int numOutputs, const Settings& settings,
               const PedalModels& pedalA, const PedalModels& pedalB, CabinetResponse* cabinetResponse);
  // Whether the cabinet stage may still read this response (see CabinetStage::isUsing).
  bool isCabinetUsing(const CabinetResponse* response) const noexcept { return cabinet.isUsing(response); }

private:
  void prepareScratch(int numSamples);
  void meterInput(int k, int n);
  void meterOutput(const juce::AudioBuffer<float>& buffer, int n, int numOutputs);
  void updateGate(double thresholdDb, int numChannels, int numSamples);
  void updateEqFilters(const Settings& settings);
  void runPedal(const PedalModels& models, DryDelayLine* delays, std::array<std::vector<double>, 2>& wet,
                bool bypassed, double mix, int k, int n);
  void runOutputStage(juce::AudioBuffer<float>& buffer, int k, int n, int numOutputs, float outputDb);
  void runOutputStageWithCabinet(juce::AudioBuffer<float>& buffer, int k, int n, int numOutputs,
                                 const Settings& settings, CabinetResponse* response);
  void clearExtraOutputs(juce::AudioBuffer<float>& buffer, int k, int n, int numOutputs);

  const Levels levels;
  std::array<std::vector<double>, 2> mainScratch;
  std::array<std::vector<double>, 2> wetAScratch;
  std::array<std::vector<double>, 2> wetBScratch;
  std::array<std::vector<double>, 2> dryScratch;
  DryDelayLine pedalADryDelay[2];
  DryDelayLine pedalBDryDelay[2];
  double* gateChannelPointers[2] = {nullptr, nullptr};
  hollowgrit::RollingRmsDetector inputRms[2];
  hollowgrit::RollingRmsDetector outputRms[2];
  dsp::noise_gate::Trigger gateTrigger;
  dsp::noise_gate::Gain gateGain;
  RBJHighPass tightFilter[2];
  RBJBiquad lowShelf[2];
  RBJBiquad highShelf[2];
  RBJBiquad midPeak[2];
  CabinetStage cabinet;
  juce::dsp::IIR::Filter<float> dcBlocker[2];
  // The same DC blocker in double precision, for the cabinet's path: the float one's rounding
  // noise (up to about -70 dB of the signal) would stand above the cabinet's own precision.
  // The path without the cabinet keeps the float one, bit for bit as it always played.
  RBJHighPass cabinetDcBlocker[2];
  bool cabinetWasOn = false;
  double currentSampleRate = 44100.0;
  float lastTight = -1.0f;
  float lastTone = -1000.0f;
  float lastMid = -1000.0f;
  float lastShape = -1.0f;
  double lastEqSampleRate = -1.0;
  int defaultPedalLatency = 0;
};
