#pragma once

#include <array>
#include <atomic>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "LevelMeters.h"
#include "island/FixedRateNamIsland.h"

// The HOLLOWGRIT audio processor: identity, buses, the thirteen parameters, saved state,
// latency, and the block frame (gains, DC blocker, meters) around the effect chain.
class DuskrowAudioProcessor : public juce::AudioProcessor
{
public:
  DuskrowAudioProcessor();
  ~DuskrowAudioProcessor() override;

  const juce::String getName() const override;
  void prepareToPlay(double sampleRate, int samplesPerBlock) override;
  void releaseResources() override;
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  using juce::AudioProcessor::processBlock;
  double getTailLengthSeconds() const override { return 0.0; }
  bool acceptsMidi() const override { return false; }
  bool producesMidi() const override { return false; }
  bool isMidiEffect() const override { return false; }
  juce::AudioProcessorEditor* createEditor() override;
  bool hasEditor() const override { return true; }
  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int index) override;
  void changeProgramName(int, const juce::String&) override {}
  void getStateInformation(juce::MemoryBlock& destData) override;
  void setStateInformation(const void* data, int sizeInBytes) override;
  bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

  static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
  static juce::StringArray getProfileNames();
  void updateLatency();

  std::atomic<float> inputPeakDb[2];
  std::atomic<float> outputPeakDb[2];
  std::atomic<float> inputRmsDb[2];
  std::atomic<float> outputRmsDb[2];
  juce::AudioProcessorValueTreeState parameters;

private:
  void prepareScratch(int numSamples);
  void processSubBlocks(juce::AudioBuffer<float>& buffer, int maxBlock);
  void processFrame(juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
  void meterInput(int numChannels, int numSamples);
  void meterOutput(const juce::AudioBuffer<float>& buffer, int numSamples);

  std::array<std::vector<double>, 2> mainScratch;
  std::array<std::vector<double>, 2> wetAScratch;
  std::array<std::vector<double>, 2> wetBScratch;
  std::array<std::vector<double>, 2> dryScratch;
  double* gateChannelPointers[2] = {nullptr, nullptr};
  hollowgrit::RollingRmsDetector inputRms[2];
  hollowgrit::RollingRmsDetector outputRms[2];
  juce::dsp::IIR::Filter<float> dcBlocker[2];
  double currentSampleRate = 44100.0;
  int currentBlockSize = 512;
  std::atomic<bool> prepared{false};
  // Raw parameter values, looked up once: the audio thread reads them without a map search.
  std::atomic<float>* inputParameter = nullptr;
  std::atomic<float>* outputParameter = nullptr;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DuskrowAudioProcessor)
};
