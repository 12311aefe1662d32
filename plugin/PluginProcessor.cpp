/*
 * The plug-in's audio processor. It declares the parameter layout and caches a pointer to each
 * parameter's atomic value for lock-free reads on the audio thread. Model and cabinet builds go to
 * a loader that works on the two pedal slots and the cabinet slot. prepareToPlay builds the
 * profiles synchronously, and a later change (a listener on the profile and cabinet choices, a
 * restored session or preset, a chosen file) becomes a bit-mask load request to the loader.
 * processBlock turns the cached values into settings and runs the chain inside a loader processing
 * section, over the installed model pointers. Sessions and presets go through board_state; a
 * preset mark compared with board snapshots tells whether the board still matches its preset.
 */
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "BoardState.h"
#include "BuiltInCabinets.h"
#include "EmbeddedResources.h"
#include "ModelBuilder.h"
#include "PluginEditor.h"
#include "SwitchParameter.h"
#include "nam/activations.h"
#include "nam/container_config.h"
#include "nam/convnet_config.h"
#include "nam/linear_config.h"
#include "nam/lstm_config.h"
#include "nam/slimmable_wavenet/config.h"
#include "nam/wavenet/config.h"

namespace
{
constexpr int defaultPedalAProfile = 16; // TOAD
constexpr int defaultPedalBProfile = 3;  // FANG
// Sizes the stack array of channel pointers in processSubBlocks; channels beyond this count are
// not put into the sub-buffers.
constexpr int kMaxHostChannels = 64;
// Offline renders wait this long at most for a model still being built before a block.
constexpr int kOfflineLoadWaitMs = 120000;

// Every parameter is version 1 of its ID; `interval` snaps values to steps, and a skew of 1 keeps
// knob travel linear.
std::unique_ptr<juce::AudioParameterFloat> floatParameter(const char* id, const char* name, const float start,
                                                          const float end, const float interval, const float skew,
                                                          const float defaultValue, const char* label = "")
{
  return std::make_unique<juce::AudioParameterFloat>(
    juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, interval, skew), defaultValue,
    juce::AudioParameterFloatAttributes().withLabel(label));
}

// A frequency control whose knob travel puts `centre` halfway, in whole hertz.
std::unique_ptr<juce::AudioParameterFloat> frequencyParameter(const char* id, const char* name, const float start,
                                                              const float end, const float centre,
                                                              const float defaultValue)
{
  // Steps of 1 Hz; setSkewForCentre derives the skew so the normalised value 0.5 lands on
  // `centre`, e.g. the low cut's 90 Hz sits at the knob's midpoint.
  juce::NormalisableRange<float> range(start, end, 1.0f);
  range.setSkewForCentre(centre);
  return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, 1}, name, range, defaultValue,
                                                     juce::AudioParameterFloatAttributes().withLabel("Hz"));
}
} // namespace

// The four level arrays start at -60 dB, where the editor's meter reads 0, and are handed to the
// chain. The loader gets the slots, the profile source, a callback that posts the async latency
// report, and a query for whether the chain still uses a given cabinet response.
DuskrowAudioProcessor::DuskrowAudioProcessor(ProfileSource source)
: juce::AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
, inputPeakDb{-60.0f, -60.0f}
, outputPeakDb{-60.0f, -60.0f}
, inputRmsDb{-60.0f, -60.0f}
, outputRmsDb{-60.0f, -60.0f}
, parameters(*this, nullptr, "PARAMS", createParameterLayout())
, chain({inputPeakDb, outputPeakDb, inputRmsDb, outputRmsDb})
, loader(
    pedalSlots, cabinetSlot, std::move(source), [this] { latencyReporter.triggerAsyncUpdate(); },
    [this](const CabinetResponse* response) { return chain.isCabinetUsing(response); })
{
  // Each entry pairs a parameter's atomic value with its default in real units, so the audio
  // thread reads without lookups and has a fallback for a non-finite value.
  raw.input = rawParameter("input");
  raw.pedalProfile = {rawParameter("pedalAProfile"), rawParameter("pedalBProfile")};
  raw.pedalAMix = rawParameter("pedalAMix");
  raw.pedalABypass = rawParameter("pedalABypass");
  raw.pedalBBypass = rawParameter("pedalBBypass");
  raw.gateThreshold = rawParameter("gateThreshold");
  raw.gateActive = rawParameter("gateActive");
  raw.tight = rawParameter("tight");
  raw.tone = rawParameter("tone");
  raw.mid = rawParameter("mid");
  raw.shape = rawParameter("shape");
  raw.output = rawParameter("output");
  raw.cabActive = rawParameter("cabActive");
  raw.cabModel = rawParameter("cabModel");
  raw.cabLowCut = rawParameter("cabLowCut");
  raw.cabHighCut = rawParameter("cabHighCut");
  // Done before the loader starts, so every build it runs finds the architecture parsers
  // registered.
  registerNamParsers();
  nam::activations::Activation::enable_fast_tanh();
  // Only these three parameters start work on a change; all others are read fresh each block
  // through `raw`.
  parameters.addParameterListener("pedalAProfile", this);
  parameters.addParameterListener("pedalBProfile", this);
  parameters.addParameterListener("cabModel", this);
  // With no preset chosen, the board counts as modified once it differs from the default board.
  currentPreset.set({}, false, defaultBoard());
  // Started last, once `raw`, the listeners and the preset mark are in place.
  loader.start();
}

