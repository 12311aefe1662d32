#include "ModelLoader.h"

#include <algorithm>

#include "EmbeddedResources.h"
#include "ModelBuilder.h"

ModelLoader::ModelLoader(std::array<PedalSlot, 2>& pedalSlots, CabinetSlot& cabinetSlot, ProfileSource source,
                         std::function<void()> onInstalled, std::function<bool(const CabinetResponse*)> inUse)
: juce::Thread("Hollowgrit A2 model loader")
, slots(pedalSlots)
, cabinet(cabinetSlot)
, profileSource(std::move(source))
, installed(std::move(onInstalled))
, cabinetInUse(std::move(inUse))
{
}

ModelLoader::~ModelLoader()
{
  {
    const juce::ScopedLock lock(modelSwapLock);
    prepared = false;
    ++loadGeneration;
    pendingLoads = 0;
  }
  signalThreadShouldExit();
  loaderWake.post();
  // A build gives up between its stages once asked to exit, so waiting without a time-out
  // joins promptly and never has the thread killed in the middle of a load.
  stopThread(-1);
}

void ModelLoader::start()
{
  startThread(juce::Thread::Priority::normal);
}

// ---------------------------------------------------------------------------------------------
// Preparation

ModelLoader::Preparation ModelLoader::beginPreparation(const double sampleRate, const int blockSize)
{
  // One snapshot for the loader: a pass sees either the old generation (and is then
  // discarded) or the new one with the new rate and block size.
  const juce::ScopedLock lock(modelSwapLock);
  const Preparation previous{prepared && loaderSampleRate == sampleRate && loaderBlockSize == blockSize,
                             loadGeneration.load()};
  prepared = false;
  ++loadGeneration;
  pendingLoads = 0;
  loaderSampleRate = sampleRate;
  loaderBlockSize = blockSize;
  return previous;
}

void ModelLoader::loadProfileSynchronously(PedalSlot& slot, const int index, const double sampleRate,
                                           const int blockSize)
{
  const int clamped = std::clamp(index, 0, numProfiles - 1);
  installProfileModels(slot, loadProfileForChannels(clamped, sampleRate, blockSize));
  slot.loadedProfile = clamped;
}

void ModelLoader::prepareUserModelPedal(PedalSlot& slot, const bool keepInstalled)
{
  slot.loadedProfile = -1;
  slot.servedRequest = 0;
  if (keepInstalled && slot.userModelActive)
    return;
  installProfileModels(slot, {});
  slot.userModelActive = false;
  slot.coreShare = 0.0f;
}

void ModelLoader::prepareCabinet()
{
  cabinet.stopPlaying(completedBlocks.load());
  freeRetiredCabinets();
}

void ModelLoader::finishPreparation()
{
  prepared = true;
  loadsSettled.signal();
}

void ModelLoader::release()
{
  {
    const juce::ScopedLock lock(modelSwapLock);
    prepared = false;
    ++loadGeneration;
    pendingLoads = 0;
  }
  loaderWake.post();
}

// ---------------------------------------------------------------------------------------------
// Building

std::unique_ptr<ResamplingNAM> ModelLoader::loadProfileByIndex(const int index, const double sampleRate,
                                                               const int blockSize) const
{
  return std::move(buildProfile(index, sampleRate, blockSize, 1)[0]);
}

ModelLoader::ModelPair ModelLoader::loadProfileForChannels(const int index, const double sampleRate,
                                                           const int blockSize) const
{
  return buildProfile(index, sampleRate, blockSize, 2);
}

ModelLoader::ModelPair ModelLoader::buildProfile(const int index, const double sampleRate, const int blockSize,
                                                 const int channels) const
{
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(numProfiles))
    return {};
  try
  {
    int size = 0;
    const char* data = profileSource(index, size);
    if (data == nullptr || size <= 0)
      return {};
    model_builder::Request request;
    request.text = std::string_view(data, static_cast<std::size_t>(size));
    request.sampleRate = sampleRate;
    request.blockSize = blockSize;
    request.channels = channels;
    return model_builder::build(request).models;
  }
  catch (...) // a source of documents that throws is a missing profile
  {
    return {};
  }
}

// ---------------------------------------------------------------------------------------------
// The hand-over

void ModelLoader::installProfileModels(PedalSlot& slot, ModelPair&& incoming)
{
  RetiredModels retired;
  {
    const juce::ScopedLock lock(modelSwapLock);
    retired = publishModels(slot, std::move(incoming));
  }
  releaseAfterGracePeriod(std::move(retired));
}

bool ModelLoader::installProfileModelsIfCurrent(PedalSlot& slot, ModelPair&& incoming, const unsigned int generation,
                                                const unsigned int request, const int profileIndex)
{
  RetiredModels retired;
  {
    const juce::ScopedLock lock(modelSwapLock);
    if (threadShouldExit() || !prepared || generation != loadGeneration || !slot.stillChosen(request, profileIndex))
      return false;
    retired = publishModels(slot, std::move(incoming));
  }
  releaseAfterGracePeriod(std::move(retired));
  return true;
}

