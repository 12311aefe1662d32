// hollowgrit-render: runs the HOLLOWGRIT processor over audio offline, the way a host would.
//   hollowgrit-render [IN.wav] OUT.wav [--set id=value ...] [--state FILE] [--save-state FILE]
//                     [--rate HZ] [--block N] [--align]
// Without IN it renders the built-in demo riff (mono, at --rate, default 48000 Hz).
// Bad input: one line on standard error, exit status 2, no output file.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "audio_file.h"
#include "demo_riff.h"

namespace
{
namespace fs = std::filesystem;
using hollowgrit::tools::Audio;

constexpr int kBadInput = 2;
constexpr const char* kUsage = "usage: hollowgrit-render [IN.wav] OUT.wav [--set id=value ...] [--state FILE] "
                               "[--save-state FILE] [--rate HZ] [--block N] [--align]";

struct Setting
{
  std::string id;
  std::string value;
};

struct Options
{
  std::optional<fs::path> input;
  fs::path output;
  std::vector<Setting> settings;
  std::optional<fs::path> state;
  std::optional<fs::path> saveState;
  std::optional<double> rate;
  int block = 512;
  bool align = false;
};

int parseWhole(const std::string& text, const char* what, const int low, const int high)
{
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    throw std::invalid_argument(std::string(what) + " takes a whole number from " + std::to_string(low) + " to "
                                + std::to_string(high) + ", not '" + text + "'");
  return value;
}

Options parseOptions(const std::vector<std::string>& args)
{
  Options options;
  std::vector<std::string> positional;
  const auto next = [&](std::size_t& i, const std::string& flag) -> const std::string& {
    if (i + 1 >= args.size())
      throw std::invalid_argument(flag + " needs a value");
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
    if (arg == "--set")
    {
      const std::string& assignment = next(i, arg);
      const auto equals = assignment.find('=');
      if (equals == std::string::npos || equals == 0)
        throw std::invalid_argument("--set takes id=value, not '" + assignment + "'");
      options.settings.push_back({assignment.substr(0, equals), assignment.substr(equals + 1)});
    }
    else if (arg == "--state")
      options.state = next(i, arg);
    else if (arg == "--save-state")
      options.saveState = next(i, arg);
    else if (arg == "--rate")
      options.rate = parseWhole(next(i, arg), "--rate", 8000, 384000);
    else if (arg == "--block")
      options.block = parseWhole(next(i, arg), "--block", 1, 65536);
    else if (arg == "--align")
      options.align = true;
    else if (arg.rfind("--", 0) == 0)
      throw std::invalid_argument("unknown option '" + arg + "'");
    else
      positional.push_back(arg);
  }
  if (positional.empty() || positional.size() > 2)
    throw std::invalid_argument(kUsage);
  options.output = positional.back();
  if (positional.size() == 2)
    options.input = positional.front();
  return options;
}

// A plain value in the parameter's range; choices also take their text (a profile code),
// booleans also take true/false/on/off.
float plainValueFor(juce::RangedAudioParameter& parameter, const std::string& text)
{
  if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
  {
    const int index = choice->choices.indexOf(juce::String(text));
    if (index >= 0)
      return static_cast<float>(index);
  }
  if (parameter.isBoolean())
  {
    if (text == "true" || text == "on")
      return 1.0f;
    if (text == "false" || text == "off")
      return 0.0f;
  }
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const auto& range = parameter.getNormalisableRange();
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw std::invalid_argument("'" + text + "' is not a value for " + parameter.paramID.toStdString());
  if (value < range.start || value > range.end)
    throw std::invalid_argument(parameter.paramID.toStdString() + " takes values from "
                                + juce::String(range.start).toStdString() + " to "
                                + juce::String(range.end).toStdString() + ", not " + text);
  return value;
}

void applySettings(DuskrowAudioProcessor& processor, const std::vector<Setting>& settings)
{
  for (const auto& setting : settings)
  {
    auto* parameter = processor.parameters.getParameter(setting.id);
    if (parameter == nullptr)
      throw std::invalid_argument("unknown parameter '" + setting.id + "'");
    const float plain = plainValueFor(*parameter, setting.value);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
  }
}

void loadState(DuskrowAudioProcessor& processor, const fs::path& path)
{
  juce::MemoryBlock block;
  if (!juce::File(path.string()).loadFileAsData(block) || block.getSize() == 0)
    throw std::runtime_error("cannot read state file '" + path.string() + "'");
  processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

void saveState(DuskrowAudioProcessor& processor, const fs::path& path)
{
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  if (!juce::File(path.string()).replaceWithData(block.getData(), block.getSize()))
    throw std::runtime_error("cannot write state file '" + path.string() + "'");
}

Audio loadInput(const Options& options)
{
  if (!options.input)
  {
    Audio demo;
    demo.sample_rate = options.rate.value_or(48000.0);
    demo.channels.push_back(hollowgrit::tools::render_demo_riff(*demo.sample_rate));
    return demo;
  }
  Audio audio = hollowgrit::tools::read_audio(*options.input);
  if (audio.channels.empty() || audio.channels.size() > 2)
    throw std::runtime_error("'" + options.input->string() + "' must be mono or stereo");
  if (!audio.sample_rate)
    audio.sample_rate = options.rate.value_or(48000.0);
  else if (options.rate && *options.rate != *audio.sample_rate)
    throw std::runtime_error("--rate " + std::to_string(static_cast<int>(*options.rate)) + " differs from the "
                             + std::to_string(static_cast<int>(*audio.sample_rate)) + " Hz of '"
                             + options.input->string() + "'");
  return audio;
}

Audio render(DuskrowAudioProcessor& processor, const Audio& input, const int block, const bool align)
{
  const int channels = static_cast<int>(input.channels.size());
  const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
  juce::AudioProcessor::BusesLayout buses;
  buses.inputBuses.add(layout);
  buses.outputBuses.add(layout);
  if (!processor.setBusesLayout(buses))
    throw std::runtime_error("the processor refused the channel layout");
  processor.prepareToPlay(*input.sample_rate, block);
  const int latency = processor.getLatencySamples();
  std::cout << "latency: " << latency << " samples\n";

  const std::size_t frames = input.frames();
  const std::size_t skip = align ? static_cast<std::size_t>(latency) : 0;
  const std::size_t total = frames + skip;
  Audio output;
  output.sample_rate = input.sample_rate;
  output.channels.assign(input.channels.size(), std::vector<double>(frames));
  juce::AudioBuffer<float> buffer(channels, block);
  juce::MidiBuffer midi;
  int lastPercent = -1;
  for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(block))
  {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), total - start));
    buffer.setSize(channels, n, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < n; ++i)
      {
        const std::size_t t = start + static_cast<std::size_t>(i);
        buffer.setSample(ch, i, t < frames ? static_cast<float>(input.channels[static_cast<std::size_t>(ch)][t]) : 0.0f);
      }
    processor.processBlock(buffer, midi);
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < n; ++i)
      {
        const std::size_t t = start + static_cast<std::size_t>(i);
        if (t >= skip && t - skip < frames)
          output.channels[static_cast<std::size_t>(ch)][t - skip] = buffer.getSample(ch, i);
      }
    const int percent = static_cast<int>(100.0 * static_cast<double>(start + static_cast<std::size_t>(n))
                                         / static_cast<double>(total));
    if (total > 10 * 48000 && percent / 10 != lastPercent / 10)
    {
      std::cerr << "\rrendering " << percent << "%" << std::flush;
      lastPercent = percent;
    }
  }
  if (lastPercent >= 0)
    std::cerr << "\n";
  processor.releaseResources();
  return output;
}