// The loader, declared last, stops first: a build in progress gives up at its next stage.
DuskrowAudioProcessor::~DuskrowAudioProcessor()
{
  // The listeners come off first so that no parameter change reaches a processor being torn down,
  // and a pending latency report is cancelled so it cannot run afterwards.
  parameters.removeParameterListener("pedalAProfile", this);
  parameters.removeParameterListener("pedalBProfile", this);
  parameters.removeParameterListener("cabModel", this);
  latencyReporter.cancelPendingUpdate();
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

// A profile's code is its file's name without the extension.
juce::StringArray DuskrowAudioProcessor::getProfileNames()
{
  // The choice parameters list the profiles in this order. Everything before the last dot is kept,
  // e.g. "a.b.c" gives "a.b".
  juce::StringArray names;
  for (const char* file : profileResourceFiles)
    names.add(juce::String(file).upToLastOccurrenceOf(".", false, false));
  return names;
}

const char* DuskrowAudioProcessor::embeddedProfile(const int index, int& size)
{
  // `size` is zeroed first so a null result always comes with 0. The unsigned casts turn a
  // negative index into a huge one, so one comparison rejects both negative indices and those at
  // or past numProfiles.
  size = 0;
  if (static_cast<unsigned int>(index) >= static_cast<unsigned int>(numProfiles))
    return nullptr;
  return getNamedResourceByOriginalFilename(profileResourceFiles[static_cast<std::size_t>(index)], size);
}

void DuskrowAudioProcessor::registerNamParserIfNeeded(const std::string& architecture, nam::ConfigParser parser)
{
  // A parser already registered for the architecture, by this or another instance, is left as it
  // is.
  auto& registry = nam::ConfigParserRegistry::instance();
  if (!registry.hasParser(architecture))
    registry.registerParser(architecture, std::move(parser));
}

void DuskrowAudioProcessor::registerNamParsers()
{
  // A function-local static set by a lambda runs once per process, even when several instances
  // construct on different threads, as C++ guarantees.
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

juce::AudioProcessorValueTreeState::ParameterLayout DuskrowAudioProcessor::createParameterLayout()
{
  // The order of the adds fixes the order of getParameters(), which boardSnapshot and defaultBoard
  // record value by value. The first thirteen are the board's and the cabinet's four follow.
  juce::AudioProcessorValueTreeState::ParameterLayout layout;
  layout.add(floatParameter("input", "Input", -24.0f, 24.0f, 0.01f, 1.0f, 0.0f));
  layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"pedalAProfile", 1}, "Pedal A",
                                                          getProfileNames(), defaultPedalAProfile));
  layout.add(floatParameter("pedalAMix", "A Mix", 0.0f, 1.0f, 0.0001f, 1.0f, 0.5f));
  layout.add(std::make_unique<SwitchParameter>(juce::ParameterID{"pedalABypass", 1}, "A Bypass", false));
  layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"pedalBProfile", 1}, "Pedal B",
                                                          getProfileNames(), defaultPedalBProfile));
  // Pedal B starts bypassed while pedal A starts active, and the gate starts on.
  layout.add(std::make_unique<SwitchParameter>(juce::ParameterID{"pedalBBypass", 1}, "B Bypass", true));
  layout.add(floatParameter("gateThreshold", "Gate Thresh", -100.0f, 0.0f, 0.01f, 1.0f, -70.0f));
  layout.add(std::make_unique<SwitchParameter>(juce::ParameterID{"gateActive", 1}, "Gate On", true));
  layout.add(floatParameter("tight", "Tight", 0.0f, 0.6f, 0.0001f, 1.0f, 0.0f));
  layout.add(floatParameter("tone", "Tone", -100.0f, 100.0f, 0.1f, 1.0f, 0.0f, "%"));
  layout.add(floatParameter("mid", "Mid", -8.0f, 8.0f, 0.01f, 1.0f, 0.0f, "dB"));
  layout.add(floatParameter("shape", "Shape", 0.35f, 4.0f, 0.001f, 0.40170565f, 1.0f, "Q"));
  layout.add(floatParameter("output", "Output", -12.0f, 12.0f, 0.01f, 1.0f, 0.0f));
  // The cabinet's, after the board's first thirteen: sessions from before it load with it off.
  layout.add(std::make_unique<SwitchParameter>(juce::ParameterID{"cabActive", 1}, "Cab On", false));
  // The first built-in cabinet is the default.
  layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"cabModel", 1}, "Cab",
                                                          BuiltInCabinets::names(), 0));
  // Each cut filter's default is the outer end of its range: the low cut starts at its lowest
  // value, the high cut at its highest.
  layout.add(frequencyParameter("cabLowCut", "Cab Low Cut", CabinetStage::lowCutOff, 400.0f, 90.0f,
                                CabinetStage::lowCutOff));
  layout.add(frequencyParameter("cabHighCut", "Cab High Cut", 2000.0f, CabinetStage::highCutOff, 6000.0f,
                                CabinetStage::highCutOff));
  return layout;
}

