// The processor's profile loading: from a profile's document to two island-wrapped models,
// the loader thread, and the lock-free hand-over of models to the audio thread.

#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "EmbeddedResources.h"
#include "nam/container_config.h"
#include "nam/convnet_config.h"
#include "nam/get_dsp.h"
#include "nam/linear_config.h"
#include "nam/lstm_config.h"
#include "nam/slimmable_model.h"
#include "nam/slimmable_wavenet/config.h"
#include "nam/wavenet/config.h"

namespace
{
constexpr int kNumProfiles = 20;
constexpr int kLoaderIdleWaitMs = 50;
// Model rates a pedal's island can run at: beyond these its buffers grow without bound.
constexpr double kMinModelRate = 8000.0;
constexpr double kMaxModelRate = 384000.0;
// The embedded profiles' loudness (see docs/profiles.md): user models with a loudness
// are matched to it.
constexpr double kProfileLoudnessDb = -18.0;
constexpr std::size_t kMaxReasonLength = 160;

std::string metadataNameOf(const nlohmann::json& document)
{
  const auto metadata = document.find("metadata");
  if (metadata == document.end() || !metadata->is_object())
    return {};
  const auto name = metadata->find("name");
  return name != metadata->end() && name->is_string() ? name->get<std::string>() : std::string();
}

// One line for the editor, however the runtime worded it.
juce::String oneLine(const std::string& reason)
{
  auto line = juce::String::fromUTF8(reason.data(), static_cast<int>(reason.size()))
                .replaceCharacters("\r\n\t", "   ")
                .trim();
  if (line.length() > static_cast<int>(kMaxReasonLength))
    line = line.substring(0, static_cast<int>(kMaxReasonLength) - 3) + "...";
  return line;
}

// A container's smallest sub-model (by "max_value"), with the container's sample rate and
// metadata filled in where it lacks them; otherwise the document itself.
nlohmann::json selectModelDocument(nlohmann::json root)
{
  if (!root.is_object() || root.value("architecture", std::string()) != "SlimmableContainer")
    return root;
  const auto config = root.find("config");
  if (config == root.end() || !config->is_object())
    return root;
  const auto submodels = config->find("submodels");
  if (submodels == config->end() || !submodels->is_array() || submodels->empty())
    return root;
  nlohmann::json* kept = nullptr;
  double smallest = std::numeric_limits<double>::infinity();
  for (auto& element : *submodels)
  {
    if (!element.is_object() || !element.contains("max_value") || !element.at("max_value").is_number()
        || !element.contains("model") || !element.at("model").is_object())
      continue;
    const double value = element.at("max_value").get<double>();
    if (value < smallest)
    {
      smallest = value;
      kept = &element.at("model");
    }
  }
  if (kept == nullptr)
    return root;
  nlohmann::json model = std::move(*kept);
  for (const char* key : {"sample_rate", "metadata"})
    if (!model.contains(key) && root.contains(key))
      model[key] = std::move(root.at(key));
  return model;
}
} // namespace

void DuskrowAudioProcessor::registerNamParserIfNeeded(const std::string& architecture, nam::ConfigParser parser)
{
  auto& registry = nam::ConfigParserRegistry::instance();
  if (!registry.hasParser(architecture))
    registry.registerParser(architecture, std::move(parser));
}

void DuskrowAudioProcessor::registerNamParsers()
{
  static const bool registered = [] {
    registerNamParserIfNeeded("Linear", nam::linear::create_config);
    registerNamParserIfNeeded("ConvNet", nam::convnet::create_config);
    registerNamParserIfNeeded("LSTM", nam::lstm::create_config);
    registerNamParserIfNeeded("WaveNet", nam::wavenet::create_config);
    registerNamParserIfNeeded("SlimmableWavenet", nam::slimmable_wavenet::create_config);
    registerNamParserIfNeeded("SlimmableContainer", nam::container::create_config);
    return true;
  }();
  juce::ignoreUnused(registered);
}

