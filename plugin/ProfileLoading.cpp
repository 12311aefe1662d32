// The processor's profile loading: from a profile's document to two island-wrapped models,
// the loader thread, and the lock-free hand-over of models to the audio thread.

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "EmbeddedResources.h"
#include "ModelBuilder.h"
#include "nam/container_config.h"
#include "nam/convnet_config.h"
#include "nam/linear_config.h"
#include "nam/lstm_config.h"
#include "nam/slimmable_wavenet/config.h"
#include "nam/wavenet/config.h"

namespace
{
// Profile indices run from 0 to 19. Every range check and clamp below uses this count.
constexpr int kNumProfiles = 20;
// Upper bound on the loader's idle sleep. Even without a post it rechecks threadShouldExit and
// pendingLoads at least this often.
constexpr int kLoaderIdleWaitMs = 50;
} // namespace

void DuskrowAudioProcessor::registerNamParserIfNeeded(const std::string& architecture, nam::ConfigParser parser)
{
  auto& registry = nam::ConfigParserRegistry::instance();
  // A name that already has a parser keeps it. Registering it a second time from another processor
  // instance is skipped.
  if (!registry.hasParser(architecture))
    registry.registerParser(architecture, std::move(parser));
}

void DuskrowAudioProcessor::registerNamParsers()
{
  // A function-local static is initialised exactly once, even when several instances call this at
  // the same time, so the six registrations run on the first call only.
  static const bool registered = [] {
    registerNamParserIfNeeded("Linear", nam::linear::create_config);
    registerNamParserIfNeeded("ConvNet", nam::convnet::create_config);
    registerNamParserIfNeeded("LSTM", nam::lstm::create_config);
    registerNamParserIfNeeded("WaveNet", nam::wavenet::create_config);
    registerNamParserIfNeeded("SlimmableWavenet", nam::slimmable_wavenet::create_config);
    registerNamParserIfNeeded("SlimmableContainer", nam::container::create_config);
    return true;
  }();
  // The flag exists only to drive the one-time initialiser; nothing reads it.
  juce::ignoreUnused(registered);
}

// ---------------------------------------------------------------------------------------------
// From a document to a model

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::loadModelFromDocument(const char* data, const int size,
                                                                           const double sampleRate,
                                                                           const int blockSize)
{
  // A null or empty document yields no model without calling the builder.
  if (data == nullptr || size <= 0)
    return nullptr;
  // The builder returns a model per channel; only the first is handed back, and the other is
  // destroyed with the temporary result.
  return std::move(model_builder::build({std::string_view(data, static_cast<std::size_t>(size)), sampleRate, blockSize})
                     .models[0]);
}

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::loadProfileByIndex(const int index, const double sampleRate,
                                                                        const int blockSize) const
{
  // The unsigned cast folds both bounds into one test: -1 becomes a huge value, so negative
  // indices and indices of 20 or more alike return null.
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(kNumProfiles))
    return nullptr;
  try
  {
    int size = 0;
    // profileSource fills size next to the pointer; a null or empty result ends in
    // loadModelFromDocument's check.
    const char* data = profileSource(index, size);
    return loadModelFromDocument(data, size, sampleRate, blockSize);
  }
  catch (...) // a source of documents that throws is a missing profile
  {
    return nullptr;
  }
}

const char* DuskrowAudioProcessor::embeddedProfile(const int index, int& size)
{
  // Cleared first, so a rejected index leaves the caller a zero size as well as a null pointer.
  size = 0;
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(kNumProfiles))
    return nullptr;
  return getNamedResourceByOriginalFilename(profileResourceFiles[static_cast<std::size_t>(index)], size);
}