// ---------------------------------------------------------------------------------------------
// Preparation and latency

void DuskrowAudioProcessor::prepareToPlay(const double sampleRate, const int samplesPerBlock)
{
  // Clamped to at least 1 for the loader and the profile builds; chain.prepare still receives
  // samplesPerBlock as the host passed it.
  currentBlockSize = std::max(1, samplesPerBlock);
  // The result describes the previous preparation and is used below to decide whether a user model
  // already installed can stay.
  const auto previous = loader.beginPreparation(sampleRate, currentBlockSize);
  // The profiles' latency depends on the sample rate, so it is computed again at each preparation.
  defaultPedalLatency = tallowmere_sound::FixedRateNamIsland::modelLatencySamples(sampleRate);
  chain.setDefaultPedalLatency(defaultPedalLatency);
  // The chain handles at most two channels, and no more than the smaller of the input and output
  // counts.
  chain.prepare(sampleRate, samplesPerBlock,
                std::min({getTotalNumInputChannels(), getTotalNumOutputChannels(), 2}), readSettings());
  // The chain has let go of the cabinets it played; now they may be rebuilt for this rate.
  builtInCabinets.prepare(sampleRate);
  loader.prepareCabinet();

  // The profile parameters are read before the builds, so a pedal builds the profile chosen now.
  readRequestedProfiles();
  for (int pedal = 0; pedal < 2; ++pedal)
  {
    auto& slot = pedalSlots[static_cast<std::size_t>(pedal)];
    if (slot.wantsUserModel())
    {
      // A user model can be as large as the runtime allows, so it never builds here.
      loader.prepareUserModelPedal(slot, previous.sameSettings && slot.installedGeneration == previous.previousGeneration);
      continue;
    }
    // Profiles build synchronously here, and each build reports the latency again.
    if (pedal == 0)
      loadPedalAProfile(slot.requestedProfile, sampleRate, currentBlockSize);
    else
      loadPedalBProfile(slot.requestedProfile, sampleRate, currentBlockSize);
    slot.profilePrepared();
  }
  // This must come before finishPreparation: updateLatency asserts that the loader is not yet
  // prepared.
  updateLatency();
  loader.finishPreparation();

  // User models still to build, and a profile change that arrived while the loads ran.
  readRequestedProfiles();
  // Bit 0 is pedal A, bit 1 is pedal B, and ModelLoader::cabinetJob is the cabinet; e.g. only
  // pedal B unsettled gives 2, which hands just that pedal to the background loader.
  if (const int mask = unsettledPedals(); mask != 0)
    loader.requestProfileLoad(mask);
}