// ---------------------------------------------------------------------------------------------
// From a document to a model

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::loadModelFromDocument(const char* data, const int size,
                                                                           const double sampleRate,
                                                                           const int blockSize)
{
  std::string error, name;
  return buildModel(data, size, sampleRate, blockSize, error, name);
}

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::buildModel(const char* data, const int size,
                                                                const double sampleRate, const int blockSize,
                                                                std::string& error, std::string& metadataName)
{
  error.clear();
  metadataName.clear();
  if (data == nullptr || size <= 0)
  {
    error = "empty document";
    return nullptr;
  }
  try
  {
    const nlohmann::json modelJson = selectModelDocument(nlohmann::json::parse(data, data + size));
    if (modelJson.is_null() || (modelJson.is_array() && modelJson.empty())
        || (modelJson.is_object() && modelJson.empty()))
    {
      error = "empty document";
      return nullptr;
    }
    metadataName = metadataNameOf(modelJson);
    nam::DspLoadOptions options;
    options.prewarm_on_reset = false;
    auto dsp = nam::get_dsp(modelJson, options);
    if (!dsp)
    {
      error = "not a model the runtime knows";
      return nullptr;
    }
    if (dsp->NumInputChannels() != 1 || dsp->NumOutputChannels() != 1)
    {
      error = "only mono models play in a pedal; this one has " + std::to_string(dsp->NumInputChannels())
              + " inputs and " + std::to_string(dsp->NumOutputChannels()) + " outputs";
      return nullptr;
    }
    const double modelRate = dsp->GetExpectedSampleRate();
    if (modelRate > 0.0 && (modelRate < kMinModelRate || modelRate > kMaxModelRate))
    {
      error = "its sample rate of " + std::to_string(static_cast<long long>(modelRate))
              + " Hz is outside 8000 to 384000 Hz";
      return nullptr;
    }
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(dsp.get()))
      slimmable->SetSlimmableSize(0.0);
    dsp->SetPrewarmOnReset(false);
    auto resampling = std::make_unique<ResamplingNAM>(std::move(dsp), sampleRate);
    resampling->prepareIsland(sampleRate, blockSize);
    if (resampling->model)
      resampling->model->prewarm();
    return resampling;
  }
  catch (const std::exception& e)
  {
    error = e.what();
  }
  catch (...)
  {
    error = "unknown failure";
  }
  return nullptr;
}

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::loadProfileByIndex(const int index, const double sampleRate,
                                                                        const int blockSize) const
{
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(kNumProfiles))
    return nullptr;
  try
  {
    int size = 0;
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
  size = 0;
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(kNumProfiles))
    return nullptr;
  return getNamedResourceByOriginalFilename(profileResourceFiles[static_cast<std::size_t>(index)], size);
}

DuskrowAudioProcessor::ModelPair DuskrowAudioProcessor::loadProfileForChannels(const int index,
                                                                               const double sampleRate,
                                                                               const int blockSize) const
{
  return {loadProfileByIndex(index, sampleRate, blockSize), loadProfileByIndex(index, sampleRate, blockSize)};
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
  const int clamped = std::clamp(index, 0, kNumProfiles - 1);
  installProfileModels(owned, pointers, loadProfileForChannels(clamped, sampleRate, blockSize));
  loaded = clamped;
  updateLatency();
}

// ---------------------------------------------------------------------------------------------
// Hand-over

void DuskrowAudioProcessor::installProfileModels(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming)
{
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
  return installModelsIf(owned, pointers, std::move(incoming),
                         [&] { return generation == loadGeneration && profileIndex == requested; });
}

bool DuskrowAudioProcessor::installModelsIf(ModelPair& owned, ModelPointers& pointers, ModelPair&& incoming,
                                            const std::function<bool()>& stillWanted)
{
  RetiredModels retired;
  {
    const juce::ScopedLock lock(modelSwapLock);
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
    retired.models[i] = std::move(owned[i]);
    owned[i] = std::move(incoming[i]);
  }
  retired.epoch = completedBlocks.load();
  return retired;
}

