#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

#include "CabinetSlot.h"
#include "LoaderWake.h"
#include "PedalSlot.h"

// The model loader: a thread ("Hollowgrit A2 model loader") that builds what the pedal slots
// and the cabinet slot ask for, off the audio thread, and hands the models and responses to
// the audio thread through the slots' atomic pointers, freeing old ones only after a grace
// period in which no block can still hold them. It talks to the processor only through the
// slots and the calls below.
//
// Threads: requests come from any thread, the audio thread included (atomics and a lock-free
// wake only). Preparation, release and the synchronous loads run on the host's message
// thread; a build runs on the loader thread; the audio thread only enters and leaves the
// processing section and reads the slots' pointers.
class ModelLoader : private juce::Thread
{
public:
  using ModelPair = PedalSlot::ModelPair;
  // Where profile i's .nam document comes from: its bytes and their count (null and 0 when
  // there is none). Called on the loader thread and during preparation.
  using ProfileSource = std::function<const char*(int index, int& size)>;

  // `installed` is called on the loader thread after each installation of a pedal's models
  // (their latency may have changed).
  // `cabinetInUse` tells whether the cabinet stage may still read a response.
  ModelLoader(std::array<PedalSlot, 2>& slots, CabinetSlot& cabinet, ProfileSource source,
              std::function<void()> installed, std::function<bool(const CabinetResponse*)> cabinetInUse);
  // Stops the thread; a build in progress gives up at its next stage.
  ~ModelLoader() override;
  ModelLoader(const ModelLoader&) = delete;
  ModelLoader& operator=(const ModelLoader&) = delete;

  void start();

  // ---- Preparation (message thread)

  struct Preparation
  {
    // The previous preparation had the same rate and block size (a host's re-prepare).
    bool sameSettings = false;
    unsigned int previousGeneration = 0;
  };
  // Starts a preparation: whatever a pass finishes for an earlier one is discarded from here on.
  Preparation beginPreparation(double sampleRate, int blockSize);
  // Loads a profile into the pedal now, on the calling thread (the embedded profiles build
  // in milliseconds, so the first block already plays them).
  void loadProfileSynchronously(PedalSlot& slot, int index, double sampleRate, int blockSize);
  // A pedal that plays a user model is built afresh by the loader for this preparation;
  // meanwhile it keeps its models when they were built for these very settings, and
  // otherwise passes its dry signal.
  void prepareUserModelPedal(PedalSlot& slot, bool keepInstalled);
  // The user's IR stops, to be built for the new settings; the stage has let go of it.
  void prepareCabinet();
  // Ends the preparation: passes may build for it from now on.
  void finishPreparation();
  void release();
  bool isPrepared() const { return prepared.load(); }

  // ---- Building (any thread but the audio thread)

  // A profile's model for one channel; null on any failure.
  std::unique_ptr<ResamplingNAM> loadProfileByIndex(int index, double sampleRate, int blockSize) const;
  // A profile's models for both channels, from one parse; empty on any failure.
  ModelPair loadProfileForChannels(int index, double sampleRate, int blockSize) const;

  // ---- The hand-over

  void installProfileModels(PedalSlot& slot, ModelPair&& incoming);
  // Installs only while prepared for `generation` and while the slot still wants what the
  // build served (its request and, for a profile, `profileIndex`); the caller frees
  // `incoming` otherwise.
  bool installProfileModelsIfCurrent(PedalSlot& slot, ModelPair&& incoming, unsigned int generation,
                                     unsigned int request, int profileIndex);

  // ---- Requests (any thread, the audio thread included)

  // Bit 0 Pedal A, bit 1 Pedal B, cabinetJob the cabinet; nothing while unprepared (the
  // next preparation loads what the slots ask for).
  void requestProfileLoad(int mask);
  static constexpr int cabinetJob = 4;
  // Waits until the loader has settled; false after timeoutMs.
  bool waitForPendingModelLoads(int timeoutMs);

  // ---- Reading the installed models (message thread)

  // The installed island's latency, or `fallback` when the pedal has no model.
  int installedLatency(const PedalSlot& slot, int fallback) const;
  bool isMuted(const PedalSlot& slot) const;

  // ---- The audio thread

  // Marks one block's use of the slots' models; the grace period waits for it.
  class ProcessingSection
  {
  public:
    explicit ProcessingSection(ModelLoader& loader);
    ~ProcessingSection();
    ProcessingSection(const ProcessingSection&) = delete;
    ProcessingSection& operator=(const ProcessingSection&) = delete;

  private:
    ModelLoader& owner;
  };

private:
  struct Target
  {
    double sampleRate;
    int blockSize;
    unsigned int generation;
  };
  struct RetiredModels
  {
    ModelPair models;
    std::uint64_t epoch = 0;
  };

  void run() override;
  ModelPair buildProfile(int index, double sampleRate, int blockSize, int channels) const;
  // Under modelSwapLock: what a pass builds for, or nothing while unprepared.
  std::optional<Target> currentTarget() const;
  void runLoaderPass(int pending);
  void loadPendingProfile(int pedal, unsigned int request, const Target& target);
  void loadPendingUserModel(int pedal, unsigned int request, const Target& target);
  void loadPendingCabinet(const Target& target);
  void freeRetiredCabinets();
  std::shared_ptr<const UserModel> decodeSessionModel(PedalSlot& slot, unsigned int request,
                                                      const std::shared_ptr<const UserModel>& encoded);
  void settle();
  void wake(int mask);
  bool allSettled() const;
  // Under modelSwapLock: the audio thread sees the new models from its next block on.
  RetiredModels publishModels(PedalSlot& slot, ModelPair&& incoming);
  void releaseAfterGracePeriod(RetiredModels&& retired);

  std::array<PedalSlot, 2>& slots;
  CabinetSlot& cabinet;
  const ProfileSource profileSource;
  const std::function<void()> installed;
  const std::function<bool(const CabinetResponse*)> cabinetInUse;

  mutable juce::CriticalSection modelSwapLock;
  std::atomic<bool> prepared{false};
  // What passes build for, written by beginPreparation and read by a pass together under
  // modelSwapLock, so a pass never pairs a new generation with an old rate.
  double loaderSampleRate = 44100.0;
  int loaderBlockSize = 512;
  std::atomic<unsigned int> loadGeneration{0};
  std::atomic<int> pendingLoads{0};
  std::atomic<bool> loaderBusy{false};
  std::atomic<int> activeProcessCalls{0};
  std::atomic<std::uint64_t> completedBlocks{0};
  // Signalled when the loader settles; only threads that wait for loads touch it.
  juce::WaitableEvent loadsSettled{false};
  // The loader's wake-up, safe to post from the audio thread.
  LoaderWake loaderWake;
};
