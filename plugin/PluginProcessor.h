#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "BoardState.h"
#include "BuiltInCabinets.h"
#include "CabinetSlot.h"
#include "CurrentPreset.h"
#include "ModelLoader.h"
#include "PedalSlot.h"
#include "PresetFile.h"
#include "SignalChain.h"
#include "UserModel.h"
#include "island/ResamplingNAM.h"
#include "nam/config_parser_registry.h"

// The HOLLOWGRIT audio processor: the host's frame that wires the board together. It holds
// the parameters and the buses, reads the parameters into the signal chain's settings each
// block, turns profile and model choices into requests to the pedal slots and the loader,
// and reports the latency. See docs/architecture.md for who owns what.
class DuskrowAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
  using ModelPair = PedalSlot::ModelPair;
  using ProfileSource = ModelLoader::ProfileSource;

  // The default source is the embedded profile catalogue; another one lets callers
  // supply documents of their own (tests use it to feed broken or slow profiles).
  explicit DuskrowAudioProcessor(ProfileSource source = embeddedProfile);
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
  void parameterChanged(const juce::String& parameterID, float newValue) override;

  static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
  static juce::StringArray getProfileNames();
  static const char* embeddedProfile(int index, int& size);
  // Reports the pedals' latency to the host (from the message thread).
  void reportLatency();

  // Builds a profile's model for one channel; null on any failure.
  std::unique_ptr<ResamplingNAM> loadProfileByIndex(int index, double sampleRate, int maxBlockSize) const;
  ModelPair loadProfileForChannels(int index, double sampleRate, int maxBlockSize) const;
  // Builds a model from a .nam (or container) document's bytes; null on any failure.
  static std::unique_ptr<ResamplingNAM> loadModelFromDocument(const char* data, int size, double sampleRate,
                                                              int maxBlockSize);
  // Asks the loader to build what the pedals of `mask` (bit 0 A, bit 1 B) want; nothing
  // while unprepared.
  void requestProfileLoad(int mask);
  bool waitForPendingModelLoads(int timeoutMs);

  // User model files in the pedal slots (pedal 0 = A, 1 = B). A file is read at once (a
  // missing, unreadable or oversized one is refused there, returning false) and built on
  // the loader thread; one that fails to build leaves the pedal playing what it played.
  // Either way getLoadError tells why, until the next action. Neither call waits for a build.
  bool loadUserModelFile(int pedal, const juce::File& file);
  void loadUserModel(int pedal, UserModel model);
  // Back to the built-in profile of the pedal's profile parameter.
  void useBuiltInProfile(int pedal);
  bool isUserModelActive(int pedal) const;
  // The playing user model's name; empty while the pedal plays a built-in profile.
  juce::String getUserModelName(int pedal) const;
  juce::String getLoadError(int pedal) const;
  // The line under the pedal's display: why its model did not load, that its model was
  // muted for non-finite output, that one is loading, or that it is heavy for real time.
  juce::String getPedalStatus(int pedal) const;
  bool isPedalMuted(int pedal) const;
  // The playing user model's path, if any.
  juce::String getUserModelPath(int pedal) const;
  bool arePedalAModelsLoaded() const;
  bool arePedalBModelsLoaded() const;
  // The profile the pedal has installed; -1 while it plays a user model (or before it is prepared).
  int getLoadedProfile(int pedal) const;

  // The user's own cabinet IR. A file is read at once (a missing, unreadable, silent or
  // otherwise refused one returns false) and levelled and resampled on the loader thread;
  // getCabinetStatus tells why one did not load. Choosing a built-in cabinet (or
  // useBuiltInCabinet) goes back to the built-ins.
  bool loadCabinetFile(const juce::File& file);
  void loadUserCabinet(UserCabinet cabinet);
  void useBuiltInCabinet();
  bool isUserCabinetActive() const;
  // The playing IR's name, or the chosen built-in cabinet's.
  juce::String getCabinetName() const;
  juce::String getCabinetPath() const;
  // Why the IR did not load, that one is loading, or that it was cut to 2 s.
  juce::String getCabinetStatus() const;

  // Presets (the message thread; the render tool's main thread). Playing one sets every
  // parameter, the pedals' models and the cabinet's IR the way a session's recall does
  // (models that do not change keep playing, without a rebuild). The preset is checked whole
  // first: a damaged one throws std::runtime_error, with a reason that reads after the
  // preset's name, and changes nothing.
  void applyPreset(const Preset& preset, bool factory);
  // The board as a preset's content: what a session saves, models and IR included.
  std::unique_ptr<juce::XmlElement> boardForPreset();
  // The board is now the user's preset `name`, as it is (just saved).
  void presetSaved(const juce::String& name);
  // The current user preset was renamed.
  void presetRenamed(const juce::String& from, const juce::String& to);
  // A user preset was deleted: a board that came from it keeps playing, as the default
  // board changed (the mark compares it with the defaults).
  void presetDeleted(const juce::String& name);
  // The preset the board came from; empty for the default board.
  juce::String getPresetName() const;
  bool isPresetFactory() const;
  // Whether the board differs from that preset (or, with none, from the default board).
  bool isPresetModified() const;

  std::atomic<float> inputPeakDb[2];
  std::atomic<float> outputPeakDb[2];
  std::atomic<float> inputRmsDb[2];
  std::atomic<float> outputRmsDb[2];
  juce::AudioProcessorValueTreeState parameters;