void DuskrowAudioProcessor::releaseResources()
{
  loader.release();
}

void DuskrowAudioProcessor::loadPedalAProfile(const int index, const double sampleRate, const int maxBlockSize)
{
  loadPedalProfile(0, index, sampleRate, maxBlockSize);
}

void DuskrowAudioProcessor::loadPedalBProfile(const int index, const double sampleRate, const int maxBlockSize)
{
  loadPedalProfile(1, index, sampleRate, maxBlockSize);
}

void DuskrowAudioProcessor::loadPedalProfile(const int pedal, const int index, const double sampleRate,
                                             const int maxBlockSize)
{
  // This goes straight to the slot, bypassing the background queue; the latency is reported again
  // at once because the new model can change it.
  loader.loadProfileSynchronously(pedalSlots[static_cast<std::size_t>(pedal)], index, sampleRate, maxBlockSize);
  updateLatency();
}

void DuskrowAudioProcessor::updateLatency()
{
  // Allowed only while the loader is not prepared; prepareToPlay calls this before
  // finishPreparation.
  jassert(!loader.isPrepared());
  // Each pedal's dry path is delayed by its own island's latency (a user model may run
  // at another rate than the profiles), so every bypass combination lines up.
  chain.resetDryDelays(pedalLatency(0), pedalLatency(1));
  reportLatency();
}

void DuskrowAudioProcessor::reportLatency()
{
  // The report is the sum whatever the bypass state, because the dry delays make every combination
  // take the same time; e.g. 64 and 64 samples report 128.
  setLatencySamples(pedalLatency(0) + pedalLatency(1));
}

int DuskrowAudioProcessor::pedalLatency(const int pedal) const
{
  // The latency of what the slot has installed, with the profiles' latency for this rate given as
  // the default.
  return loader.installedLatency(pedalSlots[static_cast<std::size_t>(pedal)], defaultPedalLatency);
}

bool DuskrowAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
  // Input and output must match and be mono or stereo; e.g. mono in with stereo out is refused.
  const auto output = layouts.getMainOutputChannelSet();
  if (output != layouts.getMainInputChannelSet())
    return false;
  return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

// ---------------------------------------------------------------------------------------------
// State

board_state::SavedModels DuskrowAudioProcessor::modelsToSave() const
{
  board_state::SavedModels models;
  for (std::size_t p = 0; p < 2; ++p)
    models[p] = pedalSlots[p].modelToSave(loader.isPrepared());
  return models;
}

void DuskrowAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
  // The preset mark is computed from the board as it is now, so a saved session records whether it
  // still matched its preset.
  board_state::write(parameters, modelsToSave(), cabinetSlot.toSave(loader.isPrepared()),
                     currentPreset.mark(boardSnapshot()), destData);
}

void DuskrowAudioProcessor::setStateInformation(const void* data, const int sizeInBytes)
{
  // A block that cannot be read returns nothing and leaves the current state untouched.
  auto restored = board_state::read(data, sizeInBytes, parameters);
  if (!restored)
    return;
  // A session without a mark gets an empty name, which takes the default-board branch below.
  const auto mark = restored->preset.value_or(board_state::PresetMark{});
  restore(std::move(*restored));
  // Unchanged since its preset, the board as restored is that preset's; a session saved
  // after a change keeps its mark until another preset is chosen. A session without a mark
  // is compared with the default board.
  if (mark.name.isEmpty())
    currentPreset.set({}, false, defaultBoard());
  else
    currentPreset.set(mark.name, mark.factory, mark.modified ? std::nullopt : std::optional(boardSnapshot()));
}

void DuskrowAudioProcessor::restore(board_state::Restored restored)
{
  // The parameters are replaced first, so that readRequestedProfiles sees the restored profile
  // choices.
  parameters.replaceState(restored.parameters);
  readRequestedProfiles();
  for (std::size_t p = 0; p < 2; ++p)
  {
    // Without a model the pedal plays its profile parameter, as sessions from before user
    // models always did.
    if (auto& model = restored.models[p])
      pedalSlots[p].restoreUserModel(std::move(*model));
    else
      pedalSlots[p].restoreProfile();
  }
  if (restored.cabinet)
    cabinetSlot.restore(std::move(*restored.cabinet));
  else
    cabinetSlot.restoreBuiltIn();
  // Only what changed is rebuilt: recalling the same state keeps the installed models.
  loader.requestProfileLoad(unsettledPedals());
}

