#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "PluginEditor.h"
#include "SwitchParameter.h"
#include "nam/activations.h"

namespace
{
constexpr int defaultPedalAProfile = 16; // TOAD
constexpr int defaultPedalBProfile = 3;  // FANG
constexpr int kMaxHostChannels = 64;
// Offline renders wait this long at most for a model still being built before a block.
constexpr int kOfflineLoadWaitMs = 120000;

std::unique_ptr<juce::AudioParameterFloat> floatParameter(const char* id, const char* name, const float start,
                                                          const float end, const float interval, const float skew,
                                                          const float defaultValue, const char* label = "")
{
  return std::make_unique<juce::AudioParameterFloat>(
    juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, interval, skew), defaultValue,
    juce::AudioParameterFloatAttributes().withLabel(label));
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
, chain({inputPeakDb, outputPeakDb, inputRmsDb, outputRmsDb})
{
  raw = {rawParameter("input"),         rawParameter("pedalAProfile"), rawParameter("pedalAMix"),
         rawParameter("pedalABypass"),  rawParameter("pedalBProfile"), rawParameter("pedalBBypass"),
         rawParameter("gateThreshold"), rawParameter("gateActive"),    rawParameter("tight"),
         rawParameter("tone"),          rawParameter("mid"),           rawParameter("shape"),
         rawParameter("output")};
  registerNamParsers();
  nam::activations::Activation::enable_fast_tanh();
  parameters.addParameterListener("pedalAProfile", this);
  parameters.addParameterListener("pedalBProfile", this);
  startThread(juce::Thread::Priority::normal);
}

DuskrowAudioProcessor::~DuskrowAudioProcessor()
{
  parameters.removeParameterListener("pedalAProfile", this);
  parameters.removeParameterListener("pedalBProfile", this);
  {
    const juce::ScopedLock lock(modelSwapLock);
    prepared = false;
    ++loadGeneration;
    pendingLoads = 0;
  }
  latencyReporter.cancelPendingUpdate();
  signalThreadShouldExit();
  loaderWake.post();
  // A build gives up between its stages once asked to exit, so waiting without a time-out
  // joins promptly and never has the thread killed in the middle of a load.
  stopThread(-1);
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
  layout.add(std::make_unique<SwitchParameter>(juce::ParameterID{"pedalABypass", 1}, "A Bypass", false));
  layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"pedalBProfile", 1}, "Pedal B",
                                                          getProfileNames(), defaultPedalBProfile));
  layout.add(std::make_unique<SwitchParameter>(juce::ParameterID{"pedalBBypass", 1}, "B Bypass", true));
  layout.add(floatParameter("gateThreshold", "Gate Thresh", -100.0f, 0.0f, 0.01f, 1.0f, -70.0f));
  layout.add(std::make_unique<SwitchParameter>(juce::ParameterID{"gateActive", 1}, "Gate On", true));
  layout.add(floatParameter("tight", "Tight", 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f));
  layout.add(floatParameter("tone", "Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"));
  layout.add(floatParameter("mid", "Mid", -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"));
  layout.add(floatParameter("shape", "Shape", 0.35f, 4.0f, 0.001f, 0.40170565f, 1.0f, "Q"));
  layout.add(floatParameter("output", "Output", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f));
  return layout;
}

// ---------------------------------------------------------------------------------------------
// Preparation, latency and state

void DuskrowAudioProcessor::prepareToPlay(const double sampleRate, const int samplesPerBlock)
{
  currentBlockSize = std::max(1, samplesPerBlock);
  bool sameSettings = false;
  unsigned int previousGeneration = 0;
  {
    // One snapshot for the loader: a pass sees either the old generation (and is then
    // discarded) or the new one with the new rate and block size.
    const juce::ScopedLock lock(modelSwapLock);
    sameSettings = prepared && loaderSampleRate == sampleRate && loaderBlockSize == currentBlockSize;
    prepared = false;
    previousGeneration = loadGeneration;
    ++loadGeneration;
    pendingLoads = 0;
    loaderSampleRate = sampleRate;
    loaderBlockSize = currentBlockSize;
    defaultPedalLatency = tallowmere_sound::FixedRateNamIsland::modelLatencySamples(sampleRate);
  }
  chain.setDefaultPedalLatency(defaultPedalLatency);
  chain.prepare(sampleRate, samplesPerBlock,
                std::min({getTotalNumInputChannels(), getTotalNumOutputChannels(), 2}), readSettings());

  requestedProfileA = profileParameterIndex(raw.pedalAProfile);
  requestedProfileB = profileParameterIndex(raw.pedalBProfile);
  for (int pedal = 0; pedal < 2; ++pedal)
  {
    const auto p = static_cast<std::size_t>(pedal);
    if (PedalRequest::wantsUserModel(pedalRequests[p]))
    {
      prepareUserModelPedal(pedal, sameSettings && installedGeneration[p] == previousGeneration);
      continue;
    }
    // The embedded profiles are small and build in milliseconds: they load here, so the
    // first block already plays them.
    if (pedal == 0)
      loadPedalAProfile(requestedProfileA, sampleRate, currentBlockSize);
    else
      loadPedalBProfile(requestedProfileB, sampleRate, currentBlockSize);
    loadedProfileFailed[p] = !(pedal == 0 ? arePedalAModelsLoaded() : arePedalBModelsLoaded());
    pedalCoreShare[p] = 0.0f;
    userModelActive[p] = false;
    const juce::ScopedLock lock(userModelLock);
    userModelSlots[p].playing.reset();
  }
  updateLatency();
  prepared = true;
  loadsSettled.signal();

  // User models still to build, and a profile change that arrived while the loads ran.
  requestedProfileA = profileParameterIndex(raw.pedalAProfile);
  requestedProfileB = profileParameterIndex(raw.pedalBProfile);
  const int mask = (pedalSettled(0) ? 0 : 1) | (pedalSettled(1) ? 0 : 2);
  if (mask != 0)
    requestLoads(mask);
}

// A user model can be as large as the runtime allows, so it never builds here: the loader
// builds it afresh for this preparation (a bounce starts from a settled model, as with the
// profiles). Meanwhile the pedal plays on with its models when they were built for these very
// settings, and otherwise passes its dry signal, time-aligned.
void DuskrowAudioProcessor::prepareUserModelPedal(const int pedal, const bool keepInstalled)
{
  const auto p = static_cast<std::size_t>(pedal);
  (pedal == 0 ? loadedProfileA : loadedProfileB) = -1;
  servedRequest[p] = 0;
  if (keepInstalled && userModelActive[p])
    return;
  installProfileModels(ownedModels(pedal), modelPointers(pedal), {});
  userModelActive[p] = false;
  pedalCoreShare[p] = 0.0f;
}

void DuskrowAudioProcessor::releaseResources()
{
  {
    const juce::ScopedLock lock(modelSwapLock);
    prepared = false;
    ++loadGeneration;
    pendingLoads = 0;
  }
  loaderWake.post();
}

void DuskrowAudioProcessor::updateLatency()
{
  // Each pedal's dry path is delayed by its own island's latency (a user model may run
  // at another rate than the profiles), so every bypass combination lines up.
  if (!prepared)
  {
    chain.resetDryDelays(pedalLatency(0), pedalLatency(1));
  }
  reportLatency();
}

void DuskrowAudioProcessor::reportLatency()
{
  setLatencySamples(pedalLatency(0) + pedalLatency(1));
}

int DuskrowAudioProcessor::pedalLatency(const int pedal) const
{
  const juce::ScopedLock lock(modelSwapLock);
  const auto& model = (pedal == 0 ? pedalAModels : pedalBModels)[0];
  return model ? model->island.getLatencySamples() : defaultPedalLatency;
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
  const auto xml = parameters.copyState().createXml();
  if (!xml)
    return;
  // A pedal playing a user model keeps the model itself in the session, so it opens on a
  // machine without the file. Before the board first plays, the model chosen is the one it
  // will play. A session's model that cannot play here is saved as it came.
  std::array<std::shared_ptr<const UserModel>, 2> saved;
  {
    const juce::ScopedLock lock(userModelLock);
    for (std::size_t p = 0; p < 2; ++p)
    {
      const auto& slot = userModelSlots[p];
      const bool chosenToPlay = !prepared && PedalRequest::wantsUserModel(pedalRequests[p]) && slot.wanted;
      saved[p] = slot.playing ? slot.playing : (chosenToPlay ? slot.wanted : slot.kept);
    }
  }
  for (int pedal = 0; pedal < 2; ++pedal)
    if (const auto& model = saved[static_cast<std::size_t>(pedal)])
      xml->addChildElement(userModelToXml(*model, pedal).release());
  copyXmlToBinary(*xml, destData);
}

// JUCE's state wrapper: a magic number, the text's length, then the XML as UTF-8. JUCE's
// reader trusts the text: invalid UTF-8 makes it read past the end of the data, and NUL
// bytes inside the stated length can keep its XML parser busy for minutes. A state whose
// text is not clean UTF-8 of the stated length, with nothing the parser loops on, is not one
// this processor wrote, and is refused.
std::unique_ptr<juce::XmlElement> DuskrowAudioProcessor::readStateXml(const void* data, const int sizeInBytes)
{
  constexpr std::uint32_t kStateMagic = 0x21324356; // what copyXmlToBinary writes first
  constexpr int kHeaderBytes = 8;
  if (data == nullptr || sizeInBytes <= kHeaderBytes
      || juce::ByteOrder::littleEndianInt(data) != kStateMagic)
    return nullptr;
  const auto stated = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
  if (stated <= 0)
    return nullptr;
  const int length = std::min(sizeInBytes - kHeaderBytes, stated);
  const char* text = static_cast<const char*>(data) + kHeaderBytes;
  if (std::find(text, text + length, '\0') != text + length
      || !juce::CharPointer_UTF8::isValidString(text, length))
    return nullptr;
  // The parser also loops on an XML declaration inside the document; the state's own comes
  // first, and escaping keeps "<?" out of everything else this processor writes.
  constexpr std::string_view declaration = "<?";
  if (std::search(text + 1, text + length, declaration.begin(), declaration.end()) != text + length)
    return nullptr;
  return getXmlFromBinary(data, sizeInBytes);
}

void DuskrowAudioProcessor::setStateInformation(const void* data, const int sizeInBytes)
{
  const auto xml = readStateXml(data, sizeInBytes);
  if (!xml)
    return;
  sanitiseState(*xml);
  // Only read here: the documents are decoded and built on the loader thread.
  std::array<std::optional<UserModel>, 2> models;
  while (auto* element = xml->getChildByName(kUserModelTag))
  {
    // Taken out of the state, not copied: a model's element can hold megabytes.
    xml->removeChildElement(element, false);
    if (auto model = userModelFromXml(std::unique_ptr<juce::XmlElement>(element)))
      models[static_cast<std::size_t>(model->first)] = std::move(model->second);
  }
  parameters.replaceState(juce::ValueTree::fromXml(*xml));
  requestedProfileA = profileParameterIndex(raw.pedalAProfile);
  requestedProfileB = profileParameterIndex(raw.pedalBProfile);
  for (int pedal = 0; pedal < 2; ++pedal)
  {
    const auto p = static_cast<std::size_t>(pedal);
    if (models[p])
    {
      restoreUserModel(pedal, std::move(*models[p]));
      continue;
    }
    // Without a model the pedal plays its profile parameter, as sessions from before user
    // models always did.
    choosePedalSource(pedal, false);
    const juce::ScopedLock lock(userModelLock);
    auto& slot = userModelSlots[p];
    slot.kept.reset();
    slot.error.clear();
  }
  // Only what changed is rebuilt: recalling the same state keeps the installed models.
  if (prepared)
    requestLoads((pedalSettled(0) ? 0 : 1) | (pedalSettled(1) ? 0 : 2));
}

// A session's model: kept for saving from now on, whether or not it builds here.
void DuskrowAudioProcessor::restoreUserModel(const int pedal, UserModel model)
{
  const auto p = static_cast<std::size_t>(pedal);
  auto restored = std::make_shared<const UserModel>(std::move(model));
  const juce::ScopedLock lock(userModelLock);
  auto& slot = userModelSlots[p];
  slot.error.clear();
  slot.wanted = restored;
  slot.kept = restored;
  slot.keptSerial = PedalRequest::serialOf(choosePedalSource(pedal, true));
  // The same model already playing needs no build (a host's undo or a recall): its saved
  // form is the same text.
  if (slot.playing && slot.playing->savedForm && userModelActive[p]
      && slot.playing->savedForm->getAllSubText() == restored->savedForm->getAllSubText())
  {
    slot.playing = restored;
    slot.kept.reset();
    servedRequest[p] = pedalRequests[p].load();
  }
}

// A stored value that is not a finite number (a damaged or hand-edited session) restores
// as the parameter's default; finite values outside a range are clamped by the parameter.
void DuskrowAudioProcessor::sanitiseState(juce::XmlElement& state) const
{
  for (auto* element : state.getChildWithTagNameIterator("PARAM"))
  {
    const auto* parameter = parameters.getParameter(element->getStringAttribute("id"));
    if (parameter == nullptr || !element->hasAttribute("value"))
      continue;
    // Read as the parameter tree will read it: a juce::var holding the text, as float.
    if (!std::isfinite(static_cast<float>(juce::var(element->getStringAttribute("value")))))
      element->setAttribute("value", parameter->convertFrom0to1(parameter->getDefaultValue()));
  }
}

DuskrowAudioProcessor::RawParameter DuskrowAudioProcessor::rawParameter(const char* id) const
{
  const auto* parameter = parameters.getParameter(id);
  return {parameters.getRawParameterValue(id), parameter->convertFrom0to1(parameter->getDefaultValue())};
}

float DuskrowAudioProcessor::RawParameter::load() const noexcept
{
  const float v = value->load();
  return std::isfinite(v) ? v : fallback;
}

int DuskrowAudioProcessor::profileParameterIndex(const RawParameter& parameter) const
{
  return profileIndexFor(parameter, parameter.value->load());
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
  // A bounce must be exact: offline, a block waits for models still being built. Outside the
  // processing section, or the hand-over's grace period would wait for this block.
  if (isNonRealtime() && prepared)
    waitForPendingModelLoads(kOfflineLoadWaitMs);
  try
  {
    processFrame(buffer, readSettings());
  }
  catch (...)
  {
    // Nothing may reach the host: this block is silence, and the models stay in place.
    buffer.clear();
  }
}

SignalChain::Settings DuskrowAudioProcessor::readSettings() const
{
  SignalChain::Settings settings;
  settings.inputDb = raw.input.load();
  settings.gateOn = raw.gateActive.load() > 0.5f;
  settings.gateThresholdDb = raw.gateThreshold.load();
  settings.tight = raw.tight.load();
  settings.pedalABypassed = raw.pedalABypass.load() > 0.5f;
  settings.pedalAMix = static_cast<double>(raw.pedalAMix.load());
  settings.pedalBBypassed = raw.pedalBBypass.load() > 0.5f;
  settings.tone = raw.tone.load();
  settings.mid = raw.mid.load();
  settings.shape = raw.shape.load();
  settings.outputDb = raw.output.load();
  return settings;
}

void DuskrowAudioProcessor::processFrame(juce::AudioBuffer<float>& buffer, const SignalChain::Settings& settings)
{
  const int ins = getTotalNumInputChannels();
  const int outs = getTotalNumOutputChannels();
  for (int ch = ins; ch < outs; ++ch)
    buffer.clear(ch, 0, buffer.getNumSamples());

  const int n = buffer.getNumSamples();
  if (n <= 0 || outs <= 0)
    return;
  const int maxBlock = chain.maxBlockSize();
  if (n > maxBlock)
  {
    processSubBlocks(buffer, maxBlock, settings);
    return;
  }
  chain.updateTightFilter(settings.tight);
  const int c = std::min(ins, outs);
  if (c <= 0)
    return;
  const ProcessingSection section(activeProcessCalls, completedBlocks);
  const int k = std::min(c, 2);
  // Sequentially consistent like the section counters, so a block that entered after the
  // loader read the counters cannot still see the pointer the loader is about to free.
  const SignalChain::PedalModels pedalA = {pedalAModelPointers[0].load(),
                                           k > 1 ? pedalAModelPointers[1].load() : nullptr};
  const SignalChain::PedalModels pedalB = {pedalBModelPointers[0].load(),
                                           k > 1 ? pedalBModelPointers[1].load() : nullptr};
  chain.process(buffer, k, n, outs, settings, pedalA, pedalB);
}

void DuskrowAudioProcessor::processSubBlocks(juce::AudioBuffer<float>& buffer, const int maxBlock,
                                             const SignalChain::Settings& settings)
{
  // Sub-buffers refer to the host's memory at an offset; each runs the whole frame.
  const int numChannels = std::min(buffer.getNumChannels(), kMaxHostChannels);
  float* channels[kMaxHostChannels];
  for (int start = 0; start < buffer.getNumSamples(); start += maxBlock)
  {
    const int length = std::min(maxBlock, buffer.getNumSamples() - start);
    for (int ch = 0; ch < numChannels; ++ch)
      channels[ch] = buffer.getWritePointer(ch, start);
    juce::AudioBuffer<float> sub(channels, numChannels, length);
    processFrame(sub, settings);
  }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
  return new DuskrowAudioProcessor();
}
