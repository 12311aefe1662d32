#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "EmbeddedResources.h"
#include "PluginEditor.h"
#include "nam/activations.h"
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
constexpr int defaultPedalAProfile = 16; // TOAD
constexpr int defaultPedalBProfile = 3;  // FANG
constexpr int kNumProfiles = 20;
constexpr int kScratchFloor = 4096;
constexpr int kMaxHostChannels = 64;
constexpr int kLoaderStopTimeoutMs = 10000;
constexpr int kLoaderIdleWaitMs = 50;

std::unique_ptr<juce::AudioParameterFloat> floatParameter(const char* id, const char* name, const float start,
                                                          const float end, const float interval, const float skew,
                                                          const float defaultValue, const char* label = "")
{
  return std::make_unique<juce::AudioParameterFloat>(
    juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, interval, skew), defaultValue,
    juce::AudioParameterFloatAttributes().withLabel(label));
}

float decibelsToGain(const float db)
{
  return db > -100.0f ? std::pow(10.0f, 0.05f * db) : 0.0f;
}

int roundedIndex(const float value)
{
  return static_cast<int>(value + 0.5f);
}

// A container's smallest sub-model (by "max_value"), with the container's sample rate and
// metadata filled in where it lacks them; otherwise the document itself.
nlohmann::json selectModelDocument(const nlohmann::json& root)
{
  if (!root.is_object() || root.value("architecture", std::string()) != "SlimmableContainer")
    return root;
  const auto config = root.find("config");
  if (config == root.end() || !config->is_object())
    return root;
  const auto submodels = config->find("submodels");
  if (submodels == config->end() || !submodels->is_array() || submodels->empty())
    return root;
  const nlohmann::json* kept = nullptr;
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& element : *submodels)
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
  nlohmann::json model = *kept;
  for (const char* key : {"sample_rate", "metadata"})
    if (!model.contains(key) && root.contains(key))
      model[key] = root.at(key);
  return model;
}

// Marks the processing section for the model hand-over; the exit runs even if processing throws.
class ProcessingSection
{
public:
  ProcessingSection(std::atomic<int>& active, std::atomic<std::uint64_t>& completed)
  : activeCalls(active)
  , completedBlocks(completed)
  {
    activeCalls.fetch_add(1);
  }
  ~ProcessingSection()
  {
    completedBlocks.fetch_add(1);
    activeCalls.fetch_sub(1);
  }
  ProcessingSection(const ProcessingSection&) = delete;
  ProcessingSection& operator=(const ProcessingSection&) = delete;

private:
  std::atomic<int>& activeCalls;
  std::atomic<std::uint64_t>& completedBlocks;
};
} // namespace

DuskrowAudioProcessor::DuskrowAudioProcessor(ProfileSource source)
: juce::AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
, juce::Thread("Hollowgrit A2 model loader")
, inputPeakDb{-60.0f, -60.0f}
, outputPeakDb{-60.0f, -60.0f}
, inputRmsDb{-60.0f, -60.0f}
, outputRmsDb{-60.0f, -60.0f}
, parameters(*this, nullptr, "PARAMS", createParameterLayout())
, profileSource(std::move(source))
{
  raw = {parameters.getRawParameterValue("input"),         parameters.getRawParameterValue("pedalAMix"),
         parameters.getRawParameterValue("pedalABypass"),  parameters.getRawParameterValue("pedalBBypass"),
         parameters.getRawParameterValue("gateThreshold"), parameters.getRawParameterValue("gateActive"),
         parameters.getRawParameterValue("tight"),         parameters.getRawParameterValue("tone"),
         parameters.getRawParameterValue("mid"),           parameters.getRawParameterValue("shape"),
         parameters.getRawParameterValue("output")};
  registerNamParsers();
  nam::activations::Activation::enable_fast_tanh();
  gateTrigger.AddListener(&gateGain);
  parameters.addParameterListener("pedalAProfile", this);
  parameters.addParameterListener("pedalBProfile", this);
  prepareScratch(kScratchFloor);
  startThread(juce::Thread::Priority::normal);
}