void printMeters(DuskrowAudioProcessor& processor)
{
  const auto show = [](const char* name, std::atomic<float>* pair) {
    std::cout << name << ": " << juce::String(pair[0].load(), 1) << " / " << juce::String(pair[1].load(), 1)
              << " dB\n";
  };
  show("input peak", processor.inputPeakDb);
  show("input rms", processor.inputRmsDb);
  show("output peak", processor.outputPeakDb);
  show("output rms", processor.outputRmsDb);
}

int run(const Options& options)
{
  const juce::ScopedJuceInitialiser_GUI juce;
  DuskrowAudioProcessor processor;
  if (options.state)
    loadState(processor, *options.state);
  applySettings(processor, options.settings);
  const Audio input = loadInput(options);
  const Audio output = render(processor, input, options.block, options.align);
  printMeters(processor);
  hollowgrit::tools::write_audio(options.output, output);
  if (options.saveState)
    saveState(processor, *options.saveState);
  std::cout << "wrote " << options.output.string() << "\n";
  return 0;
}

std::string oneLine(std::string message)
{
  std::replace(message.begin(), message.end(), '\n', ' ');
  return message;
}
} // namespace

int main(int argc, char** argv)
{
  try
  {
    return run(parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
  }
  catch (const std::exception& e)
  {
    std::cerr << "hollowgrit-render: " << oneLine(e.what()) << std::endl;
    return kBadInput;
  }
}
