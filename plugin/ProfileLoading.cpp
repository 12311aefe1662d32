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
  if (data == nullptr || size <= 0)
    return nullptr;
  try
  {
    const nlohmann::json modelJson = selectModelDocument(nlohmann::json::parse(data, data + size));
    if (modelJson.is_null() || (modelJson.is_array() && modelJson.empty())
        || (modelJson.is_object() && modelJson.empty()))
      return nullptr;
    nam::DspLoadOptions options;
    options.prewarm_on_reset = false;
    auto dsp = nam::get_dsp(modelJson, options);
    if (!dsp)
      return nullptr;
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(dsp.get()))
      slimmable->SetSlimmableSize(0.0);
    dsp->SetPrewarmOnReset(false);
    auto resampling = std::make_unique<ResamplingNAM>(std::move(dsp), sampleRate);
    resampling->prepareIsland(sampleRate, blockSize);
    if (resampling->model)
      resampling->model->prewarm();
    return resampling;
  }
  catch (...)
  {
    return nullptr;
  }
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
  RetiredModels retired;
  {
    const juce::ScopedLock lock(modelSwapLock);
    if (threadShouldExit() || !prepared || generation != loadGeneration || profileIndex != requested)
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
  if (parameterID == "pedalAProfile")
  {
    const int index = profileIndexFor(raw.pedalAProfile, newValue);
    requestedProfileA = index;
    if (prepared && !(index == loadedProfileA && arePedalAModelsLoaded()))
      requestLoads(1);
  }
  else if (parameterID == "pedalBProfile")
  {
    const int index = profileIndexFor(raw.pedalBProfile, newValue);
    requestedProfileB = index;
    if (prepared && !(index == loadedProfileB && arePedalBModelsLoaded()))
      requestLoads(2);
  }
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
  const auto target = currentLoadTarget();
  if (target)
  {
    if ((pending & 1) != 0)
      loadPendingPedal(pedalAModels, pedalAModelPointers, requestedProfileA, loadedProfileA, target->generation,
                       target->sampleRate, target->blockSize);
    if ((pending & 2) != 0)
      loadPendingPedal(pedalBModels, pedalBModelPointers, requestedProfileB, loadedProfileB, target->generation,
                       target->sampleRate, target->blockSize);
  }
  if (!prepared || (requestedProfileA == loadedProfileA && requestedProfileB == loadedProfileB))
    settleLoader();
  else
    requestLoads(3);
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
  // The latency depends only on the rate, which prepareToPlay has already reported, and the
  // dry delay lines belong to prepareToPlay and the audio thread: a pass touches neither.
  const int index = std::clamp(requested.load(), 0, kNumProfiles - 1);
  if (installProfileModelsIfCurrent(owned, pointers, loadProfileForChannels(index, rate, blockSize), generation, index,
                                    requested))
    loaded = index;
}

bool DuskrowAudioProcessor::waitForPendingModelLoads(const int timeoutMs)
{
  const double start = juce::Time::getMillisecondCounterHiRes();
  while (true)
  {
    if (!loaderBusy && pendingLoads == 0 && requestedProfileA == loadedProfileA && requestedProfileB == loadedProfileB)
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