DuskrowAudioProcessor::~DuskrowAudioProcessor()
{
  parameters.removeParameterListener("pedalAProfile", this);
  parameters.removeParameterListener("pedalBProfile", this);
  prepared = false;
  ++loadGeneration;
  pendingLoads = 0;
  signalThreadShouldExit();
  notify();
  stopThread(kLoaderStopTimeoutMs);
}

const juce::String DuskrowAudioProcessor::getName() const
{
  return "HOLLOWGRIT";
}

// The VST3 SDK's validator refuses a program without a name, so the single program has one.
const juce::String DuskrowAudioProcessor::getProgramName(const int)
{
  return "Default";
}

juce::StringArray DuskrowAudioProcessor::getProfileNames()
{
  return {"BLOT", "DANK", "DRAB", "FANG", "GNAR", "GRUB", "HULK", "KNOT", "LURK", "MIRE",
          "MOLD", "PYRE", "RASP", "ROIL", "SILT", "TACK", "TOAD", "TUSK", "VILE", "VOID"};
}

juce::AudioProcessorValueTreeState::ParameterLayout DuskrowAudioProcessor::createParameterLayout()
{
  juce::AudioProcessorValueTreeState::ParameterLayout layout;
  layout.add(floatParameter("input", "Input", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f));
  layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"pedalAProfile", 1}, "Pedal A",
                                                          getProfileNames(), defaultPedalAProfile));
  layout.add(floatParameter("pedalAMix", "A Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f));
  layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"pedalABypass", 1}, "A Bypass", false));
  layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"pedalBProfile", 1}, "Pedal B",
                                                          getProfileNames(), defaultPedalBProfile));
  layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"pedalBBypass", 1}, "B Bypass", true));
  layout.add(floatParameter("gateThreshold", "Gate Thresh", -100.0f, 0.0f, 0.01f, 1.0f, -70.0f));
  layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"gateActive", 1}, "Gate On", true));
  layout.add(floatParameter("tight", "Tight", 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f));
  layout.add(floatParameter("tone", "Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"));
  layout.add(floatParameter("mid", "Mid", -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"));
  layout.add(floatParameter("shape", "Shape", 0.35f, 4.0f, 0.001f, 0.40170565f, 1.0f, "Q"));
  layout.add(floatParameter("output", "Output", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f));
  return layout;
}

// ---------------------------------------------------------------------------------------------
// Preparation, latency and state

void DuskrowAudioProcessor::prepareScratch(const int numSamples)
{
  const auto size = static_cast<std::size_t>(std::max(1, numSamples));
  for (auto* scratch : {&mainScratch, &wetAScratch, &wetBScratch, &dryScratch})
    for (auto& channel : *scratch)
      channel.assign(size, 0.0);
  gateChannelPointers[0] = mainScratch[0].data();
  gateChannelPointers[1] = mainScratch[1].data();
}

void DuskrowAudioProcessor::prepareToPlay(const double sampleRate, const int samplesPerBlock)
{
  prepared = false;
  ++loadGeneration;
  pendingLoads = 0;
  currentSampleRate = sampleRate;
  currentBlockSize = std::max(1, samplesPerBlock);
  loaderSampleRate = sampleRate;
  loaderBlockSize = currentBlockSize;
  prepareScratch(std::max(kScratchFloor, samplesPerBlock));
  // The gate's buffers are reserved for the largest block the frame processes at once
  // (oversized host blocks are split at the scratch size), so it never allocates later.
  const int channels = std::min({getTotalNumInputChannels(), getTotalNumOutputChannels(), 2});
  dsp::noise_gate::PrepareBoardGate(gateTrigger, sampleRate, std::max(channels, 0), mainScratch[0].size());

  for (auto& filter : tightFilter)
    filter.reset();
  lastTight = -1.0f;
  updateTightFilterIfNeeded();
  for (auto& filter : dcBlocker)
    filter.reset();
  for (int ch = 0; ch < 2; ++ch)
  {
    lowShelf[ch].reset();
    highShelf[ch].reset();
    midPeak[ch].reset();
    inputRms[ch].reset(sampleRate);
    outputRms[ch].reset(sampleRate);
  }
  lastEqSampleRate = -1.0;
  updateEqFilters();
  const auto coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, 20.0);
  for (auto& filter : dcBlocker)
    filter.coefficients = coefficients;

  requestedProfileA = profileParameterIndex("pedalAProfile");
  requestedProfileB = profileParameterIndex("pedalBProfile");
  loadPedalAProfile(requestedProfileA, sampleRate, currentBlockSize);
  loadPedalBProfile(requestedProfileB, sampleRate, currentBlockSize);
  prepared = true;
  loadsSettled.signal();

  // A profile change that arrived while the synchronous loads ran.
  requestedProfileA = profileParameterIndex("pedalAProfile");
  requestedProfileB = profileParameterIndex("pedalBProfile");
  const int mask = (requestedProfileA != loadedProfileA ? 1 : 0) | (requestedProfileB != loadedProfileB ? 2 : 0);
  if (mask != 0)
  {
    loadsSettled.reset();
    pendingLoads.fetch_or(mask);
    notify();
  }
}

