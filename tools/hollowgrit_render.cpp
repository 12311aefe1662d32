// hollowgrit-render: runs the HOLLOWGRIT processor over audio offline, the way a host would.

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "PresetLibrary.h"
#include "UserModel.h"
#include "audio_file.h"
#include "command_line.h"
#include "demo_riff.h"
#include "model_error.h"
#include "nam/model_text.h"
#include "output_file.h"
#include "parameter_text.h"
#include "progress_line.h"
#include "saved_state.h"

namespace
{
namespace fs = std::filesystem;
namespace tools = hollowgrit::tools;
using tools::Audio;

// Upper bound for --block, also quoted in the help.
constexpr int maxBlock = 65536;
// Models load on the processor's loader thread; the largest take seconds.
constexpr int modelLoadTimeoutMs = 120000;
// Inputs shorter than this render without a progress line.
constexpr double progressAfterSeconds = 10.0;
// Also thrown as the error message when the number of file names is wrong.
constexpr const char* usage = "usage: hollowgrit-render [IN.wav] OUT.wav [--demo] [--preset NAME|FILE] [--set ID=VALUE ...] "
                              "[--state FILE] [--save-state FILE] [--save-preset FILE] [--model-a FILE] [--model-b FILE] [--ir FILE] [--rate HZ] "
                              "[--block N] [--align]\n"
                              "       hollowgrit-render --list-presets";

const std::string help =
  std::string(usage)
  + "\n"
    "\n"
    "Runs the HOLLOWGRIT processor over a mono or stereo audio file the way a host would and\n"
    "writes 32-bit float WAV (raw float32 when OUT ends in .f32 and the audio is mono).\n"
    "Without IN it renders the built-in demo riff (mono), unless OUT already holds audio:\n"
    "that may be the recording you meant to render, so it is kept; name an output file after\n"
    "it to render it, or give --demo to render the demo riff over it. Prints the reported\n"
    "latency and the final meter readings.\n"
    "\n"
    "  --demo             renders the demo riff into OUT (the only file named) even when OUT\n"
    "                     holds audio\n"
    "  --set ID=VALUE     sets a parameter (repeatable); IDs, ranges and defaults:\n"
    "                       input           -24 to 24 dB       0\n"
    "                       pedalAProfile   profile            TOAD\n"
    "                       pedalAMix       0 to 1             0.5\n"
    "                       pedalABypass    switch             off\n"
    "                       pedalBProfile   profile            FANG\n"
    "                       pedalBBypass    switch             on\n"
    "                       gateThreshold   -100 to 0 dB       -70\n"
    "                       gateActive      switch             on\n"
    "                       tight           0 to 0.6           0\n"
    "                       tone            -100 to 100 %      0\n"
    "                       mid             -8 to 8 dB         0\n"
    "                       shape           0.35 to 4 (Q)      1\n"
    "                       output          -12 to 12 dB       0\n"
    "                       cabActive       switch             off\n"
    "                       cabModel        cabinet            JUKE\n"
    "                       cabLowCut       20 to 400 Hz       20 (off)\n"
    "                       cabHighCut      2000 to 20000 Hz   20000 (off)\n"
    "                     a profile is a code in any case (BLOT DANK DRAB FANG GNAR GRUB HULK\n"
    "                     KNOT LURK MIRE MOLD PYRE RASP ROIL SILT TACK TOAD TUSK VILE VOID) or\n"
    "                     its index 0 to 19; a cabinet is a name (JUKE SHED BARN NOOK KILN\n"
    "                     SLAB CRAG TOMB) or its index 0 to 7; a switch is on/off, true/false\n"
    "                     or 1/0\n"
    "  --preset NAME|FILE starts from a preset: a factory or user preset by name (any letter\n"
    "                     case) or a preset file; --set, --model-a/b and --ir change it after\n"
    "  --list-presets     lists the presets, one per line: \"factory\" or \"user\", a tab, the\n"
    "                     name (user presets are the .hgpreset files in\n"
    "                     $XDG_CONFIG_HOME/HOLLOWGRIT/Presets, ~/.config/HOLLOWGRIT/Presets when unset)\n"
    "  --state FILE       starts from a saved plug-in state (as --save-state writes it)\n"
    "  --save-state FILE  writes the final state, as a host would store it\n"
    "  --save-preset FILE writes the final board as a preset file (.hgpreset), models and IR\n"
    "                     included, as the editor saves one\n"
    "  --model-a FILE     plays a .nam model file in Pedal A instead of its profile (any\n"
    "                     architecture, mono, at its own sample rate); --model-b for Pedal B\n"
    "  --ir FILE          plays a cabinet impulse response file (WAV, AIFF, FLAC, ...; mono\n"
    "                     or stereo, 8 to 384 kHz, its first 2 s) in the cabinet stage and\n"
    "                     turns the stage on (--set cabActive=off still turns it off)\n"
    "  --rate HZ          sample rate of the demo riff, "
  + std::to_string(tools::min_sample_rate) + " to " + std::to_string(tools::max_sample_rate)
  + " (default 48000);\n"
    "                     with IN it must equal the file's rate\n"
    "  --block N          block size, 1 to "
  + std::to_string(maxBlock)
  + " (default 512)\n"
    "  --align            removes the reported latency from the output\n"
    "  -h, --help         this help\n"
    "\n"
    "Files are read at "
  + std::to_string(tools::min_sample_rate) + " to " + std::to_string(tools::max_sample_rate)
  + " Hz. Bad input gives one line on standard error, exit\n"
    "status 2 and no output file.\n";

// One --set, split at its first '='.
struct Setting
{
  std::string id;
  std::string value;
};

// Filled by parseOptions, which also refuses bad combinations; an empty optional means the option
// was not given.
struct Options
{
  std::optional<fs::path> input;
  fs::path output;
  std::vector<Setting> settings;
  std::optional<std::string> preset;
  bool listPresets = false;
  std::optional<fs::path> state;
  std::optional<fs::path> saveState;
  std::optional<fs::path> savePreset;
  // Index 0 is Pedal A and index 1 is Pedal B; the loops below use the index as the pedal number.
  std::array<std::optional<fs::path>, 2> models; // Pedal A, Pedal B
  std::optional<fs::path> ir;
  // When absent, the demo riff and raw float input play at 48000 Hz, and a file's own rate is not
  // checked against it.
  std::optional<double> rate;
  int block = 512;
  bool align = false;
  bool demo = false;
};

Setting parseSetting(const std::string& assignment)
{
  // Only the first '=' splits, so "a=b=c" gives ID "a" and value "b=c". "=5" is refused, while
  // "tight=" passes on an empty value.
  const auto equals = assignment.find('=');
  if (equals == std::string::npos || equals == 0)
    throw std::invalid_argument("--set takes ID=VALUE, not '" + assignment + "'");
  return {assignment.substr(0, equals), assignment.substr(equals + 1)};
}

Options parseOptions(const std::vector<std::string>& args)
{
  Options options;
  std::vector<std::string> positional;
  // The value is consumed by advancing i, so it is never looked at as an option or a file, even
  // when it begins with '-'.
  const auto next = [&](std::size_t& i, const std::string& flag) -> const std::string& {
    if (i + 1 >= args.size())
      throw std::invalid_argument(flag + " needs a value");
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
    if (arg == "--set")
      options.settings.push_back(parseSetting(next(i, arg)));
    else if (arg == "--preset")
      options.preset = next(i, arg);
    else if (arg == "--list-presets")
      options.listPresets = true;
    else if (arg == "--state")
      options.state = next(i, arg);
    else if (arg == "--save-state")
      options.saveState = next(i, arg);
    else if (arg == "--save-preset")
      options.savePreset = next(i, arg);
    else if (arg == "--model-a")
      options.models[0] = next(i, arg);
    else if (arg == "--model-b")
      options.models[1] = next(i, arg);
    else if (arg == "--ir")
      options.ir = next(i, arg);
    else if (arg == "--rate")
      options.rate = tools::parse_whole(next(i, arg), "--rate", tools::min_sample_rate, tools::max_sample_rate);
    else if (arg == "--block")
      options.block = tools::parse_whole(next(i, arg), "--block", 1, maxBlock);
    else if (arg == "--align")
      options.align = true;
    else if (arg == "--demo")
      options.demo = true;
    else if (tools::is_option(arg))
      throw std::invalid_argument("unknown option '" + arg + "' (see --help)");
    else
      positional.push_back(arg);
  }
  // --list-presets must be the only argument; its early return skips every other check.
  if (options.listPresets)
  {
    if (args.size() != 1)
      throw std::invalid_argument("--list-presets takes nothing else (see --help)");
    return options;
  }
  // One file name is OUT alone, which renders the demo riff; two are IN then OUT.
  if (positional.empty() || positional.size() > 2)
    throw std::invalid_argument(usage);
  if (options.preset && options.state)
    throw std::invalid_argument("--preset and --state each set the whole board: give one");
  if (options.demo && positional.size() == 2)
    throw std::invalid_argument("--demo renders the demo riff: name only the output file (see --help)");
  // The last file name is always the output.
  options.output = positional.back();
  if (positional.size() == 2)
    options.input = positional.front();
  return options;
}

// A --preset argument that names a file rather than a preset of the library.
bool isPresetFile(const std::string& argument)
{
  std::error_code error;
  // A name ending in the preset extension counts as a file even when it does not exist, so it gets
  // a read error rather than a library lookup. The error_code overload makes an unreadable path
  // count as not a file instead of throwing.
  return fs::path(argument).extension() == preset_file::extension || fs::is_regular_file(argument, error);
}

// The --preset argument's preset: a file, or a preset of the library by name.
std::pair<Preset, bool> findPreset(const std::string& argument)
{
  if (isPresetFile(argument))
  {
    try
    {
      // juce::File takes a full path, so a relative argument is first made absolute against the
      // working directory.
      return {preset_file::read(juce::File(fs::absolute(argument).string())), false};
    }
    catch (const std::exception& e)
    {
      throw std::runtime_error("'" + argument + "' " + e.what());
    }
  }
  const PresetLibrary library;
  const auto entry = library.find(juce::String::fromUTF8(argument.c_str()));
  if (!entry)
    throw std::invalid_argument("there is no preset named '" + argument + "' (see --list-presets)");
  // The flag tells whether the preset is a factory one; a preset file always gives false.
  return {library.load(*entry), entry->factory};
}

void applyPreset(DuskrowAudioProcessor& processor, const Options& options)
{
  if (!options.preset)
    return;
  // Errors from finding the preset keep their own messages; only applying it is prefixed with the
  // preset name.
  const auto [preset, factory] = findPreset(*options.preset);
  try
  {
    processor.applyPreset(preset, factory);
  }
  catch (const std::exception& e)
  {
    throw std::runtime_error("preset '" + preset.name.toStdString() + "' " + e.what());
  }
}

int listPresets()
{
  // JUCE is initialised here because this path returns before run's own initialiser.
  const juce::ScopedJuceInitialiser_GUI juce;
  for (const auto& entry : PresetLibrary().entries())
    std::cout << (entry.factory ? "factory" : "user") << '\t' << entry.name << '\n';
  return 0;
}

// Every problem with a path is found here, before anything is read or rendered.
void checkPaths(const Options& options)
{
  // "hollowgrit-render my-di.wav" most likely means the recording, not the demo riff over it.
  if (!options.input && !options.demo && tools::holds_audio(options.output))
    throw std::invalid_argument("'" + options.output.string() + "' holds audio and would be replaced by the demo riff; "
                                "to render it, name an output file after it (hollowgrit-render "
                                + options.output.string() + " OUT.wav); to render the demo riff over it, add --demo");
  // Every path the run will read is gathered and passed to check_output_path with each output.
  std::vector<fs::path> reads;
  if (options.input)
    reads.push_back(*options.input);
  if (options.state)
    reads.push_back(*options.state);
  // A --preset given by name is read from the library, so only a preset file joins the list.
  if (options.preset && isPresetFile(*options.preset))
    reads.push_back(*options.preset);
  for (const auto& model : options.models)
    if (model)
      reads.push_back(*model);
  if (options.ir)
    reads.push_back(*options.ir);
  tools::check_output_path(options.output, reads);
  // Each extra output is compared with OUT and with any extra before it, so --save-state and
  // --save-preset cannot name the same file as each other or as OUT.
  std::vector<fs::path> written{options.output};
  for (const auto& extra : {options.saveState, options.savePreset})
  {
    if (!extra)
      continue;
    tools::check_output_path(*extra, reads);
    for (const auto& other : written)
      if (tools::same_file(*extra, other))
        throw std::invalid_argument("two outputs are the same file '" + extra->string() + "'");
    written.push_back(*extra);
  }
}

void applySettings(DuskrowAudioProcessor& processor, const std::vector<Setting>& settings)
{
  for (const auto& setting : settings)
  {
    // The lookup uses the parameter ID; an unknown ID gives null.
    auto* parameter = processor.parameters.getParameter(setting.id);
    if (parameter == nullptr)
      throw std::invalid_argument("unknown parameter '" + setting.id + "' (see --help)");
    // plain_value_for turns the text into a plain value, which convertTo0to1 maps into the
    // normalised range setValueNotifyingHost takes.
    const float plain = tools::plain_value_for(*parameter, setting.value);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
  }
}

Audio loadInput(const Options& options)
{
  if (!options.input)
  {
    Audio demo;
    // The demo riff plays at --rate, or at 48000 Hz without it.
    demo.sample_rate = options.rate.value_or(48000.0);
    demo.channels.push_back(tools::render_demo_riff(*demo.sample_rate));
    return demo;
  }
  Audio audio = tools::read_audio(*options.input);
  if (audio.channels.empty() || audio.channels.size() > 2)
    throw std::runtime_error("'" + options.input->string() + "' has " + std::to_string(audio.channels.size())
                             + " channels; the plug-in takes mono or stereo");
  // A raw float file has no rate of its own, so --rate or 48000 supplies it; a file with a rate
  // must match --rate when that is given.
  if (!audio.sample_rate)
    audio.sample_rate = options.rate.value_or(48000.0);
  else if (options.rate && *options.rate != *audio.sample_rate)
    throw std::runtime_error("--rate " + std::to_string(static_cast<int>(*options.rate)) + " differs from the "
                             + std::to_string(static_cast<int>(*audio.sample_rate)) + " Hz of '"
                             + options.input->string() + "'");
  return audio;
}

// A model file for a pedal, read the way the runtime reads one, so that a file that cannot be
// read says so.
UserModel readModelFile(const fs::path& path)
{
  std::error_code error;
  // Checked first, so a missing file gets a short message rather than a reader's error.
  if (!fs::exists(path, error))
    throw std::runtime_error(path.string() + ": no such file");
  try
  {
    UserModel model;
    model.document = nam::read_model_file_text(path);
    // Stored as a full path, resolved against the working directory.
    model.path = juce::File::getCurrentWorkingDirectory().getChildFile(path.string()).getFullPathName();
    model.name = userModelName({}, model.path);
    return model;
  }
  catch (const std::exception& e)
  {
    throw std::runtime_error(path.string() + ": " + e.what());
  }
}

// The model files of --model-a and --model-b, read now and built once the processor is prepared.
void loadModels(DuskrowAudioProcessor& processor, const Options& options)
{
  for (int pedal = 0; pedal < 2; ++pedal)
    if (const auto& model = options.models[static_cast<std::size_t>(pedal)])
      processor.loadUserModel(pedal, readModelFile(*model));
}

// The --ir file, read now (a refused one stops the render here) and built once prepared.
void loadCabinet(DuskrowAudioProcessor& processor, const Options& options)
{
  // A refused file returns false; the processor's cabinet status text then becomes the message.
  if (options.ir && !processor.loadCabinetFile(juce::File(fs::absolute(*options.ir).string())))
    throw std::runtime_error(processor.getCabinetStatus().toStdString());
}

// Where a model or IR that was not given as a file came from.
std::string savedModelSource(const Options& options, const std::string& what)
{
  // parseOptions refuses --state together with --preset, so at most one of these two names the
  // source.
  if (options.state)
    return "the " + what + " saved in state file '" + options.state->string() + "'";
  if (options.preset)
    return "the " + what + " saved in preset '" + *options.preset + "'";
  return "its " + what;
}

// A model that did not build leaves its pedal on the profile, whether it came from --model-a,
// --model-b or the state file: say so rather than render something else than asked.
void checkModels(DuskrowAudioProcessor& processor, const Options& options)
{
  // Models build on the loader thread after prepareToPlay; this waits for them, up to two minutes.
  if (!processor.waitForPendingModelLoads(modelLoadTimeoutMs))
    throw std::runtime_error("the pedals' models did not load within " + std::to_string(modelLoadTimeoutMs / 1000)
                             + " s");
  for (int pedal = 0; pedal < 2; ++pedal)
  {
    const auto& file = options.models[static_cast<std::size_t>(pedal)];
    const std::string error = processor.getLoadError(pedal).toStdString();
    // A pedal passes when it has no load error and either no file was given for it or that file's
    // model is active. A failure of a model saved in a state or preset then shows as an error with
    // no file.
    if (error.empty() && (!file || processor.isUserModelActive(pedal)))
      continue;
    // The reason may be empty; a pedal given a file then reports that the file did not load.
    const std::string reason = tools::model_error_text(error);
    const std::string pedalName = std::string("Pedal ") + (pedal == 0 ? "A" : "B");
    if (file)
      throw std::runtime_error(pedalName + " cannot play "
                               + (reason.empty() ? "'" + file->string() + "': it did not load" : reason));
    throw std::runtime_error(pedalName + " cannot play " + savedModelSource(options, "model") + ": " + reason);
  }
  // Likewise the cabinet's IR, from --ir or the state file.
  if (const auto status = processor.getCabinetStatus().toStdString();
      (options.ir && !processor.isUserCabinetActive()) || (!status.empty() && !processor.isUserCabinetActive()))
    throw std::runtime_error("the cabinet cannot play "
                             + (options.ir ? "'" + options.ir->string() + "'" : savedModelSource(options, "IR")) + ": "
                             + (status.empty() ? std::string("it did not load") : status));
}

Audio render(DuskrowAudioProcessor& processor, const Options& options, const Audio& input)
{
  const int block = options.block;
  const bool align = options.align;
  const int channels = static_cast<int>(input.channels.size());
  // Input and output buses both match the file, so stereo in gives stereo out.
  const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
  juce::AudioProcessor::BusesLayout buses;
  buses.inputBuses.add(layout);
  buses.outputBuses.add(layout);
  if (!processor.setBusesLayout(buses))
    throw std::runtime_error("the processor refused the channel layout");
  // The rate is the file's own, and the block size serves as the largest block; checkModels runs
  // only after this.
  processor.prepareToPlay(*input.sample_rate, block);
  checkModels(processor, options);
  const int latency = processor.getLatencySamples();
  std::cout << "latency: " << latency << " samples\n";

  const std::size_t frames = input.frames();
  // With --align, the input is padded by the latency and the first latency samples of output are
  // dropped. For a latency of 64 and 1000 frames, 1064 samples are processed, and outputs 64 to
  // 1063 become frames 0 to 999.
  const std::size_t skip = align ? static_cast<std::size_t>(latency) : 0;
  const std::size_t total = frames + skip;
  // The progress line shows only when the render is longer than ten seconds of audio, 480000
  // samples at 48000 Hz.
  const bool showProgress = static_cast<double>(total) > progressAfterSeconds * *input.sample_rate;
  tools::ProgressLine progress("rendering");
  Audio output;
  output.sample_rate = input.sample_rate;
  output.channels.assign(input.channels.size(), std::vector<double>(frames));
  // With avoidReallocating set, the shorter last block reuses this block-sized storage.
  juce::AudioBuffer<float> buffer(channels, block);
  juce::MidiBuffer midi;
  for (std::size_t start = 0; start < total; start += static_cast<std::size_t>(block))
  {
    // The last block is shorter: 1064 samples in blocks of 512 run as 512, 512 and 40.
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), total - start));
    buffer.setSize(channels, n, false, false, true);
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < n; ++i)
      {
        const std::size_t t = start + static_cast<std::size_t>(i);
        // Past the input's end the processor gets zeros, which flush out the latency tail when
        // aligning.
        buffer.setSample(ch, i, t < frames ? static_cast<float>(input.channels[static_cast<std::size_t>(ch)][t]) : 0.0f);
      }
    processor.processBlock(buffer, midi);
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < n; ++i)
      {
        const std::size_t t = start + static_cast<std::size_t>(i);
        // The t >= skip test comes first, so the unsigned t - skip never wraps.
        if (t >= skip && t - skip < frames)
          output.channels[static_cast<std::size_t>(ch)][t - skip] = buffer.getSample(ch, i);
      }
    if (showProgress)
      progress.show(static_cast<int>(100.0 * static_cast<double>(start + static_cast<std::size_t>(n))
                                     / static_cast<double>(total)));
  }
  progress.erase();
  processor.releaseResources();
  return output;
}