private:
  // A parameter's raw value, looked up once so the audio thread reads it without a map
  // search. A non-finite value (a broken host's automation) reads as the default.
  struct RawParameter
  {
    std::atomic<float>* value = nullptr;
    float fallback = 0.0f;
    float load() const noexcept;
  };
  RawParameter rawParameter(const char* id) const;
  struct RawParameters
  {
    RawParameter input;
    std::array<RawParameter, 2> pedalProfile; // index 0 Pedal A
    RawParameter pedalAMix, pedalABypass, pedalBBypass, gateThreshold, gateActive, tight, tone, mid, shape, output;
    RawParameter cabActive, cabModel, cabLowCut, cabHighCut;
  };

  static void registerNamParsers();
  static void registerNamParserIfNeeded(const std::string& architecture, nam::ConfigParser parser);
  static bool isPedal(int pedal) { return pedal == 0 || pedal == 1; }

  SignalChain::Settings readSettings() const;
  // Recalls a session's or a preset's board.
  void restore(board_state::Restored restored);
  BoardSnapshot boardSnapshot() const;
  BoardSnapshot defaultBoard() const;
  // What a session or a preset keeps of the pedals' user models.
  board_state::SavedModels modelsToSave() const;
  // The user model or IR the pedal or cabinet is asked to play; null while it plays a
  // profile or a built-in cabinet.
  std::shared_ptr<const UserModel> wantedUserModel(std::size_t pedal) const;
  std::shared_ptr<const UserCabinet> wantedUserCabinet() const;
  void processFrame(juce::AudioBuffer<float>& buffer, const SignalChain::Settings& settings);
  void processSubBlocks(juce::AudioBuffer<float>& buffer, int maxBlock, const SignalChain::Settings& settings);
  // The pedal's models for a block of k channels, read once (inside the processing section).
  SignalChain::PedalModels installedModels(int pedal, int k) const;
  // The response the cabinet stage plays this block.
  CabinetResponse* chosenCabinet() const noexcept;

  // Synchronous loads during preparation: the pedal's models, its loaded profile, the dry
  // paths' delays and the latency report.
  void loadPedalAProfile(int index, double sampleRate, int maxBlockSize);
  void loadPedalBProfile(int index, double sampleRate, int maxBlockSize);
  void loadPedalProfile(int pedal, int index, double sampleRate, int maxBlockSize);
  // During preparation only (the dry delay lines are the audio thread's once blocks run):
  // sets each pedal's dry delay to its island's latency, then reports the latency.
  void updateLatency();
  int pedalLatency(int pedal) const;

  // The pedal's profile index for a parameter value: rounded and clamped to the profiles;
  // a non-finite value means the parameter's default.
  static int profileIndexFor(const RawParameter& parameter, float value);
  void readRequestedProfiles();
  // Bit p set for each pedal p that has something left to build.
  int unsettledPedals() const;

  // What each pedal should play and plays; the loader builds and installs, the chain plays.
  std::array<PedalSlot, 2> pedalSlots;
  CabinetSlot cabinetSlot;
  CurrentPreset currentPreset;
  SignalChain chain;
  BuiltInCabinets builtInCabinets;
  int currentBlockSize = 512;
  // A pedal's latency when it has no model: the island's at 48 kHz for the host rate.
  int defaultPedalLatency = 0;
  // Latency changes found by the loader are reported from the message thread.
  struct LatencyReporter : juce::AsyncUpdater
  {
    explicit LatencyReporter(DuskrowAudioProcessor& owner) : processor(owner) {}
    void handleAsyncUpdate() override { processor.reportLatency(); }
    DuskrowAudioProcessor& processor;
  } latencyReporter{*this};
  RawParameters raw{};
  // Last: its thread stops first, while everything it reaches still exists.
  ModelLoader loader;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DuskrowAudioProcessor)
};