void DuskrowAudioProcessor::releaseResources()
{
  prepared = false;
  ++loadGeneration;
  pendingLoads = 0;
  notify();
}

void DuskrowAudioProcessor::updateLatency()
{
  const int latency = tallowmere_sound::FixedRateNamIsland::modelLatencySamples(currentSampleRate);
  if (!prepared)
    for (auto* delays : {pedalADryDelay, pedalBDryDelay})
      for (int ch = 0; ch < 2; ++ch)
        delays[ch].reset(latency);
  setLatencySamples(2 * latency);
}

bool DuskrowAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
  const auto output = layouts.getMainOutputChannelSet();
  if (output != layouts.getMainInputChannelSet())
    return false;
  return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

void DuskrowAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
  if (const auto xml = parameters.copyState().createXml())
    copyXmlToBinary(*xml, destData);
}

void DuskrowAudioProcessor::setStateInformation(const void* data, const int sizeInBytes)
{
  const auto xml = getXmlFromBinary(data, sizeInBytes);
  if (!xml)
    return;
  parameters.replaceState(juce::ValueTree::fromXml(*xml));
  requestedProfileA = profileParameterIndex("pedalAProfile");
  requestedProfileB = profileParameterIndex("pedalBProfile");
  if (prepared)
  {
    loadsSettled.reset();
    pendingLoads.fetch_or(3);
    notify();
  }
}

int DuskrowAudioProcessor::profileParameterIndex(const char* id) const
{
  return roundedIndex(parameters.getRawParameterValue(id)->load());
}

juce::AudioProcessorEditor* DuskrowAudioProcessor::createEditor()
{
  return new DuskrowAudioProcessorEditor(*this);
}

// ---------------------------------------------------------------------------------------------
// Block processing (audio thread)

void DuskrowAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
  const juce::ScopedNoDenormals noDenormals;
  const int ins = getTotalNumInputChannels();
  const int outs = getTotalNumOutputChannels();
  for (int ch = ins; ch < outs; ++ch)
    buffer.clear(ch, 0, buffer.getNumSamples());

  const int n = buffer.getNumSamples();
  if (n <= 0 || outs <= 0)
    return;
  const int maxBlock = static_cast<int>(mainScratch[0].size());
  if (n > maxBlock)
  {
    processSubBlocks(buffer, maxBlock);
    return;
  }
  updateTightFilterIfNeeded();
  const int c = std::min(ins, outs);
  if (c <= 0)
    return;
  const ProcessingSection section(activeProcessCalls, completedBlocks);
  processSection(buffer, std::min(c, 2), n);
}