// ---------------------------------------------------------------------------------------------
// Presets

void DuskrowAudioProcessor::applyPreset(const Preset& preset, const bool factory)
{
  // The exception goes to the caller, and the board is left unchanged.
  if (!preset.board)
    throw std::runtime_error("holds no board");
  // Presets reuse the session restore path; the mark is then set to the board as it now stands, so
  // the preset reads as unmodified.
  restore(board_state::fromPreset(*preset.board, parameters));
  currentPreset.set(preset.name, factory, boardSnapshot());
}

std::unique_ptr<juce::XmlElement> DuskrowAudioProcessor::boardForPreset()
{
  // The models and IR asked for get their session form now, so the preset and the board
  // hold the same element and the board reads as unchanged once the preset is saved.
  for (std::size_t p = 0; p < 2; ++p)
    if (const auto wanted = wantedUserModel(p); wanted && !wanted->savedForm)
      pedalSlots[p].replaceUserModel(wanted,
                                     std::make_shared<const UserModel>(withSavedForm(*wanted, static_cast<int>(p))));
  if (const auto wanted = wantedUserCabinet(); wanted && !wanted->savedForm)
    cabinetSlot.replace(wanted, std::make_shared<const UserCabinet>(withSavedForm(*wanted)));
  // No preset mark goes into the preset's own board element.
  return board_state::toXml(parameters, modelsToSave(), cabinetSlot.toSave(loader.isPrepared()), std::nullopt);
}

void DuskrowAudioProcessor::presetSaved(const juce::String& name)
{
  // Only user presets are saved this way, so the mark is never a factory one.
  currentPreset.set(name, false, boardSnapshot());
}

void DuskrowAudioProcessor::presetRenamed(const juce::String& from, const juce::String& to)
{
  // Only the current user preset follows a rename; a factory preset of the same name is left
  // alone.
  if (!currentPreset.isFactory() && currentPreset.name() == from)
    currentPreset.rename(to);
}

void DuskrowAudioProcessor::presetDeleted(const juce::String& name)
{
  // Deleting the current user preset leaves no preset chosen, compared with the default board.
  if (!currentPreset.isFactory() && currentPreset.name() == name)
    currentPreset.set({}, false, defaultBoard());
}

juce::String DuskrowAudioProcessor::getPresetName() const
{
  return currentPreset.name();
}

bool DuskrowAudioProcessor::isPresetFactory() const
{
  return currentPreset.isFactory();
}

bool DuskrowAudioProcessor::isPresetModified() const
{
  // Compares a fresh snapshot with the one stored when the preset was chosen or saved.
  return currentPreset.isModified(boardSnapshot());
}

BoardSnapshot DuskrowAudioProcessor::boardSnapshot() const
{
  BoardSnapshot board;
  // Normalised 0 to 1 values, in getParameters() order.
  for (const auto* parameter : getParameters())
    board.parameters.push_back(parameter->getValue());
  // A file just chosen has no session form yet: it differs from every preset.
  const auto formOf = [](const auto& wanted) {
    // A placeholder element stands in for a model or IR with no session form, so the comparison
    // sees a difference.
    return wanted->savedForm ? wanted->savedForm : std::make_shared<const juce::XmlElement>("UNSAVED");
  };
  for (std::size_t p = 0; p < 2; ++p)
    if (const auto wanted = wantedUserModel(p))
      board.models[p] = formOf(wanted);
  if (const auto wanted = wantedUserCabinet())
    board.cabinet = formOf(wanted);
  return board;
}

std::shared_ptr<const UserModel> DuskrowAudioProcessor::wantedUserModel(const std::size_t pedal) const
{
  return pedalSlots[pedal].wantsUserModel() ? pedalSlots[pedal].wantedUserModel() : nullptr;
}

std::shared_ptr<const UserCabinet> DuskrowAudioProcessor::wantedUserCabinet() const
{
  return cabinetSlot.wantsUser() ? cabinetSlot.wanted() : nullptr;
}

BoardSnapshot DuskrowAudioProcessor::defaultBoard() const
{
  BoardSnapshot board;
  // No models or cabinet are recorded, so any wanted user model or IR makes the board differ from
  // the default.
  for (const auto* parameter : getParameters())
    board.parameters.push_back(parameter->getDefaultValue());
  return board;
}

