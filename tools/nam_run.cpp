// nam-run: prints a .nam model's summary, or runs it over a mono audio file.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_file.h"
#include "command_line.h"
#include "nam/activations.h"
#include "nam/dsp.h"
#include "nam/config_parser_registry.h"
#include "nam/get_dsp.h"
#include "nam/model_text.h"
#include "nam/slimmable_wavenet/config.h"
#include "nam/wavenet/model.h"
#include "model_error.h"
#include "output_file.h"

namespace
{
namespace fs = std::filesystem;
namespace tools = hollowgrit::tools;
using hollowgrit::tools::Audio;

// The upper bound for --block, checked by parse_options and quoted in the help text.
constexpr int kMaxBlock = 65536;
constexpr const char* kUsage = "usage: nam-run MODEL.nam [IN OUT [--block N] [--no-prewarm] [--fast-tanh]]";
const std::string kHelp =
  std::string(kUsage)
  + "\n"
    "\n"
    "  nam-run MODEL.nam           prints the model's summary\n"
    "  nam-run MODEL.nam IN OUT    runs the model over IN and writes OUT\n"
    "\n"
    "Runs a .nam model of any architecture (WaveNet, slimmable WaveNet, Linear, LSTM,\n"
    "ConvNet, container) over a mono signal. IN is an audio file (WAV, RF64, Wave64, AIFF,\n"
    "IFF, AU, CAF, FLAC, Ogg or MP3) at the model's own sample rate, or raw little-endian\n"
    "float32 when its name ends in .f32; OUT is 32-bit float WAV, or raw float32 for .f32\n"
    "(one channel). OUT may be a device or a FIFO, which is written into.\n"
    "\n"
    "  --block N      block size, 1 to "
  + std::to_string(kMaxBlock)
  + " (default 512)\n"
    "  --no-prewarm   do not pre-warm the model after its reset\n"
    "  --fast-tanh    use the fast tanh approximation, as the plug-in does\n"
    "  -h, --help     this help\n"
    "\n"
    "Bad input gives one line on standard error, exit status 2 and no output file.\n";

// Parsed command line: input and output are either both set (run mode) or both empty (summary
// mode).
struct Options
{
  fs::path model;
  std::optional<fs::path> input;
  std::optional<fs::path> output;
  int block = 512;
  bool prewarm = true;
  bool fast_tanh = false;
};

Options parse_options(const std::vector<std::string>& args)
{
  Options options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
    if (arg == "--block")
    {
      // "--block" as the last argument has no value to read, so it is refused before args[++i]
      // would run past the end.
      if (i + 1 == args.size())
        throw std::invalid_argument("--block needs a value");
      // parse_whole is given the bounds 1 and kMaxBlock for this value.
      options.block = tools::parse_whole(args[++i], "--block", 1, kMaxBlock);
    }
    else if (arg == "--no-prewarm")
      options.prewarm = false;
    else if (arg == "--fast-tanh")
      options.fast_tanh = true;
    else if (tools::is_option(arg))
      throw std::invalid_argument("unknown option '" + arg + "' (see --help)");
    else
      positional.push_back(arg);
  }
  // Exactly one or three positional arguments are accepted; two or four give the usage line as the
  // error.
  if (positional.size() != 1 && positional.size() != 3)
    throw std::invalid_argument(kUsage);
  options.model = positional[0];
  if (positional.size() == 3)
  {
    options.input = positional[1];
    options.output = positional[2];
  }
  return options;
}

// data is filled by get_dsp alongside dsp; print_summary reads its architecture, version and
// weights.
struct LoadedModel
{
  std::unique_ptr<nam::DSP> dsp;
  nam::dspData data;
};

// The runtime registers every other architecture itself; this one is left to the program.
void register_slimmable_wavenet()
{
  auto& registry = nam::ConfigParserRegistry::instance();
  // The check keeps repeated loads from registering the parser twice.
  if (!registry.hasParser("SlimmableWavenet"))
    registry.registerParser("SlimmableWavenet", nam::slimmable_wavenet::create_config);
}

LoadedModel load_model(const fs::path& path)
{
  register_slimmable_wavenet();
  std::error_code error;
  // The error_code overload makes an unreadable path answer false instead of throwing, so it is
  // reported as a missing file.
  if (!fs::exists(path, error))
    throw std::runtime_error("no model file at '" + path.string() + "'");
  LoadedModel model;
  try
  {
    // Reads the file text, parses it as a document, then builds the DSP while filling model.data.
    model.dsp = nam::get_dsp(nam::parse_model_document(nam::read_model_file_text(path)), model.data);
  }
  catch (const std::exception& e)
  {
    // Every loading error is rephrased by model_error_text, so JSON library messages read as
    // model-file problems, prefixed with the path.
    throw std::runtime_error("cannot load model '" + path.string() + "': " + tools::model_error_text(e.what()));
  }
  return model;
}

