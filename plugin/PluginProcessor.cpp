#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int defaultPedalAProfile = 16; // TOAD
constexpr int defaultPedalBProfile = 3;  // FANG
constexpr int kScratchFloor = 4096;
constexpr int kMaxHostChannels = 64;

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
} // namespace

DuskrowAudioProcessor::DuskrowAudioProcessor()
: juce::AudioProcessor(BusesProperties()
                           .withInput("Input", juce::AudioChannelSet::stereo(), true)
                           .withOutput("Output", juce::AudioChannelSet::stereo(), true))
, inputPeakDb{-60.0f, -60.0f}
, outputPeakDb{-60.0f, -60.0f}
, inputRmsDb{-60.0f, -60.0f}
, outputRmsDb{-60.0f, -60.0f}
, parameters(*this, nullptr, "PARAMS", createParameterLayout())
{
  inputParameter = parameters.getRawParameterValue("input");
  outputParameter = parameters.getRawParameterValue("output");
  prepareScratch(kScratchFloor);
}

DuskrowAudioProcessor::~DuskrowAudioProcessor()
{
  prepared = false;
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

void DuskrowAudioProcessor::updateLatency()
{
  setLatencySamples(2 * tallowmere_sound::FixedRateNamIsland::modelLatencySamples(currentSampleRate));
}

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
  currentSampleRate = sampleRate;
  currentBlockSize = std::max(1, samplesPerBlock);
  prepareScratch(std::max(kScratchFloor, samplesPerBlock));
  for (auto& filter : dcBlocker)
    filter.reset();
  for (int ch = 0; ch < 2; ++ch)
  {
    inputRms[ch].reset(sampleRate);
    outputRms[ch].reset(sampleRate);
  }
  const auto coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass(sampleRate, 20.0);
  for (auto& filter : dcBlocker)
    filter.coefficients = coefficients;
  updateLatency();
  prepared = true;
}

void DuskrowAudioProcessor::releaseResources()
{
  prepared = false;
}

bool DuskrowAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
  const auto output = layouts.getMainOutputChannelSet();
  if (output != layouts.getMainInputChannelSet())
    return false;
  return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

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
  const int c = std::min(ins, outs);
  if (c <= 0)
    return;
  processFrame(buffer, std::min(c, 2), n);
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

void DuskrowAudioProcessor::processFrame(juce::AudioBuffer<float>& buffer, const int k, const int n)
{
  const float inputGain = decibelsToGain(inputParameter->load());
  for (int ch = 0; ch < k; ++ch)
  {
    const float* in = buffer.getReadPointer(ch);
    double* main = mainScratch[static_cast<std::size_t>(ch)].data();
    for (int i = 0; i < n; ++i)
      main[i] = static_cast<double>(inputGain * in[i]);
  }
  meterInput(k, n);

  const float outputGain = decibelsToGain(outputParameter->load());
  for (int ch = 0; ch < k; ++ch)
  {
    const double* main = mainScratch[static_cast<std::size_t>(ch)].data();
    float* out = buffer.getWritePointer(ch);
    for (int i = 0; i < n; ++i)
      out[i] = outputGain * static_cast<float>(main[i]);
  }
  const int outs = getTotalNumOutputChannels();
  for (int ch = k; ch < outs; ++ch)
    buffer.clear(ch, 0, n);
  for (int ch = 0; ch < std::min(outs, 2); ++ch)
  {
    float* out = buffer.getWritePointer(ch);
    for (int i = 0; i < n; ++i)
      out[i] = dcBlocker[ch].processSample(out[i]);
  }
  meterOutput(buffer, n);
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

void DuskrowAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
  if (const auto xml = parameters.copyState().createXml())
    copyXmlToBinary(*xml, destData);
}

void DuskrowAudioProcessor::setStateInformation(const void* data, const int sizeInBytes)
{
  if (const auto xml = getXmlFromBinary(data, sizeInBytes))
    parameters.replaceState(juce::ValueTree::fromXml(*xml));
}

juce::AudioProcessorEditor* DuskrowAudioProcessor::createEditor()
{
  return new juce::GenericAudioProcessorEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
  return new DuskrowAudioProcessor();
}
