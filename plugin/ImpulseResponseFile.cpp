/*
 * Decodes a user's impulse response with libsndfile from bytes already in memory, through the
 * ByteSource callbacks, then checks channels, rate, length, finite samples and silence, and
 * returns the samples per channel. readImpulseResponseFile() loads the file under a size cap first
 * and puts the file name before every failure reason. truncationNote() words the cut to
 * maxSeconds.
 */
#include "ImpulseResponseFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <sndfile.h>

namespace
{
// libsndfile reads from the bytes in memory, never from the file a second time.
struct ByteSource
{
  // Not owned: the bytes must stay alive while the sound file is open.
  const unsigned char* data;
  sf_count_t size;
  sf_count_t position = 0;
};

sf_count_t sourceLength(void* user)
{
  return static_cast<ByteSource*>(user)->size;
}

sf_count_t sourceSeek(const sf_count_t offset, const int whence, void* user)
{
  auto& source = *static_cast<ByteSource*>(user);
  // SEEK_SET counts from 0; the result is clamped to the data, e.g. size 100, position 90,
  // SEEK_CUR +20 lands at 100.
  const sf_count_t base = whence == SEEK_CUR ? source.position : (whence == SEEK_END ? source.size : 0);
  source.position = std::clamp<sf_count_t>(base + offset, 0, source.size);
  return source.position;
}

sf_count_t sourceRead(void* destination, const sf_count_t count, void* user)
{
  auto& source = *static_cast<ByteSource*>(user);
  // Near the end the read is short, and 0 at the end, never past the data.
  const sf_count_t n = std::clamp<sf_count_t>(count, 0, source.size - source.position);
  std::memcpy(destination, source.data + source.position, static_cast<std::size_t>(n));
  source.position += n;
  return n;
}

// Opened for reading only: any write reports nothing written.
sf_count_t sourceWrite(const void*, sf_count_t, void*)
{
  return 0;
}

sf_count_t sourceTell(void* user)
{
  return static_cast<ByteSource*>(user)->position;
}

using SoundFile = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

// Frames read per call: the buffer stays small however long the file is.
constexpr sf_count_t kChunkFrames = 16384;
} // namespace

ImpulseResponseFile decodeImpulseResponse(const void* bytes, const std::size_t size, const juce::String& path)
{
  if (bytes == nullptr || size == 0)
    throw std::runtime_error("the file is empty");
  ByteSource source{static_cast<const unsigned char*>(bytes), static_cast<sf_count_t>(size)};
  SF_VIRTUAL_IO io{sourceLength, sourceSeek, sourceRead, sourceWrite, sourceTell};
  SF_INFO info{};
  // sf_close as the deleter closes the file on every throw below.
  SoundFile file(sf_open_virtual(&io, SFM_READ, &info, &source), sf_close);
  if (!file)
    throw std::runtime_error("not a sound file the board can read");
  if (info.channels > ImpulseResponseFile::maxChannels)
    throw std::runtime_error("has " + std::to_string(info.channels)
                             + " channels; a cabinet impulse response has one (mono) or two (stereo)");
  if (info.channels < 1)
    throw std::runtime_error("not a sound file the board can read");
  const auto rate = static_cast<double>(info.samplerate);
  if (rate < ImpulseResponseFile::minRate || rate > ImpulseResponseFile::maxRate)
    throw std::runtime_error("is at " + std::to_string(info.samplerate) + " Hz; the board takes 8 to 384 kHz");

  // At 48 kHz the limit is floor(2 * 48000) = 96000 frames.
  const auto limit = static_cast<sf_count_t>(std::floor(ImpulseResponseFile::maxSeconds * rate));
  const int channels = info.channels;
  // One chunk of frames times channels, reused by every read.
  std::vector<float> interleaved(static_cast<std::size_t>(kChunkFrames * channels));
  std::vector<std::vector<float>> planar(static_cast<std::size_t>(channels));
  sf_count_t frames = 0;
  bool longer = false;
  while (true)
  {
    const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), kChunkFrames);
    if (got <= 0)
      break;
    // E.g. limit 96000, 81920 frames so far, 16384 read: 14080 are kept, fewer than read, so the
    // response is marked longer and reading stops.
    const sf_count_t kept = std::min(got, limit - frames);
    for (sf_count_t i = 0; i < kept; ++i)
      for (int ch = 0; ch < channels; ++ch)
        planar[static_cast<std::size_t>(ch)].push_back(interleaved[static_cast<std::size_t>(i * channels + ch)]);
    frames += kept;
    if (kept < got)
    {
      longer = true;
      break;
    }
  }
  // Checked before the peak so an empty file reads as holding no samples rather than as silent.
  if (frames == 0)
    throw std::runtime_error("holds no samples");

  ImpulseResponseFile response;
  response.samples.setSize(channels, static_cast<int>(frames));
  float peak = 0.0f;
  for (int ch = 0; ch < channels; ++ch)
  {
    const auto& samples = planar[static_cast<std::size_t>(ch)];
    // One NaN or infinity refuses the whole file.
    if (!std::all_of(samples.begin(), samples.end(), [](const float x) { return std::isfinite(x); }))
      throw std::runtime_error("holds samples that are not numbers");
    std::copy(samples.begin(), samples.end(), response.samples.getWritePointer(ch));
    for (const float x : samples)
      peak = std::max(peak, std::abs(x));
  }
  // The peak serves only to refuse an all-zero response; the samples are not scaled.
  if (peak == 0.0f)
    throw std::runtime_error("is silent");
  response.sampleRate = rate;
  response.truncated = longer;
  response.path = path;
  // The name is the last part of the path without its extension, trimmed; an empty one becomes
  // "IR".
  response.name = juce::File::createFileWithoutCheckingPath(path).getFileNameWithoutExtension().trim();
  if (response.name.isEmpty())
    response.name = "IR";
  return response;
}

ImpulseResponseFile readImpulseResponseFile(const juce::File& file)
{
  const auto fail = [&](const std::string& reason) {
    return std::runtime_error(file.getFileName().toStdString() + ": " + reason);
  };
  // Checked before loading, so a file over the cap is never read into memory.
  if (!file.existsAsFile())
    throw fail("no such file");
  const auto size = file.getSize();
  if (size <= 0)
    throw fail("the file is empty");
  if (size > ImpulseResponseFile::maxFileBytes)
    throw fail("larger than " + std::to_string(ImpulseResponseFile::maxFileBytes >> 20)
               + " MB, not a cabinet impulse response");
  juce::MemoryBlock bytes;
  // A read shorter than the size seen above counts as a failure.
  if (!file.loadFileAsData(bytes) || static_cast<std::int64_t>(bytes.getSize()) != size)
    throw fail("could not be read");
  try
  {
    return decodeImpulseResponse(bytes.getData(), bytes.getSize(), file.getFullPathName());
  }
  catch (const std::exception& e)
  {
    // Decode reasons start lowercase so they read on after the name, as "name.wav: is silent".
    throw fail(e.what());
  }
}

juce::String truncationNote(const ImpulseResponseFile& response)
{
  // Zero decimal places gives "cut to its first 2 s".
  return response.truncated ? "cut to its first " + juce::String(ImpulseResponseFile::maxSeconds, 0) + " s" : juce::String();
}