// Frees the old models once no audio block can still hold them: either no block is inside
// the processing section, or the one that was has finished since the swap.
void DuskrowAudioProcessor::releaseAfterGracePeriod(RetiredModels&& retired)
{
  while (activeProcessCalls.load() != 0 && completedBlocks.load() == retired.epoch && !threadShouldExit())
    juce::Thread::sleep(1);
  retired.models[1].reset();
  retired.models[0].reset();
}

// ---------------------------------------------------------------------------------------------
// Requests (any thread, the audio thread included: atomics and a lock-free wake only)

int DuskrowAudioProcessor::profileIndexFor(const RawParameter& parameter, const float value)
{
  const float finite = std::isfinite(value) ? value : parameter.fallback;
  return static_cast<int>(std::clamp(finite, 0.0f, static_cast<float>(kNumProfiles - 1)) + 0.5f);
}

void DuskrowAudioProcessor::parameterChanged(const juce::String& parameterID, const float newValue)
{
  const int pedal = parameterID == "pedalAProfile" ? 0 : (parameterID == "pedalBProfile" ? 1 : -1);
  if (pedal < 0)
    return;
  auto& requested = pedal == 0 ? requestedProfileA : requestedProfileB;
  const int index = profileIndexFor(pedal == 0 ? raw.pedalAProfile : raw.pedalBProfile, newValue);
  requested = index;
  // Choosing a built-in profile takes the pedal back from a user model.
  const bool leavesUserModel = wantsUserModel[static_cast<std::size_t>(pedal)].exchange(false)
                               || userModelActive[static_cast<std::size_t>(pedal)];
  const int loaded = pedal == 0 ? loadedProfileA.load() : loadedProfileB.load();
  const bool present = pedal == 0 ? arePedalAModelsLoaded() : arePedalBModelsLoaded();
  if (prepared && (leavesUserModel || index != loaded || !present))
    requestLoads(1 << pedal);
}

void DuskrowAudioProcessor::requestProfileLoad(const int mask)
{
  if (prepared)
    requestLoads(mask);
}

void DuskrowAudioProcessor::requestLoads(const int mask)
{
  pendingLoads.fetch_or(mask);
  loaderWake.post();
}

// ---------------------------------------------------------------------------------------------
// The loader thread

std::optional<DuskrowAudioProcessor::LoadTarget> DuskrowAudioProcessor::currentLoadTarget()
{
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
    const int pending = pendingLoads.exchange(0);
    if (pending != 0 && prepared)
    {
      runLoaderPass(pending);
      continue;
    }
    // Bits taken while unprepared are dropped: the next prepareToPlay loads what is requested.
    settleLoader();
    loaderWake.wait(kLoaderIdleWaitMs);
  }
}

void DuskrowAudioProcessor::runLoaderPass(const int pending)
{
  if (const auto target = currentLoadTarget())
  {
    for (int pedal = 0; pedal < 2; ++pedal)
    {
      if ((pending & (1 << pedal)) == 0)
        continue;
      if (wantsUserModel[static_cast<std::size_t>(pedal)])
        loadPendingUserModel(pedal, target->generation, target->sampleRate, target->blockSize);
      else if (pedal == 0)
        loadPendingPedal(pedalAModels, pedalAModelPointers, requestedProfileA, loadedProfileA, target->generation,
                         target->sampleRate, target->blockSize);
      else
        loadPendingPedal(pedalBModels, pedalBModelPointers, requestedProfileB, loadedProfileB, target->generation,
                         target->sampleRate, target->blockSize);
    }
  }
  if (!prepared || (pedalSettled(0) && pedalSettled(1)))
    settleLoader();
  else
    requestLoads(3);
}

