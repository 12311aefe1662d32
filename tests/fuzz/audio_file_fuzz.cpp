// Arbitrary bytes as an audio file for the command-line tools: the reader either refuses them
// with an ordinary exception or returns audio that keeps its promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "audio_file.h"
#include "fuzz_target.h"
#include "memory_file.h"

namespace
{
using hollowgrit::tools::Audio;

void require(const bool holds, const char* what)
{
  if (holds)
    return;
  std::fprintf(stderr, "read_audio broke its promise: %s\n", what);
  std::abort();
}

void checkPromises(const Audio& audio)
{
  require(!audio.channels.empty(), "audio with no channels");
  require(audio.frames() > 0, "audio with no frames");
  for (const auto& channel : audio.channels)
    require(channel.size() == audio.frames(), "channels of different lengths");
  require(audio.sample_rate.has_value(), "a sound file without a sample rate");
  require(*audio.sample_rate >= hollowgrit::tools::min_sample_rate
            && *audio.sample_rate <= hollowgrit::tools::max_sample_rate,
          "a sample rate outside the tools' range");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  // The path has no ".f32" extension, so the bytes are read as a sound file with a header.
  static const hollowgrit::fuzz::MemoryFile file;
  try
  {
    checkPromises(hollowgrit::tools::read_audio(file.holding(data, size)));
  }
  catch (const std::exception&)
  {
    // refused, as it should be
  }
  return 0;
}