// ---------------------------------------------------------------------------------------------
// Parameters and choices

DuskrowAudioProcessor::RawParameter DuskrowAudioProcessor::rawParameter(const char* id) const
{
  // The id must name a parameter, since it is dereferenced. The fallback is the default in real
  // units, e.g. 1.0 for "shape".
  const auto* parameter = parameters.getParameter(id);
  return {parameters.getRawParameterValue(id), parameter->convertFrom0to1(parameter->getDefaultValue())};
}

float DuskrowAudioProcessor::RawParameter::load() const noexcept
{
  const float v = value->load();
  // NaN or infinity gives the parameter's default in place of the raw value.
  return std::isfinite(v) ? v : fallback;
}

int DuskrowAudioProcessor::profileIndexFor(const RawParameter& parameter, const float value)
{
  const float finite = std::isfinite(value) ? value : parameter.fallback;
  // Adding 0.5 and truncating rounds to the nearest index once the value is clamped non-negative;
  // e.g. 2.6 gives 3, -1 gives 0, and any value past the last profile gives numProfiles - 1.
  return static_cast<int>(std::clamp(finite, 0.0f, static_cast<float>(numProfiles - 1)) + 0.5f);
}

void DuskrowAudioProcessor::readRequestedProfiles()
{
  for (std::size_t p = 0; p < 2; ++p)
    pedalSlots[p].requestedProfile = profileIndexFor(raw.pedalProfile[p], raw.pedalProfile[p].value->load());
}

int DuskrowAudioProcessor::unsettledPedals() const
{
  // Same bit layout as the load-request masks: 1 for A, 2 for B, cabinetJob for the cabinet.
  return (pedalSlots[0].settled() ? 0 : 1) | (pedalSlots[1].settled() ? 0 : 2)
         | (cabinetSlot.settled() ? 0 : ModelLoader::cabinetJob);
}

// Any thread: a host automates the profile parameters on the audio thread too.
void DuskrowAudioProcessor::parameterChanged(const juce::String& parameterID, const float newValue)
{
  // A cabinet choice starts no build of its own: the audio thread picks the built-in cabinet from
  // the parameter in chosenCabinet.
  if (parameterID == "cabModel")
  {
    // Choosing a built-in cabinet takes the cabinet back from the user's IR.
    if (cabinetSlot.wantsUser())
      useBuiltInCabinet();
    return;
  }
  // Any other parameter ID is ignored.
  const int pedal = parameterID == "pedalAProfile" ? 0 : (parameterID == "pedalBProfile" ? 1 : -1);
  if (pedal < 0)
    return;
  auto& slot = pedalSlots[static_cast<std::size_t>(pedal)];
  slot.requestedProfile = profileIndexFor(raw.pedalProfile[static_cast<std::size_t>(pedal)], newValue);
  // Choosing a built-in profile takes the pedal back from a user model, and wins over any
  // user-model load still under way.
  slot.choose(false);
  // A slot that already plays the chosen profile starts no load.
  if (!slot.settled())
    loader.requestProfileLoad(1 << pedal);
}

// ---------------------------------------------------------------------------------------------
// Models: thin entry points to the slots and the loader

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::loadModelFromDocument(const char* data, const int size,
                                                                           const double sampleRate,
                                                                           const int maxBlockSize)
{
  // Null or empty input returns null without a build.
  if (data == nullptr || size <= 0)
    return nullptr;
  model_builder::Request request;
  request.text = std::string_view(data, static_cast<std::size_t>(size));
  request.sampleRate = sampleRate;
  request.blockSize = maxBlockSize;
  // A single channel, so the result holds one model, taken from models[0].
  request.channels = 1;
  return std::move(model_builder::build(request).models[0]);
}

std::unique_ptr<ResamplingNAM> DuskrowAudioProcessor::loadProfileByIndex(const int index, const double sampleRate,
                                                                        const int maxBlockSize) const
{
  return loader.loadProfileByIndex(index, sampleRate, maxBlockSize);
}

DuskrowAudioProcessor::ModelPair DuskrowAudioProcessor::loadProfileForChannels(const int index,
                                                                               const double sampleRate,
                                                                               const int maxBlockSize) const
{
  return loader.loadProfileForChannels(index, sampleRate, maxBlockSize);
}

void DuskrowAudioProcessor::requestProfileLoad(const int mask)
{
  loader.requestProfileLoad(mask);
}