void DuskrowAudioProcessor::processSubBlocks(juce::AudioBuffer<float>& buffer, const int maxBlock)
{
  // Sub-buffers refer to the host's memory at an offset; each runs the whole frame.
  const int numChannels = std::min(buffer.getNumChannels(), kMaxHostChannels);
  float* channels[kMaxHostChannels];
  juce::MidiBuffer noMidi;
  for (int start = 0; start < buffer.getNumSamples(); start += maxBlock)
  {
    const int length = std::min(maxBlock, buffer.getNumSamples() - start);
    for (int ch = 0; ch < numChannels; ++ch)
      channels[ch] = buffer.getWritePointer(ch, start);
    juce::AudioBuffer<float> sub(channels, numChannels, length);
    processBlock(sub, noMidi);
  }
}

void DuskrowAudioProcessor::processSection(juce::AudioBuffer<float>& buffer, const int k, const int n)
{
  const float inputGain = decibelsToGain(raw.input->load());
  for (int ch = 0; ch < k; ++ch)
  {
    const float* in = buffer.getReadPointer(ch);
    double* main = mainScratch[static_cast<std::size_t>(ch)].data();
    for (int i = 0; i < n; ++i)
      main[i] = static_cast<double>(inputGain * in[i]);
  }
  meterInput(k, n);
  runChain(k, n);
  runOutputStage(buffer, k, n);
  meterOutput(buffer, n);
}

void DuskrowAudioProcessor::runChain(const int k, const int n)
{
  if (raw.gateActive->load() > 0.5f)
    updateGate(raw.gateThreshold->load(), k, n);
  if (k == 2)
    RBJHighPass::processPair(tightFilter[0], mainScratch[0], tightFilter[1], mainScratch[1], n);
  else if (k == 1)
    tightFilter[0].process(mainScratch[0], n);

  // Sequentially consistent like the section counters, so a block that entered after the
  // loader read the counters cannot still see the pointer the loader is about to free.
  const std::array<ResamplingNAM*, 2> pedalA = {pedalAModelPointers[0].load(),
                                                k > 1 ? pedalAModelPointers[1].load() : nullptr};
  const std::array<ResamplingNAM*, 2> pedalB = {pedalBModelPointers[0].load(),
                                                k > 1 ? pedalBModelPointers[1].load() : nullptr};
  const bool aBypassed = raw.pedalABypass->load() > 0.5f;
  const bool bBypassed = raw.pedalBBypass->load() > 0.5f;
  const double mix = std::clamp(static_cast<double>(raw.pedalAMix->load()), 0.0, 1.0);

  runPedal(pedalA, pedalADryDelay, wetAScratch, aBypassed, mix, k, n);
  runPedal(pedalB, pedalBDryDelay, wetBScratch, bBypassed, 1.0, k, n);
  updateEqFilters();
}

void DuskrowAudioProcessor::updateGate(const double thresholdDb, const int numChannels, const int numSamples)
{
  dsp::noise_gate::UpdateBoardGate(gateTrigger, gateGain, gateChannelPointers, currentSampleRate, thresholdDb,
                                   numChannels, numSamples);
}

void DuskrowAudioProcessor::runPedal(const std::array<ResamplingNAM*, 2>& models, DryDelayLine* delays,
                                     std::array<std::vector<double>, 2>& wet, const bool bypassed, const double mix,
                                     const int k, const int n)
{
  for (int ch = 0; ch < k; ++ch)
  {
    const auto c = static_cast<std::size_t>(ch);
    double* main = mainScratch[c].data();
    double* dry = dryScratch[c].data();
    double* wetSamples = wet[c].data();
    delays[ch].process(main, dry, n);
    std::fill_n(wetSamples, n, 0.0);
    ResamplingNAM* model = models[c];
    // Bypassed or without a model the pedal passes its delayed dry signal, so the
    // total delay never depends on the pedal's state.
    const double* source = dry;
    if (!bypassed && model != nullptr)
    {
      if (model->model)
        model->island.process(*model->model, main, wetSamples, n);
      source = wetSamples;
    }
    for (int i = 0; i < n; ++i)
      main[i] = dry[i] * (1.0 - mix) + source[i] * mix;
  }
}