DuskrowAudioProcessor::ModelPair DuskrowAudioProcessor::loadProfileForChannels(const int index,
                                                                               const double sampleRate,
                                                                               const int blockSize) const
{
  // Out of range gives an empty pair, so both channels come back null.
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(kNumProfiles))
    return {};
  try
  {
    int size = 0;
    const char* data = profileSource(index, size);
    // An empty document gives an empty pair without invoking the builder.
    if (data == nullptr || size <= 0)
      return {};
    // One parse for both channels.
    return model_builder::build({std::string_view(data, static_cast<std::size_t>(size)), sampleRate, blockSize})
      .models;
  }
  catch (...) // a source of documents that throws is a missing profile
  {
    return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Synchronous loads (prepareToPlay)

void DuskrowAudioProcessor::loadPedalAProfile(const int index, const double sampleRate, const int blockSize)
{
  loadPedalSynchronously(pedalAModels, pedalAModelPointers, loadedProfileA, index, sampleRate, blockSize);
}

void DuskrowAudioProcessor::loadPedalBProfile(const int index, const double sampleRate, const int blockSize)
{
  loadPedalSynchronously(pedalBModels, pedalBModelPointers, loadedProfileB, index, sampleRate, blockSize);
}

void DuskrowAudioProcessor::loadPedalSynchronously(ModelPair& owned, ModelPointers& pointers, std::atomic<int>& loaded,
                                                   const int index, const double sampleRate, const int blockSize)
{
  // Out-of-range indices are clamped, not refused: 25 loads profile 19 and -3 loads profile 0. The
  // clamped value is what loaded records, so pedalSettled compares like with like.
  const int clamped = std::clamp(index, 0, kNumProfiles - 1);
  // A failed build still installs its null pair, clearing the pedal rather than leaving the
  // previous profile playing.
  installProfileModels(owned, pointers, loadProfileForChannels(clamped, sampleRate, blockSize));
  loaded = clamped;
  updateLatency();
}

// ---------------------------------------------------------------------------------------------
// Hand-over

void DuskrowAudioProcessor::installProfileModels(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming)
{
  // Declared outside the lock so the old models outlive it and are freed after the grace period,
  // without holding modelSwapLock while waiting for the audio thread.
  RetiredModels retired;
  {
    const juce::ScopedLock lock(modelSwapLock);
    retired = publishModels(owned, pointers, std::move(incoming));
  }
  releaseAfterGracePeriod(std::move(retired));
}

bool DuskrowAudioProcessor::installProfileModelsIfCurrent(ModelPair& owned, ModelPointers& pointers,
                                                          ModelPair&& incoming, const unsigned int generation,
                                                          const int profileIndex, const std::atomic<int>& requested)
{
  // Checked under modelSwapLock in installModelsIf, so a new preparation (new generation) or a
  // newer profile choice made during the build makes this result stale.
  return installModelsIf(owned, pointers, std::move(incoming),
                         [&] { return generation == loadGeneration && profileIndex == requested; });
}

bool DuskrowAudioProcessor::installModelsIf(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming,
                                            const std::function<bool()>& stillWanted)
{
  RetiredModels retired;
  {
    const juce::ScopedLock lock(modelSwapLock);
    // On any of these the call returns false without touching incoming, and the caller still owns
    // the built models and destroys them.
    if (threadShouldExit() || !prepared || !stillWanted())
      return false;
    retired = publishModels(owned, pointers, std::move(incoming));
  }
  releaseAfterGracePeriod(std::move(retired));
  return true;
}

// Under modelSwapLock: the audio thread sees the new models from its next block on.
DuskrowAudioProcessor::RetiredModels DuskrowAudioProcessor::publishModels(ModelPair& owned, ModelPointers& pointers,
                                                                          ModelPair&& incoming)
{
  RetiredModels retired;
  for (std::size_t i = 0; i < 2; ++i)
  {
    // Not a release store alone: the grace period's reading of the section counters must
    // not move ahead of this store, or a block entering just then could take the old model.
    pointers[i].store(incoming[i].get());
    // The old owner moves into retired before the new one takes its place, so the pointer the
    // audio thread may still hold stays valid until releaseAfterGracePeriod.
    retired.models[i] = std::move(owned[i]);
    owned[i] = std::move(incoming[i]);
  }
  // The epoch is the completed-block count at the swap; the grace period ends once it moves on.
  retired.epoch = completedBlocks.load();
  return retired;
}

// Frees the old models once no audio block can still hold them: either no block is inside
// the processing section, or the one that was has finished since the swap.
void DuskrowAudioProcessor::releaseAfterGracePeriod(RetiredModels&& retired)
{
  // Polls every millisecond until no block is active or a block has completed since the swap. For
  // example, with epoch 100 and one call active, it waits until completedBlocks reads 101 or
  // activeProcessCalls reads 0.
  while (activeProcessCalls.load() != 0 && completedBlocks.load() == retired.epoch && !threadShouldExit())
    juce::Thread::sleep(1);
  retired.models[1].reset();
  retired.models[0].reset();
}

// ---------------------------------------------------------------------------------------------
// Requests (any thread, the audio thread included: atomics and a lock-free wake only)

int DuskrowAudioProcessor::profileIndexFor(const RawParameter& parameter, const float value)
{
  // A non-finite value (NaN or infinity) is replaced by the parameter's fallback before rounding.
  const float finite = std::isfinite(value) ? value : parameter.fallback;
  // The value is clamped to 0..19, then +0.5 and truncation round to nearest: 3.4 gives 3, 3.5
  // gives 4, and 25 gives 19.
  return static_cast<int>(std::clamp(finite, 0.0f, static_cast<float>(kNumProfiles - 1)) + 0.5f);
}

unsigned int DuskrowAudioProcessor::PedalRequest::next(const unsigned int state, const bool userModel)
{
  // The serial sits above bit 0 and the source flag in bit 0. If serialOf(state) is 5, a
  // user-model request becomes (6 << 1) | 1 = 13 and a built-in one 12.
  return ((serialOf(state) + 1u) << 1) | (userModel ? 1u : 0u);
}

unsigned int DuskrowAudioProcessor::choosePedalSource(const int pedal, const bool userModel)
{
  auto& request = pedalRequests[static_cast<std::size_t>(pedal)];
  unsigned int state = request.load();
  // On failure compare_exchange_weak reloads state, so the next value is rebuilt from the latest
  // serial. Concurrent callers therefore each publish a distinct serial.
  while (!request.compare_exchange_weak(state, PedalRequest::next(state, userModel)))
  {
  }
  // Recomputed from the state that won the exchange, so it equals the value actually stored.
  return PedalRequest::next(state, userModel);
}

void DuskrowAudioProcessor::parameterChanged(const juce::String& parameterID, const float newValue)
{
  // Only the two profile parameters concern the loader; any other ID returns at once.
  const int pedal = parameterID == "pedalAProfile" ? 0 : (parameterID == "pedalBProfile" ? 1 : -1);
  if (pedal < 0)
    return;
  auto& requested = pedal == 0 ? requestedProfileA : requestedProfileB;
  const int index = profileIndexFor(pedal == 0 ? raw.pedalAProfile : raw.pedalBProfile, newValue);
  // The index is stored before the request changes, so a loader that sees the new request also
  // sees this index.
  requested = index;
  // Choosing a built-in profile takes the pedal back from a user model, and wins over any
  // user-model load still under way (its serial is now stale).
  choosePedalSource(pedal, false);
  // A pedal already playing this index, with no user model active, needs no pass.
  if (prepared && !pedalSettled(pedal))
    requestLoads(1 << pedal);
}

void DuskrowAudioProcessor::requestProfileLoad(const int mask)
{
  if (prepared)
    requestLoads(mask);
}

void DuskrowAudioProcessor::requestLoads(const int mask)
{
  // fetch_or accumulates the pedal bits (1 for A, 2 for B, 3 for both) until the loader takes them
  // all with one exchange; the post wakes it early from its idle wait.
  pendingLoads.fetch_or(mask);
  loaderWake.post();
}

// ---------------------------------------------------------------------------------------------
// The loader thread

std::optional<DuskrowAudioProcessor::LoadTarget> DuskrowAudioProcessor::currentLoadTarget()
{
  // Under the swap lock, prepared, the sample rate, the block size and the generation are read as
  // one consistent snapshot.
  const juce::ScopedLock lock(modelSwapLock);
  if (!prepared)
    return std::nullopt;
  return LoadTarget{loaderSampleRate, loaderBlockSize, loadGeneration.load()};
}

void DuskrowAudioProcessor::run()
{
  while (!threadShouldExit())
  {
    // Busy only when there is something to take: an idle pass that raised the flag could
    // make a zero-timeout waitForPendingModelLoads report pending work that does not exist.
    if (pendingLoads.load() != 0)
      loaderBusy = true;
    // Takes and clears every queued bit at once; bits set after this wait for the next iteration.
    const int pending = pendingLoads.exchange(0);
    if (pending != 0 && prepared)
    {
      runLoaderPass(pending);
      // Loops again without waiting, so work queued during a pass, including runLoaderPass's own
      // re-request, runs at once.
      continue;
    }
    // Bits taken while unprepared are dropped: the next prepareToPlay loads what is requested.
    settleLoader();
    // Sleeps until a post or kLoaderIdleWaitMs, whichever comes first.
    loaderWake.wait(kLoaderIdleWaitMs);
  }
}

void DuskrowAudioProcessor::runLoaderPass(const int pending)
{
  // With no target (unprepared) no pedal loads, but the settle decision below still runs.
  if (const auto target = currentLoadTarget())
  {
    for (int pedal = 0; pedal < 2 && !threadShouldExit(); ++pedal)
    {
      if ((pending & (1 << pedal)) == 0)
        continue;
      // The request is read once here and compared again before installing, so a choice made
      // during the build discards this pass's result.
      const unsigned int request = pedalRequests[static_cast<std::size_t>(pedal)].load();
      if (PedalRequest::wantsUserModel(request))
        loadPendingUserModel(pedal, request, *target);
      else if (pedal == 0)
        loadPendingPedal(pedalAModels, pedalAModelPointers, requestedProfileA, loadedProfileA, request, *target);
      else
        loadPendingPedal(pedalBModels, pedalBModelPointers, requestedProfileB, loadedProfileB, request, *target);
    }
  }
  // If either pedal is still unsettled, say its request changed mid-build, both bits are queued
  // again instead of reporting the loader idle.
  if (!prepared || threadShouldExit() || (pedalSettled(0) && pedalSettled(1)))
    settleLoader();
  else
    requestLoads(3);
}

bool DuskrowAudioProcessor::pedalSettled(const int pedal) const
{
  const auto p = static_cast<std::size_t>(pedal);
  const unsigned int request = pedalRequests[p].load();
  // A user-model request is settled only once the loader has served exactly this value, serial and
  // flag alike.
  if (PedalRequest::wantsUserModel(request))
    return servedRequest[p] == request;
  const bool profileLoaded = pedal == 0 ? requestedProfileA == loadedProfileA : requestedProfileB == loadedProfileB;
  const bool present = pedal == 0 ? arePedalAModelsLoaded() : arePedalBModelsLoaded();
  // A profile that failed to build is settled too: the loader never retries it by itself.
  return profileLoaded && (present || loadedProfileFailed[p]) && !userModelActive[p];
}

void DuskrowAudioProcessor::settleLoader()
{
  // Cleared before the signal, so a waiter woken by loadsSettled already sees the loader as not
  // busy.
  loaderBusy = false;
  loadsSettled.signal();
}

void DuskrowAudioProcessor::loadPendingPedal(ModelPair& owned, ModelPointers& pointers, std::atomic<int>& requested,
                                             std::atomic<int>& loaded, const unsigned int request,
                                             const LoadTarget& target)
{
  // The dry delay lines follow the installed models on the audio thread, and a changed
  // latency is reported from the message thread: a pass touches neither.
  const auto pedal = static_cast<std::size_t>(&owned == &pedalAModels ? 0 : 1);
  // Clamped the same way as loadPedalSynchronously, so the index stored in loaded compares
  // directly with the requested one.
  const int index = std::clamp(requested.load(), 0, kNumProfiles - 1);
  // Checked before the build, which can be slow; a pedal already right costs nothing.
  if (pedalSettled(static_cast<int>(pedal)))
    return;
  auto models = loadProfileForChannels(index, target.sampleRate, target.blockSize);
  // Taken before the move: a null channel means the profile did not build.
  const bool failed = !models[0] || !models[1];
  // Beyond the generation and index, the whole request value must be unchanged, so a user model
  // chosen during the build also rejects this result.
  const bool installed = installModelsIf(owned, pointers, std::move(models), [&] {
    return target.generation == loadGeneration && index == requested && pedalRequests[pedal] == request;
  });
  if (!installed)
    return;
  loaded = index;
  loadedProfileFailed[pedal] = failed;
  // A built-in profile has no measured core share, so the heavy warning clears.
  pedalCoreShare[pedal] = 0.0f;
  // The exchange both clears the flag and reports whether a user model was playing; only then is
  // the playing entry dropped.
  if (userModelActive[pedal].exchange(false))
  {
    const juce::ScopedLock lock(userModelLock);
    auto& slot = userModelSlots[pedal];
    slot.playing.reset();
    // A profile chosen after a session's unplayable model replaced it: the user's word.
    if (PedalRequest::serialOf(request) > slot.keptSerial)
      slot.kept.reset();
  }
  else
  {
    const juce::ScopedLock lock(userModelLock);
    auto& slot = userModelSlots[pedal];
    // Only a request with a higher serial than keptSerial drops the kept model. With keptSerial 4,
    // a serial-4 request leaves it and a serial-5 request clears it.
    if (PedalRequest::serialOf(request) > slot.keptSerial)
      slot.kept.reset();
  }
  // Latency is reported from the message thread, never from this loader pass.
  latencyReporter.triggerAsyncUpdate();
}

bool DuskrowAudioProcessor::waitForPendingModelLoads(const int timeoutMs)
{
  const double start = juce::Time::getMillisecondCounterHiRes();
  while (true)
  {
    // Done only when no pass is running, no bits are queued and both pedals are settled.
    if (!loaderBusy && pendingLoads == 0 && pedalSettled(0) && pedalSettled(1))
      return true;
    // A negative timeout counts as zero. For example, with a 100 ms timeout and 30 ms elapsed, 70
    // ms remain.
    const double remaining = std::max(0, timeoutMs) + start - juce::Time::getMillisecondCounterHiRes();
    if (remaining <= 0.0)
      return false;
    // Waits at most 20 ms at a time, so a signal missed between the check and the wait costs no
    // more than that before the next check.
    loadsSettled.wait(std::min(20.0, remaining));
  }
}

bool DuskrowAudioProcessor::arePedalAModelsLoaded() const
{
  // A pedal counts as loaded only when both channels have a model.
  return pedalAModelPointers[0].load() != nullptr && pedalAModelPointers[1].load() != nullptr;
}

bool DuskrowAudioProcessor::arePedalBModelsLoaded() const
{
  return pedalBModelPointers[0].load() != nullptr && pedalBModelPointers[1].load() != nullptr;
}

// ---------------------------------------------------------------------------------------------
// User models

bool DuskrowAudioProcessor::loadUserModelFile(const int pedal, const juce::File& file)
{
  if (pedal != 0 && pedal != 1)
    return false;
  try
  {
    // Both reading and queuing may throw; the message becomes the pedal's error and the call
    // returns false.
    loadUserModel(pedal, readUserModelFile(file));
    return true;
  }
  catch (const std::exception& e)
  {
    const juce::ScopedLock lock(userModelLock);
    userModelSlots[static_cast<std::size_t>(pedal)].error = model_builder::oneLine(e.what());
    return false;
  }
}

void DuskrowAudioProcessor::loadUserModel(const int pedal, UserModel model)
{
  if (pedal != 0 && pedal != 1)
    return;
  const auto p = static_cast<std::size_t>(pedal);
  {
    const juce::ScopedLock lock(userModelLock);
    auto& slot = userModelSlots[p];
    slot.error.clear();
    // wanted is set and the request changed under the same lock, so a loader that sees the new
    // request also finds this model.
    slot.wanted = std::make_shared<const UserModel>(std::move(model));
    choosePedalSource(pedal, true);
  }
  // When unprepared, the request stays recorded in pedalRequests and no pass is queued.
  if (prepared)
    requestLoads(1 << pedal);
}

void DuskrowAudioProcessor::useBuiltInProfile(const int pedal)
{
  if (pedal != 0 && pedal != 1)
    return;
  {
    const juce::ScopedLock lock(userModelLock);
    userModelSlots[static_cast<std::size_t>(pedal)].error.clear();
  }
  // A new built-in serial makes any user-model load still under way stale.
  choosePedalSource(pedal, false);
  if (prepared && !pedalSettled(pedal))
    requestLoads(1 << pedal);
}

bool DuskrowAudioProcessor::isUserModelActive(const int pedal) const
{
  return (pedal == 0 || pedal == 1) && userModelActive[static_cast<std::size_t>(pedal)];
}

juce::String DuskrowAudioProcessor::getUserModelName(const int pedal) const
{
  if (pedal != 0 && pedal != 1)
    return {};
  const juce::ScopedLock lock(userModelLock);
  const auto& playing = userModelSlots[static_cast<std::size_t>(pedal)].playing;
  return playing ? playing->name : juce::String();
}

juce::String DuskrowAudioProcessor::getUserModelPath(const int pedal) const
{
  if (pedal != 0 && pedal != 1)
    return {};
  const juce::ScopedLock lock(userModelLock);
  const auto& playing = userModelSlots[static_cast<std::size_t>(pedal)].playing;
  return playing ? playing->path : juce::String();
}

juce::String DuskrowAudioProcessor::getLoadError(const int pedal) const
{
  if (pedal != 0 && pedal != 1)
    return {};
  const juce::ScopedLock lock(userModelLock);
  return userModelSlots[static_cast<std::size_t>(pedal)].error;
}

juce::String DuskrowAudioProcessor::getPedalStatus(const int pedal) const
{
  if (pedal != 0 && pedal != 1)
    return {};
  const auto p = static_cast<std::size_t>(pedal);
  // Status priority: a load error first, then mute, then a pending user-model load, then a heavy
  // load; otherwise empty.
  if (const auto error = getLoadError(pedal); error.isNotEmpty())
    return error;
  if (isPedalMuted(pedal))
    return "muted: its model's output is not a number";
  const unsigned int request = pedalRequests[p].load();
  if (PedalRequest::wantsUserModel(request) && servedRequest[p] != request)
  {
    const juce::ScopedLock lock(userModelLock);
    const auto& wanted = userModelSlots[p].wanted;
    return "loading " + (wanted ? wanted->name : juce::String("model")) + "...";
  }
  const float share = pedalCoreShare[p];
  // A measured share of 0.42 at or above kHeavyCoreShare reads "heavy: about 42 % of a core".
  if (share >= kHeavyCoreShare)
    return "heavy: about " + juce::String(juce::roundToInt(share * 100.0f)) + " % of a core";
  return {};
}

bool DuskrowAudioProcessor::isPedalMuted(const int pedal) const
{
  // The owned pair is swapped under this lock, so the models are not freed while being asked.
  const juce::ScopedLock lock(modelSwapLock);
  for (const auto& model : ownedModels(pedal))
    if (model && model->isMuted())
      return true;
  return false;
}

void DuskrowAudioProcessor::loadPendingUserModel(const int pedal, const unsigned int request, const LoadTarget& target)
{
  const auto p = static_cast<std::size_t>(pedal);
  std::shared_ptr<const UserModel> wanted;
  {
    const juce::ScopedLock lock(userModelLock);
    // Only the shared pointer is copied under the lock; decoding and building then run without it.
    wanted = userModelSlots[p].wanted;
  }
  if (pedalRequests[p] != request || !wanted)
    return;
  // A model from a session carries only its saved form and is decoded before it can be built.
  if (wanted->document.empty() && wanted->savedForm)
    wanted = decodeSessionModel(pedal, request, wanted);
  if (!wanted)
    return;
  {
    const juce::ScopedLock lock(userModelLock);
    // The same document already plays at this preparation: a state recall keeps it, without
    // a rebuild or a click.
    const auto& playing = userModelSlots[p].playing;
    // Same preparation, same document, already active: the request is marked served without
    // rebuilding.
    if (userModelActive[p] && installedGeneration[p] == target.generation && playing
        && playing->document == wanted->document)
    {
      // A session's model carries its saved form; a file loaded again keeps the one made.
      if (wanted->savedForm)
        userModelSlots[p].playing = wanted;
      // Here a request whose serial equals keptSerial also drops the kept model.
      if (userModelSlots[p].keptSerial <= PedalRequest::serialOf(request))
        userModelSlots[p].kept.reset();
      servedRequest[p] = request;
      return;
    }
  }
  // The builder polls this and abandons the build once the thread exits, the request changes or a
  // new preparation starts.
  const auto stale = [&] { return threadShouldExit() || pedalRequests[p] != request || target.generation != loadGeneration; };
  auto built = model_builder::build({wanted->document, target.sampleRate, target.blockSize,
                                     model_builder::Source::userFile, stale});
  if (!built.ok())
  {
    if (!built.error.empty()) // empty when abandoned: a newer request or preparation takes over
      refuseUserModel(pedal, request, *wanted, built.error);
    return;
  }
  std::shared_ptr<const UserModel> playing = wanted;
  // A model read from a file gets a display name from the built model's name and its path; a
  // session's model keeps the name it was saved with.
  if (!wanted->savedForm)
  {
    UserModel named = *wanted;
    named.name = userModelName(built.name, wanted->path);
    playing = std::make_shared<const UserModel>(std::move(named));
  }
  const bool installed = installModelsIf(ownedModels(pedal), modelPointers(pedal), std::move(built.models),
                                         [&] { return target.generation == loadGeneration && pedalRequests[p] == request; });
  if (!installed)
    return;
  {
    const juce::ScopedLock lock(userModelLock);
    auto& slot = userModelSlots[p];
    slot.playing = playing;
    if (slot.wanted == wanted)
      slot.wanted = playing;
    if (slot.keptSerial <= PedalRequest::serialOf(request))
      slot.kept.reset();
    slot.error.clear();
    // The flags and slot entries change together under userModelLock, so the status getters see
    // either the old model or the new one complete.
    userModelActive[p] = true;
    installedGeneration[p] = target.generation;
    servedRequest[p] = request;
  }
  (pedal == 0 ? loadedProfileA : loadedProfileB) = -1;
  // The builder's measured share drives getPedalStatus's heavy warning.
  pedalCoreShare[p] = static_cast<float>(built.coreShare);
  latencyReporter.triggerAsyncUpdate();
  if (!playing->savedForm)
  {
    // Saving must not compress on the message thread: the session's form is made here, once.
    auto stored = std::make_shared<const UserModel>(withSavedForm(*playing, pedal));
    const juce::ScopedLock lock(userModelLock);
    auto& slot = userModelSlots[p];
    // Replaced only if no newer model took the slot while the saved form was being made.
    if (slot.playing == playing)
      slot.playing = stored;
    if (slot.wanted == playing)
      slot.wanted = stored;
  }
}

// A session's model arrives encoded; decoded here, the slot's entries become the decoded model.
std::shared_ptr<const UserModel> DuskrowAudioProcessor::decodeSessionModel(const int pedal, const unsigned int request,
                                                                          const std::shared_ptr<const UserModel>& encoded)
{
  const auto p = static_cast<std::size_t>(pedal);
  std::shared_ptr<const UserModel> decoded;
  try
  {
    UserModel model = *encoded;
    // A decoding failure throws; the slot is left as it was and the model is refused below.
    model.document = decodeSavedDocument(*encoded->savedForm);
    decoded = std::make_shared<const UserModel>(std::move(model));
  }
  catch (const std::exception& e)
  {
    refuseUserModel(pedal, request, *encoded, e.what());
    return nullptr;
  }
  const juce::ScopedLock lock(userModelLock);
  auto& slot = userModelSlots[p];
  // Only entries still pointing at the encoded object are replaced, so a model chosen meanwhile
  // keeps its place.
  if (slot.wanted == encoded)
    slot.wanted = decoded;
  if (slot.kept == encoded)
    slot.kept = decoded;
  return decoded;
}

// The pedal keeps what it plays: a user model that plays stays wanted; otherwise the profile
// parameter decides. A profile chosen meanwhile has changed the request, and wins.
void DuskrowAudioProcessor::refuseUserModel(const int pedal, const unsigned int request, const UserModel& model,
                                            const std::string& reason)
{
  const auto p = static_cast<std::size_t>(pedal);
  const juce::ScopedLock lock(userModelLock);
  auto& slot = userModelSlots[p];
  // A request changed since this load began takes precedence: no error is shown and nothing falls
  // back.
  if (pedalRequests[p] != request)
    return;
  const auto file = juce::File::createFileWithoutCheckingPath(model.path).getFileName();
  const std::string line = model.path.isNotEmpty() ? (file + ": ").toStdString() + reason : reason;
  slot.error = juce::String::fromUTF8(model_builder::oneLine(line).c_str());
  // The pedal falls back to what it plays, or to the profile parameter when no user model plays.
  slot.wanted = slot.playing;
  // The same serial with the flag set only if a user model plays: a user-model request with serial
  // s and nothing playing becomes the built-in request (s << 1).
  const unsigned int fallback = (PedalRequest::serialOf(request) << 1) | (slot.playing ? 1u : 0u);
  unsigned int expected = request;
  // Succeeds only if no new request arrived under the lock; marking the fallback served lets
  // pedalSettled hold for a playing user model.
  if (pedalRequests[p].compare_exchange_strong(expected, fallback))
    servedRequest[p] = fallback;
}
