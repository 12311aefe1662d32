#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "SignalChain.h"
#include "LoaderWake.h"
#include "UserModel.h"
#include "island/ResamplingNAM.h"
#include "nam/config_parser_registry.h"

// The HOLLOWGRIT audio processor: the host's frame around the signal chain (SignalChain),
// which it feeds a snapshot of the parameters each block. The processor is also the loader thread that builds models off the audio thread and
// hands them over through atomic pointers, freeing old ones after a grace period.
class DuskrowAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener,
                              public juce::Thread
{
public:
  using ModelPair = std::array<std::unique_ptr<ResamplingNAM>, 2>;
  using ModelPointers = std::array<std::atomic<ResamplingNAM*>, 2>;
  // Where profile i's .nam document comes from: its bytes and their count (null and 0
  // when there is none). Called on the loader thread and in prepareToPlay.
  using ProfileSource = std::function<const char*(int index, int& size)>;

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
  void run() override;

  static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
  static juce::StringArray getProfileNames();
  static const char* embeddedProfile(int index, int& size);
  void updateLatency();
  // Reports the pedals' latency to the host without touching the delay lines.
  void reportLatency();

  // Builds a profile's model for one channel; null on any failure.
  std::unique_ptr<ResamplingNAM> loadProfileByIndex(int index, double sampleRate, int blockSize) const;
  ModelPair loadProfileForChannels(int index, double sampleRate, int blockSize) const;
  // Builds a model from a .nam (or container) document's bytes; null on any failure.
  static std::unique_ptr<ResamplingNAM> loadModelFromDocument(const char* data, int size, double sampleRate,
                                                              int blockSize);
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
  int getLoadedProfile(int pedal) const { return pedal == 0 ? loadedProfileA.load() : loadedProfileB.load(); }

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
    RawParameter input, pedalAProfile, pedalAMix, pedalABypass, pedalBProfile, pedalBBypass, gateThreshold,
      gateActive, tight, tone, mid, shape, output;
  };

  static void registerNamParsers();
  static void registerNamParserIfNeeded(const std::string& architecture, nam::ConfigParser parser);

  SignalChain::Settings readSettings() const;
  void processFrame(juce::AudioBuffer<float>& buffer, const SignalChain::Settings& settings);
  void processSubBlocks(juce::AudioBuffer<float>& buffer, int maxBlock, const SignalChain::Settings& settings);

  void loadPedalAProfile(int index, double sampleRate, int blockSize);
  void loadPedalBProfile(int index, double sampleRate, int blockSize);
  void loadPedalSynchronously(ModelPair& owned, ModelPointers& pointers, std::atomic<int>& loaded, int index,
                              double sampleRate, int blockSize);
  void installProfileModels(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming);
  bool installProfileModelsIfCurrent(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming,
                                     unsigned int generation, int profileIndex, const std::atomic<int>& requested);
  struct RetiredModels
  {
    ModelPair models;
    std::uint64_t epoch = 0;
  };
  // Installs when stillWanted() holds under modelSwapLock (and the processor is prepared).
  bool installModelsIf(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming,
                       const std::function<bool()>& stillWanted);
  RetiredModels publishModels(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming);
  void releaseAfterGracePeriod(RetiredModels&& retired);
  struct LoadTarget
  {
    double sampleRate;
    int blockSize;
    unsigned int generation;
  };
  void loadPendingPedal(ModelPair& owned, ModelPointers& pointers, std::atomic<int>& requested,
                        std::atomic<int>& loaded, unsigned int request, const LoadTarget& target);
  // The pedal's profile index for a parameter value: rounded and clamped to the profiles;
  // a non-finite value means the parameter's default.
  static int profileIndexFor(const RawParameter& parameter, float value);
  int profileParameterIndex(const RawParameter& parameter) const;
  void requestLoads(int mask);
  // Under modelSwapLock: what a loader pass builds for, or nothing while unprepared.
  std::optional<LoadTarget> currentLoadTarget();
  void runLoaderPass(int pending);
  void loadPendingUserModel(int pedal, unsigned int request, const LoadTarget& target);
  std::shared_ptr<const UserModel> decodeSessionModel(int pedal, unsigned int request,
                                                      const std::shared_ptr<const UserModel>& encoded);
  void refuseUserModel(int pedal, unsigned int request, const UserModel& model, const std::string& reason);
  // Marks a new choice of what the pedal plays (a user model or its profile); returns the new request.
  unsigned int choosePedalSource(int pedal, bool userModel);
  bool pedalSettled(int pedal) const;
  ModelPair& ownedModels(int pedal) { return pedal == 0 ? pedalAModels : pedalBModels; }
  const ModelPair& ownedModels(int pedal) const { return pedal == 0 ? pedalAModels : pedalBModels; }
  ModelPointers& modelPointers(int pedal) { return pedal == 0 ? pedalAModelPointers : pedalBModelPointers; }
  int pedalLatency(int pedal) const;
  void settleLoader();
  void prepareUserModelPedal(int pedal, bool keepInstalled);
  void restoreUserModel(int pedal, UserModel model);
  void sanitiseState(juce::XmlElement& state) const;
  static std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes);

  const ProfileSource profileSource;
  ModelPair pedalAModels;
  ModelPair pedalBModels;
  ModelPointers pedalAModelPointers{};
  ModelPointers pedalBModelPointers{};
  SignalChain chain;
  int currentBlockSize = 512;
  std::atomic<bool> prepared{false};
  // What the loader builds for. Written by prepareToPlay and read by the loader together
  // under modelSwapLock, so a pass never pairs a new generation with an old rate.
  double loaderSampleRate = 44100.0;
  int loaderBlockSize = 512;
  std::atomic<unsigned int> loadGeneration{0};
  std::atomic<int> pendingLoads{0};
  std::atomic<bool> loaderBusy{false};
  std::atomic<int> requestedProfileA{-1};
  std::atomic<int> requestedProfileB{-1};
  std::atomic<int> loadedProfileA{-1};
  std::atomic<int> loadedProfileB{-1};
  std::atomic<int> activeProcessCalls{0};
  std::atomic<std::uint64_t> completedBlocks{0};
  juce::CriticalSection modelSwapLock;
  // Signalled by the loader when it settles; only threads that wait for loads touch it.
  juce::WaitableEvent loadsSettled{false};
  // The loader's wake-up, safe to post from the audio thread.
  LoaderWake loaderWake;

  // What each pedal should play, changed lock-free from any thread (a host automates the
  // profile parameters on the audio thread): a serial bumped by every choice, and whether the
  // choice is a user model. A build installs only if the request it served is still current,
  // so a later choice always wins over an older load.
  struct PedalRequest
  {
    static bool wantsUserModel(unsigned int state) { return (state & 1u) != 0; }
    static unsigned int serialOf(unsigned int state) { return state >> 1; }
    static unsigned int next(unsigned int state, bool userModel);
  };
  std::array<std::atomic<unsigned int>, 2> pedalRequests{};
  // The request whose user model the loader last finished with (installed, kept or refused).
  std::array<std::atomic<unsigned int>, 2> servedRequest{};
  std::array<std::atomic<bool>, 2> userModelActive{};
  std::array<std::atomic<bool>, 2> loadedProfileFailed{};
  // The preparation the installed user models were built for.
  std::array<std::atomic<unsigned int>, 2> installedGeneration{};
  // Measured share of one core a pedal's user model takes (both channels); 0 for profiles.
  std::array<std::atomic<float>, 2> pedalCoreShare{};
  static constexpr float kHeavyCoreShare = 0.5f;

  // User models per pedal, under userModelLock (message thread and loader; never the audio
  // thread): the one asked for, the one playing (shown and saved), and a session's model that
  // cannot play here, kept as it came so saving writes it back.
  struct UserModelSlot
  {
    std::shared_ptr<const UserModel> wanted;
    std::shared_ptr<const UserModel> playing;
    std::shared_ptr<const UserModel> kept;
    unsigned int keptSerial = 0;
    juce::String error;
  };
  juce::CriticalSection userModelLock;
  std::array<UserModelSlot, 2> userModelSlots;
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


  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DuskrowAudioProcessor)
};
