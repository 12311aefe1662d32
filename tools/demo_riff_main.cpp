// demo-riff: writes the built-in demo guitar riff as a float WAV (or raw .f32).

#include <stdexcept>
#include <string>
#include <vector>

#include "audio_file.h"
#include "command_line.h"
#include "demo_riff.h"
#include "output_file.h"

namespace
{
namespace tools = hollowgrit::tools;

// The stated range comes from the same constants that parse_whole enforces below, so the help and
// the checks agree.
const std::string help = "usage: demo-riff OUT.wav [--rate HZ]\n"
                         "\n"
                         "Writes about ten seconds of a synthesised electric-guitar riff at DI level (peaks\n"
                         "near -6 dBFS), mono, as 32-bit float WAV (raw float32 when OUT ends in .f32).\n"
                         "\n"
                         "  --rate HZ    sample rate, "
                         + std::to_string(tools::min_sample_rate) + " to " + std::to_string(tools::max_sample_rate)
                         + " (default 48000)\n"
                           "  -h, --help   this help\n"
                           "\n"
                           "Bad input gives one line on standard error, exit status 2 and no output file.\n";

int run(const std::vector<std::string>& args)
{
  std::string out;
  int rate = 48000;
  // Options and the file name may come in any order.
  for (std::size_t i = 0; i < args.size(); ++i)
  {
    const std::string& arg = args[i];
    if (arg == "--rate")
    {
      if (i + 1 == args.size())
        throw std::invalid_argument("--rate needs a value");
      // The ++i consumes the value, so "--rate 44100" never makes "44100" the output name.
      rate = tools::parse_whole(args[++i], "--rate", tools::min_sample_rate, tools::max_sample_rate);
    }
    else if (tools::is_option(arg))
      throw std::invalid_argument("unknown option '" + arg + "' (see --help)");
    else if (out.empty())
      out = arg;
    else
      throw std::invalid_argument("one output file only (see --help)");
  }
  if (out.empty())
    throw std::invalid_argument("usage: demo-riff OUT.wav [--rate HZ]");
  // The output path is checked before any synthesis, so a refused path ends the run early.
  tools::check_output_path(out, {});
  tools::PendingFile file(out);
  tools::Audio audio;
  // The rate is stored for the WAV header; raw float32 output carries no rate.
  audio.sample_rate = rate;
  audio.channels.push_back(tools::render_demo_riff(rate));
  tools::write_audio(file, audio);
  // Committing comes last, so an exception from rendering or writing leaves the file uncommitted.
  file.commit();
  return 0;
}
} // namespace

int main(int argc, char** argv)
{
  return tools::run_command("demo-riff", help, argc, argv, run);
}