ModelLoader::RetiredModels ModelLoader::publishModels(PedalSlot& slot, ModelPair&& incoming)
{
  RetiredModels retired;
  for (std::size_t i = 0; i < 2; ++i)
  {
    // Not a release store alone: the grace period's reading of the section counters must
    // not move ahead of this store, or a block entering just then could take the old model.
    slot.modelPointers[i].store(incoming[i].get());
    retired.models[i] = std::move(slot.models[i]);
    slot.models[i] = std::move(incoming[i]);
  }
  retired.epoch = completedBlocks.load();
  return retired;
}

// Frees the old models once no audio block can still hold them: either no block is inside
// the processing section, or the one that was has finished since the swap.
void ModelLoader::releaseAfterGracePeriod(RetiredModels&& retired)
{
  while (activeProcessCalls.load() != 0 && completedBlocks.load() == retired.epoch && !threadShouldExit())
    juce::Thread::sleep(1);
  retired.models[1].reset();
  retired.models[0].reset();
}

ModelLoader::ProcessingSection::ProcessingSection(ModelLoader& loader)
: owner(loader)
{
  owner.activeProcessCalls.fetch_add(1);
}

ModelLoader::ProcessingSection::~ProcessingSection()
{
  owner.completedBlocks.fetch_add(1);
  owner.activeProcessCalls.fetch_sub(1);
}

int ModelLoader::installedLatency(const PedalSlot& slot, const int fallback) const
{
  const juce::ScopedLock lock(modelSwapLock);
  const auto& model = slot.models[0];
  return model ? model->island.getLatencySamples() : fallback;
}

bool ModelLoader::isMuted(const PedalSlot& slot) const
{
  const juce::ScopedLock lock(modelSwapLock);
  return std::any_of(slot.models.begin(), slot.models.end(),
                     [](const auto& model) { return model && model->isMuted(); });
}

// ---------------------------------------------------------------------------------------------
// Requests

void ModelLoader::requestProfileLoad(const int mask)
{
  if (prepared)
    wake(mask);
}

void ModelLoader::wake(const int mask)
{
  pendingLoads.fetch_or(mask);
  loaderWake.post();
}

bool ModelLoader::allSettled() const
{
  return slots[0].settled() && slots[1].settled() && cabinet.settled();
}

bool ModelLoader::waitForPendingModelLoads(const int timeoutMs)
{
  const double start = juce::Time::getMillisecondCounterHiRes();
  while (true)
  {
    if (!loaderBusy && pendingLoads == 0 && allSettled())
      return true;
    const double remaining = std::max(0, timeoutMs) + start - juce::Time::getMillisecondCounterHiRes();
    if (remaining <= 0.0)
      return false;
    loadsSettled.wait(std::min(20.0, remaining));
  }
}

// ---------------------------------------------------------------------------------------------
// The loader thread

std::optional<ModelLoader::Target> ModelLoader::currentTarget() const
{
  const juce::ScopedLock lock(modelSwapLock);
  if (!prepared)
    return std::nullopt;
  return Target{loaderSampleRate, loaderBlockSize, loadGeneration.load()};
}

void ModelLoader::run()
{
  while (!threadShouldExit())
  {
    // Busy only when there is something to take: an idle pass that raised the flag could
    // make a zero-timeout waitForPendingModelLoads report pending work that does not exist.
    if (pendingLoads.load() != 0)
      loaderBusy = true;
    const int pending = pendingLoads.exchange(0);
    if (pending != 0 && prepared)
    {
      runLoaderPass(pending);
      continue;
    }
    // Bits taken while unprepared are dropped: the next preparation loads what is asked for.
    // Every request, preparation and the destructor post a wake, so the loader sleeps until one.
    settle();
    loaderWake.wait();
  }
}

void ModelLoader::runLoaderPass(const int pending)
{
  if (const auto target = currentTarget())
  {
    for (int pedal = 0; pedal < 2 && !threadShouldExit(); ++pedal)
    {
      if ((pending & (1 << pedal)) == 0)
        continue;
      const unsigned int request = slots[static_cast<std::size_t>(pedal)].currentRequest();
      if (PedalSlot::Choice::wantsUserModel(request))
        loadPendingUserModel(pedal, request, *target);
      else
        loadPendingProfile(pedal, request, *target);
    }
    if ((pending & cabinetJob) != 0 && !threadShouldExit())
      loadPendingCabinet(*target);
  }
  freeRetiredCabinets();
  if (!prepared || threadShouldExit() || allSettled())
    settle();
  else
    wake(3 | cabinetJob);
}

void ModelLoader::settle()
{
  loaderBusy = false;
  loadsSettled.signal();
}