void DuskrowAudioProcessor::runOutputStage(juce::AudioBuffer<float>& buffer, const int k, const int n)
{
  const float outputGain = decibelsToGain(raw.output->load());
  const int outs = getTotalNumOutputChannels();
  // Each channel's filters form one long dependency chain per sample; running the two
  // channels in the same loop lets their chains overlap. Same operations, same results.
  const auto channelSample = [&](const int ch, const int i) {
    const auto c = static_cast<std::size_t>(ch);
    const float x = static_cast<float>(mainScratch[c][static_cast<std::size_t>(i)]);
    const float y = outputGain * midPeak[ch].process(highShelf[ch].process(lowShelf[ch].process(x)));
    return dcBlocker[ch].processSample(y); // k never exceeds min(outs, 2)
  };
  if (k == 2)
  {
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    for (int i = 0; i < n; ++i)
    {
      left[i] = channelSample(0, i);
      right[i] = channelSample(1, i);
    }
  }
  else
  {
    for (int ch = 0; ch < k; ++ch)
    {
      float* out = buffer.getWritePointer(ch);
      for (int i = 0; i < n; ++i)
        out[i] = channelSample(ch, i);
    }
  }
  for (int ch = k; ch < outs; ++ch)
    buffer.clear(ch, 0, n);
  // A silent extra channel still runs through its DC blocker, as every output within the
  // first two does.
  for (int ch = k; ch < std::min(outs, 2); ++ch)
  {
    float* out = buffer.getWritePointer(ch);
    for (int i = 0; i < n; ++i)
      out[i] = dcBlocker[ch].processSample(out[i]);
  }
}

void DuskrowAudioProcessor::meterInput(const int k, const int n)
{
  for (int index = 0; index < 2; ++index)
  {
    const double* samples = mainScratch[static_cast<std::size_t>(index < k ? index : 0)].data();
    hollowgrit::raisePeak(inputPeakDb[index], hollowgrit::peakLevelDb(samples, n));
    inputRmsDb[index] = inputRms[index].processBlockDb(samples, n);
  }
}

void DuskrowAudioProcessor::meterOutput(const juce::AudioBuffer<float>& buffer, const int n)
{
  const int outs = getTotalNumOutputChannels();
  for (int index = 0; index < 2; ++index)
  {
    const float* samples = buffer.getReadPointer(index < outs ? index : 0);
    hollowgrit::raisePeak(outputPeakDb[index], hollowgrit::peakLevelDb(samples, n));
    outputRmsDb[index] = outputRms[index].processBlockDb(samples, n);
  }
}

// ---------------------------------------------------------------------------------------------
// Tone-shaping filters

void DuskrowAudioProcessor::updateTightFilterIfNeeded()
{
  const float t = raw.tight->load();
  if (std::abs(t - lastTight) <= 1e-5f)
    return;
  if (currentSampleRate > 0.0)
    for (auto& filter : tightFilter)
      filter.setParams(currentSampleRate, 1000.0 * t, 0.7071);
  lastTight = t;
}