bool DuskrowAudioProcessor::pedalSettled(const int pedal) const
{
  const auto p = static_cast<std::size_t>(pedal);
  if (wantsUserModel[p])
    return servedUserModelSerial[p] == userModelSerial[p];
  const bool profileLoaded = pedal == 0 ? requestedProfileA == loadedProfileA : requestedProfileB == loadedProfileB;
  return profileLoaded && !userModelActive[p];
}

void DuskrowAudioProcessor::settleLoader()
{
  loaderBusy = false;
  loadsSettled.signal();
}

void DuskrowAudioProcessor::loadPendingPedal(ModelPair& owned, ModelPointers& pointers, std::atomic<int>& requested,
                                             std::atomic<int>& loaded, const unsigned int generation,
                                             const double rate, const int blockSize)
{
  // The dry delay lines follow the installed models on the audio thread, and a changed
  // latency is reported from the message thread: a pass touches neither.
  const auto pedal = static_cast<std::size_t>(&owned == &pedalAModels ? 0 : 1);
  const int index = std::clamp(requested.load(), 0, kNumProfiles - 1);
  const bool installed = installModelsIf(owned, pointers, loadProfileForChannels(index, rate, blockSize), [&] {
    return generation == loadGeneration && index == requested && !wantsUserModel[pedal];
  });
  if (!installed)
    return;
  loaded = index;
  if (userModelActive[pedal].exchange(false))
  {
    const juce::ScopedLock lock(userModelLock);
    userModelSlots[pedal].installed.reset();
  }
  latencyReporter.triggerAsyncUpdate();
}

bool DuskrowAudioProcessor::waitForPendingModelLoads(const int timeoutMs)
{
  const double start = juce::Time::getMillisecondCounterHiRes();
  while (true)
  {
    if (!loaderBusy && pendingLoads == 0 && pedalSettled(0) && pedalSettled(1))
      return true;
    const double remaining = std::max(0, timeoutMs) + start - juce::Time::getMillisecondCounterHiRes();
    if (remaining <= 0.0)
      return false;
    loadsSettled.wait(std::min(20.0, remaining));
  }
}

bool DuskrowAudioProcessor::arePedalAModelsLoaded() const
{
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
    loadUserModel(pedal, readUserModelFile(file));
    return true;
  }
  catch (const std::exception& e)
  {
    const juce::ScopedLock lock(userModelLock);
    userModelSlots[static_cast<std::size_t>(pedal)].error = oneLine(e.what());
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
    userModelSlots[p].wanted = std::move(model);
    userModelSlots[p].error.clear();
    ++userModelSerial[p];
    wantsUserModel[p] = true;
  }
  if (prepared)
    requestLoads(1 << pedal);
}

void DuskrowAudioProcessor::useBuiltInProfile(const int pedal)
{
  if (pedal != 0 && pedal != 1)
    return;
  const auto p = static_cast<std::size_t>(pedal);
  {
    const juce::ScopedLock lock(userModelLock);
    userModelSlots[p].error.clear();
  }
  wantsUserModel[p] = false;
  if (prepared && userModelActive[p])
    requestLoads(1 << pedal);
}

bool DuskrowAudioProcessor::isUserModelActive(const int pedal) const
{
  return (pedal == 0 || pedal == 1) && userModelActive[static_cast<std::size_t>(pedal)];
}

juce::String DuskrowAudioProcessor::getUserModelName(const int pedal) const
{
  if (!isUserModelActive(pedal))
    return {};
  const juce::ScopedLock lock(userModelLock);
  const auto& installed = userModelSlots[static_cast<std::size_t>(pedal)].installed;
  return installed ? installed->name : juce::String();
}

juce::String DuskrowAudioProcessor::getUserModelPath(const int pedal) const
{
  if (!isUserModelActive(pedal))
    return {};
  const juce::ScopedLock lock(userModelLock);
  const auto& installed = userModelSlots[static_cast<std::size_t>(pedal)].installed;
  return installed ? installed->path : juce::String();
}