void ModelLoader::loadPendingProfile(const int pedal, const unsigned int request, const Target& target)
{
  // The dry delay lines follow the installed models on the audio thread, and a changed
  // latency is reported from the message thread: a pass touches neither.
  auto& slot = slots[static_cast<std::size_t>(pedal)];
  const int index = std::clamp(slot.requestedProfile.load(), 0, numProfiles - 1);
  if (slot.settled())
    return;
  auto models = loadProfileForChannels(index, target.sampleRate, target.blockSize);
  const bool failed = !models[0] || !models[1];
  if (!installProfileModelsIfCurrent(slot, std::move(models), target.generation, request, index))
    return;
  slot.profileInstalled(index, failed, request);
  installed();
}

void ModelLoader::loadPendingUserModel(const int pedal, const unsigned int request, const Target& target)
{
  auto& slot = slots[static_cast<std::size_t>(pedal)];
  auto wanted = slot.wantedUserModel();
  if (slot.currentRequest() != request || !wanted)
    return;
  if (wanted->document.empty() && wanted->savedForm)
    wanted = decodeSessionModel(slot, request, wanted);
  // The same document already plays at this preparation: a state recall keeps it, without
  // a rebuild or a click.
  if (!wanted || slot.servesWithoutBuild(wanted, request, target.generation))
    return;
  model_builder::Request build;
  build.text = wanted->document;
  build.sampleRate = target.sampleRate;
  build.blockSize = target.blockSize;
  build.source = model_builder::Source::userFile;
  build.cancelled = [&] {
    return threadShouldExit() || slot.currentRequest() != request || target.generation != loadGeneration;
  };
  auto built = model_builder::build(build);
  if (!built.ok())
  {
    if (!built.error.empty()) // empty when abandoned: a newer request or preparation takes over
      slot.refuseUserModel(request, *wanted, built.error);
    return;
  }
  std::shared_ptr<const UserModel> playing = wanted;
  if (!wanted->savedForm)
  {
    UserModel named = *wanted;
    named.name = userModelName(built.name, wanted->path);
    playing = std::make_shared<const UserModel>(std::move(named));
  }
  if (!installProfileModelsIfCurrent(slot, std::move(built.models), target.generation, request, -1))
    return;
  slot.userModelInstalled(playing, wanted, request, target.generation, static_cast<float>(built.coreShare));
  installed();
  // Saving must not compress on the message thread: the session's form is made here, once.
  if (!playing->savedForm)
    slot.replaceUserModel(playing, std::make_shared<const UserModel>(withSavedForm(*playing, pedal)));
}

// A session's model arrives encoded; decoded here, the slot's entries become the decoded model.
std::shared_ptr<const UserModel> ModelLoader::decodeSessionModel(PedalSlot& slot, const unsigned int request,
                                                                const std::shared_ptr<const UserModel>& encoded)
{
  std::shared_ptr<const UserModel> decoded;
  try
  {
    UserModel model = *encoded;
    model.document = decodeSavedDocument(*encoded->savedForm);
    decoded = std::make_shared<const UserModel>(std::move(model));
  }
  catch (const std::exception& e)
  {
    slot.refuseUserModel(request, *encoded, e.what());
    return nullptr;
  }
  slot.replaceUserModel(encoded, decoded);
  return decoded;
}

// ---------------------------------------------------------------------------------------------
// The cabinet's IR

void ModelLoader::loadPendingCabinet(const Target& target)
{
  const unsigned int request = cabinet.currentRequest();
  if ((request & 1u) == 0)
  {
    cabinet.letGoOfUserResponse(completedBlocks.load());
    return;
  }
  auto wanted = cabinet.wanted();
  if (cabinet.settled() || !wanted)
    return;
  try
  {
    if (!wanted->response)
    {
      // A session's IR arrives encoded; decoded here, the slot's entries become the decoded one.
      UserCabinet decoded = *wanted;
      decoded.response = decodeSavedCabinet(*wanted->savedForm);
      auto replacement = std::make_shared<const UserCabinet>(std::move(decoded));
      cabinet.replace(wanted, replacement);
      wanted = std::move(replacement);
    }
    auto response = CabinetResponse::fromUserResponse(*wanted->response, target.sampleRate);
    {
      const juce::ScopedLock lock(modelSwapLock);
      if (threadShouldExit() || !prepared || target.generation != loadGeneration)
        return;
      cabinet.install(std::move(response), wanted, request, completedBlocks.load());
    }
    // Saving must not compress on the message thread: the session's form is made here, once.
    if (!wanted->savedForm)
      cabinet.replace(wanted, std::make_shared<const UserCabinet>(withSavedForm(*wanted)));
  }
  catch (const std::exception& e)
  {
    cabinet.refuse(request, *wanted, e.what());
  }
}

// A response out of play is freed once a block has finished since (or none runs) and the
// stage no longer plays or fades it out.
void ModelLoader::freeRetiredCabinets()
{
  cabinet.freeRetired(
    [this](const std::uint64_t epoch) { return activeProcessCalls.load() == 0 || completedBlocks.load() != epoch; },
    cabinetInUse);
}