void print_summary(const fs::path& path, LoadedModel& model)
{
  nam::DSP& dsp = *model.dsp;
  std::cout << path.string() << "\n";
  std::cout << "  architecture      " << model.data.architecture << "\n";
  std::cout << "  version           " << model.data.version << "\n";
  // A rate of zero or less is shown as unknown rather than as a number.
  if (dsp.GetExpectedSampleRate() > 0)
    std::cout << "  sample rate       " << dsp.GetExpectedSampleRate() << " Hz\n";
  else
    std::cout << "  sample rate       unknown\n";
  std::cout << "  channels          " << dsp.NumInputChannels() << " in, " << dsp.NumOutputChannels() << " out\n";
  std::cout << "  weights           " << model.data.weights.size() << "\n";
  // The receptive field is printed only when the DSP is a wavenet::WaveNet; other architectures
  // skip the line.
  if (const auto* wavenet = dynamic_cast<const nam::wavenet::WaveNet*>(model.dsp.get()))
    std::cout << "  receptive field   " << wavenet->get_receptive_field() << " samples\n";
  std::cout << "  pre-warm          " << dsp.GetPrewarmSamples() << " samples\n";
  if (dsp.HasLoudness())
    std::cout << "  loudness          " << dsp.GetLoudness() << " dB\n";
  if (dsp.HasInputLevel())
    std::cout << "  input level       " << dsp.GetInputLevel() << " dBu at full scale\n";
  if (dsp.HasOutputLevel())
    std::cout << "  output level      " << dsp.GetOutputLevel() << " dBu at full scale\n";
}

// Feeds the mono input through dsp block by block and gathers every output channel into one Audio
// of the same length.
Audio run_model(nam::DSP& dsp, const Audio& input, const int block, const bool prewarm)
{
  // An input without its own rate is run at the model's expected rate.
  const double rate = input.sample_rate.value_or(dsp.GetExpectedSampleRate());
  dsp.SetPrewarmOnReset(prewarm);
  // Reset must follow SetPrewarmOnReset so that the pre-warm choice applies to this reset.
  dsp.Reset(rate, block);

  const std::size_t frames = input.frames();
  std::vector<double> in_block(static_cast<std::size_t>(block));
  std::vector<std::vector<double>> out_blocks(static_cast<std::size_t>(dsp.NumOutputChannels()),
                                              std::vector<double>(static_cast<std::size_t>(block)));
  // Models with several inputs see the mono signal on their first input and silence elsewhere.
  std::vector<std::vector<double>> extra_inputs(static_cast<std::size_t>(dsp.NumInputChannels() - 1),
                                                std::vector<double>(static_cast<std::size_t>(block), 0.0));
  // The first input pointer is the buffer refilled from the signal on each block; the rest point
  // at the silent buffers.
  std::vector<double*> in_ptrs{in_block.data()};
  for (auto& channel : extra_inputs)
    in_ptrs.push_back(channel.data());
  std::vector<double*> out_ptrs;
  for (auto& channel : out_blocks)
    out_ptrs.push_back(channel.data());

  Audio output;
  output.sample_rate = input.sample_rate;
  // Each output channel is sized to the whole input up front, so each block is copied straight
  // into place.
  output.channels.assign(out_blocks.size(), std::vector<double>(frames));
  for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(block))
  {
    // The last block may be short: 1000 frames at block 512 gives n = 512, then n = 488.
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - start));
    // front() is the only channel, since run refuses anything but mono input.
    std::copy_n(input.channels.front().begin() + static_cast<std::ptrdiff_t>(start), n, in_block.begin());
    // The output buffers are reused for every block, so each block's result is copied out before
    // the next call.
    dsp.process(in_ptrs.data(), out_ptrs.data(), n);
    for (std::size_t c = 0; c < out_blocks.size(); ++c)
      std::copy_n(out_blocks[c].begin(), n, output.channels[c].begin() + static_cast<std::ptrdiff_t>(start));
  }
  return output;
}

int run(const Options& options)
{
  // output is set only together with input, so *options.input is valid; paths are checked before
  // the model is loaded.
  if (options.output)
    tools::check_output_path(*options.output, {options.model, *options.input});
  // Switched on before loading, so the model is built with the fast tanh already in effect.
  if (options.fast_tanh)
    nam::activations::Activation::enable_fast_tanh();
  LoadedModel model = load_model(options.model);
  if (!options.input)
  {
    print_summary(options.model, model);
    return 0;
  }

  const Audio input = hollowgrit::tools::read_audio(*options.input);
  if (input.channels.size() != 1)
    throw std::runtime_error("'" + options.input->string() + "' has " + std::to_string(input.channels.size())
                             + " channels; nam-run takes a mono signal");
  const double model_rate = model.dsp->GetExpectedSampleRate();
  // The rates are compared only when both are known.
  if (input.sample_rate && model_rate > 0 && *input.sample_rate != model_rate)
    throw std::runtime_error("'" + options.input->string() + "' is at " + std::to_string(static_cast<long>(*input.sample_rate))
                             + " Hz but the model expects " + std::to_string(static_cast<long>(model_rate))
                             + " Hz; resample it first");
  // The output format is checked against the model's channel count before any file is created.
  tools::check_output_format(*options.output, static_cast<std::size_t>(model.dsp->NumOutputChannels()));
  // Created before processing, so a place that cannot be written fails before the model runs; an
  // exception before commit leaves no output.
  tools::PendingFile file(*options.output);
  Audio output = run_model(*model.dsp, input, options.block, options.prewarm);
  // Gives the written file the model's rate when the input had none.
  if (!output.sample_rate && model_rate > 0)
    output.sample_rate = model_rate;
  tools::write_audio(file, output);
  // Commit comes only after the whole write succeeded.
  file.commit();
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  return tools::run_command("nam-run", kHelp, argc, argv,
                            [](const std::vector<std::string>& args) { return run(parse_options(args)); });
}