void DuskrowAudioProcessor::updateEqFilters()
{
  const float t = raw.tone->load();
  const float m = raw.mid->load();
  const float s = raw.shape->load();
  if (t == lastTone && m == lastMid && s == lastShape && currentSampleRate == lastEqSampleRate)
    return;
  lastTone = t;
  lastMid = m;
  lastShape = s;
  lastEqSampleRate = currentSampleRate;

  const float tilt = std::clamp(t * 0.06f, -6.0f, 6.0f);
  const auto gain = [](const float db) { return db > -100.0f ? std::pow(10.0f, db / 20.0f) : 0.0f; };
  using Designs = juce::dsp::IIR::ArrayCoefficients<float>;
  const auto low = Designs::makeLowShelf(currentSampleRate, 500.0f, 0.7071f, gain(-tilt));
  const auto high = Designs::makeHighShelf(currentSampleRate, 2000.0f, 0.7071f, gain(tilt));
  const auto peak = Designs::makePeakFilter(currentSampleRate, 850.0f, std::clamp(s, 0.35f, 4.0f), gain(m));
  for (int ch = 0; ch < 2; ++ch)
  {
    lowShelf[ch].setCoefficients(low);
    highShelf[ch].setCoefficients(high);
    midPeak[ch].setCoefficients(peak);
  }
}

// ---------------------------------------------------------------------------------------------
// Profile loading and hand-over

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

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::loadModelFromDocument(const char* data, const int size,
                                                                           const double sampleRate,
                                                                           const int blockSize)
{
  if (data == nullptr || size <= 0)
    return nullptr;
  try
  {
    const nlohmann::json root = nlohmann::json::parse(data, data + size);
    const nlohmann::json modelJson = selectModelDocument(root);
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
  int size = 0;
  const char* data = profileSource(index, size);
  return loadModelFromDocument(data, size, sampleRate, blockSize);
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

void DuskrowAudioProcessor::parameterChanged(const juce::String& parameterID, const float newValue)
{
  const int index = roundedIndex(newValue);
  int mask = 0;
  if (parameterID == "pedalAProfile")
  {
    requestedProfileA = index;
    if (!prepared || (index == loadedProfileA && arePedalAModelsLoaded()))
      return;
    mask = 1;
  }
  else if (parameterID == "pedalBProfile")
  {
    requestedProfileB = index;
    if (!prepared || (index == loadedProfileB && arePedalBModelsLoaded()))
      return;
    mask = 2;
  }
  else
    return;
  loadsSettled.reset();
  pendingLoads.fetch_or(mask);
  notify();
}

void DuskrowAudioProcessor::requestProfileLoad(const int mask)
{
  if (!prepared)
    return;
  loadsSettled.reset();
  pendingLoads.fetch_or(mask);
  notify();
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
      const unsigned int generation = loadGeneration;
      const int blockSize = loaderBlockSize;
      const double rate = loaderSampleRate;
      if ((pending & 1) != 0)
        loadPendingPedal(pedalAModels, pedalAModelPointers, requestedProfileA, loadedProfileA, generation, rate,
                         blockSize);
      if ((pending & 2) != 0)
        loadPendingPedal(pedalBModels, pedalBModelPointers, requestedProfileB, loadedProfileB, generation, rate,
                         blockSize);
      if (requestedProfileA == loadedProfileA && requestedProfileB == loadedProfileB)
      {
        loaderBusy = false;
        loadsSettled.signal();
      }
      else
      {
        pendingLoads.fetch_or(3);
        notify();
      }
    }
    else
    {
      loaderBusy = false;
      loadsSettled.signal();
      wait(kLoaderIdleWaitMs);
    }
  }
}

void DuskrowAudioProcessor::loadPendingPedal(ModelPair& owned, ModelPointers& pointers, std::atomic<int>& requested,
                                             std::atomic<int>& loaded, const unsigned int generation,
                                             const double rate, const int blockSize)
{
  const int index = std::clamp(requested.load(), 0, kNumProfiles - 1);
  ModelPair models = loadProfileForChannels(index, rate, blockSize);
  if (installProfileModelsIfCurrent(owned, pointers, std::move(models), generation, index, requested))
  {
    loaded = index;
    updateLatency();
  }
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
  return new DuskrowAudioProcessor();
}
