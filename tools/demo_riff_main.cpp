// demo-riff: writes the built-in demo guitar riff as a float WAV (or raw .f32).
//   demo-riff OUT [--rate HZ]

#include <charconv>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "audio_file.h"
#include "demo_riff.h"

int main(int argc, char** argv)
{
  try
  {
    std::string out;
    double rate = 48000.0;
    for (int i = 1; i < argc; ++i)
    {
      const std::string arg = argv[i];
      if (arg == "--rate" && i + 1 < argc)
      {
        const std::string text = argv[++i];
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 8000 || value > 384000)
          throw std::invalid_argument("--rate takes a whole number of Hz from 8000 to 384000");
        rate = value;
      }
      else if (out.empty() && arg.rfind("--", 0) != 0)
        out = arg;
      else
        throw std::invalid_argument("usage: demo-riff OUT [--rate HZ]");
    }
    if (out.empty())
      throw std::invalid_argument("usage: demo-riff OUT [--rate HZ]");
    hollowgrit::tools::Audio audio;
    audio.sample_rate = rate;
    audio.channels.push_back(hollowgrit::tools::render_demo_riff(rate));
    hollowgrit::tools::write_audio(out, audio);
    return 0;
  }
  catch (const std::exception& e)
  {
    std::cerr << "demo-riff: " << e.what() << std::endl;
    return 2;
  }
}