bool DuskrowAudioProcessor::waitForPendingModelLoads(const int timeoutMs)
{
  return loader.waitForPendingModelLoads(timeoutMs);
}

bool DuskrowAudioProcessor::arePedalAModelsLoaded() const
{
  return pedalSlots[0].modelsLoaded();
}

bool DuskrowAudioProcessor::arePedalBModelsLoaded() const
{
  return pedalSlots[1].modelsLoaded();
}

int DuskrowAudioProcessor::getLoadedProfile(const int pedal) const
{
  // -1 for a pedal index out of range.
  return isPedal(pedal) ? pedalSlots[static_cast<std::size_t>(pedal)].loadedProfile.load() : -1;
}

bool DuskrowAudioProcessor::loadUserModelFile(const int pedal, const juce::File& file)
{
  if (!isPedal(pedal))
    return false;
  try
  {
    // True means only that the file was read and the load requested; the build runs in the loader.
    // A read that throws leaves the error on the slot as one line, where the editor shows it.
    loadUserModel(pedal, readUserModelFile(file));
    return true;
  }
  catch (const std::exception& e)
  {
    pedalSlots[static_cast<std::size_t>(pedal)].setError(model_builder::oneLine(e.what()));
    return false;
  }
}

void DuskrowAudioProcessor::loadUserModel(const int pedal, UserModel model)
{
  if (!isPedal(pedal))
    return;
  pedalSlots[static_cast<std::size_t>(pedal)].wantUserModel(std::move(model));
  // 1 << pedal gives 1 for A and 2 for B.
  loader.requestProfileLoad(1 << pedal);
}

void DuskrowAudioProcessor::useBuiltInProfile(const int pedal)
{
  if (!isPedal(pedal))
    return;
  auto& slot = pedalSlots[static_cast<std::size_t>(pedal)];
  slot.wantProfile();
  // No load when the slot already plays its profile.
  if (!slot.settled())
    loader.requestProfileLoad(1 << pedal);
}

bool DuskrowAudioProcessor::loadCabinetFile(const juce::File& file)
{
  try
  {
    // Reading the file and converting it can each throw; either failure is recorded on the cabinet
    // slot, and any wanted IR is left as it was.
    loadUserCabinet(userCabinetFromFile(readImpulseResponseFile(file)));
    return true;
  }
  catch (const std::exception& e)
  {
    cabinetSlot.setError(model_builder::oneLine(e.what()));
    return false;
  }
}

void DuskrowAudioProcessor::loadUserCabinet(UserCabinet cabinet)
{
  cabinetSlot.want(std::move(cabinet));
  loader.requestProfileLoad(ModelLoader::cabinetJob);
}

void DuskrowAudioProcessor::useBuiltInCabinet()
{
  cabinetSlot.wantBuiltIn();
  loader.requestProfileLoad(ModelLoader::cabinetJob);
}

bool DuskrowAudioProcessor::isUserCabinetActive() const
{
  // False while a wanted IR is still being built, e.g. for a new rate, when the built-in cabinet
  // plays.
  return cabinetSlot.wantsUser() && cabinetSlot.playingResponse() != nullptr;
}

juce::String DuskrowAudioProcessor::getCabinetName() const
{
  // With no user IR name playing, the cabinet parameter's text names the built-in cabinet.
  if (const auto name = cabinetSlot.playingName(); name.isNotEmpty())
    return name;
  return parameters.getParameter("cabModel")->getCurrentValueAsText();
}

juce::String DuskrowAudioProcessor::getCabinetPath() const
{
  return cabinetSlot.playingPath();
}

juce::String DuskrowAudioProcessor::getCabinetStatus() const
{
  return cabinetSlot.statusLine();
}

bool DuskrowAudioProcessor::isUserModelActive(const int pedal) const
{
  return isPedal(pedal) && pedalSlots[static_cast<std::size_t>(pedal)].userModelActive;
}

juce::String DuskrowAudioProcessor::getUserModelName(const int pedal) const
{
  return isPedal(pedal) ? pedalSlots[static_cast<std::size_t>(pedal)].playingName() : juce::String();
}

juce::String DuskrowAudioProcessor::getUserModelPath(const int pedal) const
{
  return isPedal(pedal) ? pedalSlots[static_cast<std::size_t>(pedal)].playingPath() : juce::String();
}