juce::String DuskrowAudioProcessor::getLoadError(const int pedal) const
{
  if (pedal != 0 && pedal != 1)
    return {};
  const juce::ScopedLock lock(userModelLock);
  return userModelSlots[static_cast<std::size_t>(pedal)].error;
}

DuskrowAudioProcessor::ModelPair DuskrowAudioProcessor::buildUserModels(const int pedal, const double sampleRate,
                                                                        const int blockSize, unsigned int& serial)
{
  const auto p = static_cast<std::size_t>(pedal);
  std::optional<UserModel> wanted;
  {
    const juce::ScopedLock lock(userModelLock);
    serial = userModelSerial[p];
    wanted = userModelSlots[p].wanted;
  }
  if (!wanted)
    return {};
  ModelPair models;
  std::string error, name;
  const auto* data = wanted->document.data();
  const auto size = static_cast<int>(wanted->document.size());
  for (auto& model : models)
  {
    model = buildModel(data, size, sampleRate, blockSize, error, name);
    if (!model)
      break;
    // Captures differ widely in level: one that states its loudness is matched to the
    // profiles', so switching between them does not jump.
    if (model->HasLoudness())
      model->outputGain = std::pow(10.0, (kProfileLoudnessDb - model->GetLoudness()) / 20.0);
  }
  const juce::ScopedLock lock(userModelLock);
  auto& slot = userModelSlots[p];
  if (!models[0] || !models[1])
  {
    if (serial == userModelSerial[p])
    {
      // The pedal keeps what it plays; the wanted model goes back to that.
      slot.error = oneLine(wanted->path.isNotEmpty()
                             ? (juce::File::createFileWithoutCheckingPath(wanted->path).getFileName() + ": ").toStdString()
                                 + error
                             : error);
      slot.wanted = slot.installed;
      wantsUserModel[p] = userModelActive[p].load();
      servedUserModelSerial[p] = serial;
    }
    return {};
  }
  if (serial == userModelSerial[p] && slot.wanted)
    slot.wanted->name = userModelName(name, slot.wanted->path);
  return models;
}

void DuskrowAudioProcessor::loadPendingUserModel(const int pedal, const unsigned int generation, const double rate,
                                                 const int blockSize)
{
  const auto p = static_cast<std::size_t>(pedal);
  unsigned int serial = 0;
  ModelPair models = buildUserModels(pedal, rate, blockSize, serial);
  if (!models[0])
    return;
  const bool installed = installModelsIf(ownedModels(pedal), modelPointers(pedal), std::move(models), [&] {
    return generation == loadGeneration && wantsUserModel[p] && serial == userModelSerial[p];
  });
  if (!installed)
    return;
  {
    const juce::ScopedLock lock(userModelLock);
    userModelSlots[p].installed = userModelSlots[p].wanted;
    userModelActive[p] = true;
    servedUserModelSerial[p] = serial;
  }
  latencyReporter.triggerAsyncUpdate();
}

void DuskrowAudioProcessor::loadUserModelSynchronously(const int pedal, const double sampleRate, const int blockSize)
{
  const auto p = static_cast<std::size_t>(pedal);
  unsigned int serial = 0;
  ModelPair models = buildUserModels(pedal, sampleRate, blockSize, serial);
  if (!models[0])
  {
    // Nothing playable: the pedal's profile parameter decides, as without a user model.
    wantsUserModel[p] = false;
    if (pedal == 0)
      loadPedalAProfile(requestedProfileA, sampleRate, blockSize);
    else
      loadPedalBProfile(requestedProfileB, sampleRate, blockSize);
    userModelActive[p] = false;
    return;
  }
  installProfileModels(ownedModels(pedal), modelPointers(pedal), std::move(models));
  const juce::ScopedLock lock(userModelLock);
  userModelSlots[p].installed = userModelSlots[p].wanted;
  userModelActive[p] = true;
  servedUserModelSerial[p] = serial;
}