void writeState(DuskrowAudioProcessor& processor, tools::PendingFile& file)
{
  juce::MemoryBlock block;
  // The same bytes a host would store for the plug-in.
  processor.getStateInformation(block);
  file.write(block.getData(), block.getSize());
}

void writePreset(DuskrowAudioProcessor& processor, tools::PendingFile& file)
{
  const auto text = preset_file::toText(*processor.boardForPreset()).toStdString();
  file.write(text.data(), text.size());
}

void printMeters(DuskrowAudioProcessor& processor)
{
  // Each meter is a pair of atomics read at index 0 and 1, each printed with one decimal place.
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
  if (options.listPresets)
    return listPresets();
  // Paths are checked before JUCE starts and before any model, preset or input is read.
  checkPaths(options);
  const juce::ScopedJuceInitialiser_GUI juce;
  DuskrowAudioProcessor processor;
  // The board is built in order: state or preset first (never both), then --ir turns the cabinet
  // on, then --set, so that --set cabActive=off still wins.
  if (options.state)
  {
    const auto state = tools::read_saved_state(*options.state, processor.parameters);
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  }
  applyPreset(processor, options);
  if (options.ir)
    processor.parameters.getParameter("cabActive")->setValueNotifyingHost(1.0f);
  applySettings(processor, options.settings);
  loadModels(processor, options);
  // A refused IR stops the run here, before the input is read.
  loadCabinet(processor, options);
  const Audio input = loadInput(options);
  // Runs only once the input's channel count is known, which check_output_format needs.
  tools::check_output_format(options.output, input.channels.size());

  // All the pending files are opened before rendering. Audio is written before anything is
  // committed, and the audio file is committed last.
  tools::PendingFile audioFile(options.output);
  std::optional<tools::PendingFile> stateFile;
  if (options.saveState)
    stateFile.emplace(*options.saveState);
  std::optional<tools::PendingFile> presetFile;
  if (options.savePreset)
    presetFile.emplace(*options.savePreset);
  const Audio output = render(processor, options, input);
  // The meters show the processor's readings at the end of the render.
  printMeters(processor);
  tools::write_audio(audioFile, output);
  if (stateFile)
  {
    writeState(processor, *stateFile);
    stateFile->commit();
  }
  if (presetFile)
  {
    writePreset(processor, *presetFile);
    presetFile->commit();
  }
  audioFile.commit();
  std::cout << "wrote " << options.output.string() << "\n";
  // The extra outputs are reported in the same order they were committed.
  for (const auto& extra : {options.saveState, options.savePreset})
    if (extra)
      std::cout << "wrote " << extra->string() << "\n";
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  return tools::run_command("hollowgrit-render", help, argc, argv,
                            [](const std::vector<std::string>& args) { return run(parseOptions(args)); });
}