juce::String DuskrowAudioProcessor::getLoadError(const int pedal) const
{
  return isPedal(pedal) ? pedalSlots[static_cast<std::size_t>(pedal)].error() : juce::String();
}

juce::String DuskrowAudioProcessor::getPedalStatus(const int pedal) const
{
  // The slot's status line takes into account whether the loader has the pedal muted.
  return isPedal(pedal) ? pedalSlots[static_cast<std::size_t>(pedal)].statusLine(isPedalMuted(pedal)) : juce::String();
}

bool DuskrowAudioProcessor::isPedalMuted(const int pedal) const
{
  return isPedal(pedal) && loader.isMuted(pedalSlots[static_cast<std::size_t>(pedal)]);
}

juce::AudioProcessorEditor* DuskrowAudioProcessor::createEditor()
{
  // The editor uses its default recent-file settings and preset folder.
  return new DuskrowAudioProcessorEditor(*this);
}

// ---------------------------------------------------------------------------------------------
// Block processing (audio thread)

void DuskrowAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
  // Denormals are flushed for the whole block, sub-blocks included.
  const juce::ScopedNoDenormals noDenormals;
  // A bounce must be exact: offline, a block waits for models still being built. Outside the
  // processing section, or the hand-over's grace period would wait for this block.
  if (isNonRealtime() && loader.isPrepared())
    waitForPendingModelLoads(kOfflineLoadWaitMs);
  try
  {
    // Settings are read once and shared by every sub-block of this block.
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
  // Switch parameters count as on above 0.5.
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
  settings.cabinet.on = raw.cabActive.load() > 0.5f;
  settings.cabinet.lowCutHz = raw.cabLowCut.load();
  settings.cabinet.highCutHz = raw.cabHighCut.load();
  return settings;
}

void DuskrowAudioProcessor::processFrame(juce::AudioBuffer<float>& buffer, const SignalChain::Settings& settings)
{
  const int ins = getTotalNumInputChannels();
  const int outs = getTotalNumOutputChannels();
  // Output channels with no matching input are cleared, so they never carry stale host data.
  for (int ch = ins; ch < outs; ++ch)
    buffer.clear(ch, 0, buffer.getNumSamples());

  const int n = buffer.getNumSamples();
  if (n <= 0 || outs <= 0)
    return;
  const int maxBlock = chain.maxBlockSize();
  // Blocks larger than the chain's maximum are split; e.g. a maximum of 512 and 1300 samples run
  // as 512, 512 and 276, each through processFrame again.
  if (n > maxBlock)
  {
    processSubBlocks(buffer, maxBlock, settings);
    return;
  }
  chain.updateTightFilter(settings.tight);
  // The tight filter is updated even when no channel is processed below.
  const int c = std::min(ins, outs);
  if (c <= 0)
    return;
  // The model pointers are read inside this section, so the loader cannot free them while the
  // block uses them.
  const ModelLoader::ProcessingSection section(loader);
  // Mono gives k = 1, and each pedal's second model is then not read.
  const int k = std::min(c, 2);
  chain.process(buffer, k, n, outs, settings, installedModels(0, k), installedModels(1, k), chosenCabinet());
}

CabinetResponse* DuskrowAudioProcessor::chosenCabinet() const noexcept
{
  // The user's IR while it plays; the built-in cabinet of the parameter otherwise (and
  // while an IR is being built for a new rate).
  if (cabinetSlot.wantsUser())
    if (auto* user = cabinetSlot.playingResponse())
      return user;
  // Clamped and rounded to the nearest cabinet, e.g. 2.4 gives 2; a non-finite value comes back as
  // the default through load().
  const float choice = std::clamp(raw.cabModel.load(), 0.0f, static_cast<float>(numCabinets - 1));
  return builtInCabinets.get(static_cast<int>(choice + 0.5f));
}

SignalChain::PedalModels DuskrowAudioProcessor::installedModels(const int pedal, const int k) const
{
  // Sequentially consistent like the section counters, so a block that entered after the
  // loader read the counters cannot still see the pointer the loader is about to free.
  const auto& pointers = pedalSlots[static_cast<std::size_t>(pedal)].modelPointers;
  // A single channel reads only the first pointer and passes null as the second.
  return {pointers[0].load(), k > 1 ? pointers[1].load() : nullptr};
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
  // The host's entry point, a processor with the default profile source.
  return new DuskrowAudioProcessor();
}
