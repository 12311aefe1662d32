#include "audio_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sndfile.h>

#include "wav_header.h"

namespace hollowgrit::tools
{
namespace
{
static_assert(sizeof(float) == 4);

using SoundFile = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

std::string describe(const std::filesystem::path& path)
{
  return "'" + path.string() + "'";
}

void check_sample_rate(const std::filesystem::path& path, const std::int64_t rate)
{
  if (rate < min_sample_rate || rate > max_sample_rate)
    throw std::runtime_error(describe(path) + " is at " + std::to_string(rate) + " Hz; the tools take "
                             + std::to_string(min_sample_rate) + " to " + std::to_string(max_sample_rate) + " Hz");
}

void refuse_empty(const std::filesystem::path& path, const std::size_t frames)
{
  if (frames == 0)
    throw std::runtime_error(describe(path) + " holds no audio (0 frames)");
}

// Checks what libsndfile would otherwise misreport (impossible rates) or let pass (a file
// cut off in its data).
void check_wav_header(const std::filesystem::path& path)
{
  const auto header = read_wav_header(path);
  if (!header)
    return;
  if (header->has_format)
    check_sample_rate(path, header->sample_rate);
  if (is_cut_off(*header))
  {
    const std::uint64_t frame_bytes = header->block_align > 0 ? header->block_align : 1;
    throw std::runtime_error(describe(path) + " is cut off: its header announces "
                             + std::to_string(header->declared_data_bytes / frame_bytes) + " frames but it holds "
                             + std::to_string(header->present_data_bytes / frame_bytes));
  }
}

Audio read_raw_float(const std::filesystem::path& path)
{
  std::ifstream stream(path, std::ios::binary | std::ios::ate);
  if (!stream)
    throw std::runtime_error("cannot open " + describe(path));
  const std::streamoff bytes = stream.tellg();
  if (bytes % 4 != 0)
    throw std::runtime_error(describe(path) + " is not raw float32 audio (size is not a multiple of 4 bytes)");
  refuse_empty(path, static_cast<std::size_t>(bytes / 4));
  stream.seekg(0);
  std::vector<float> samples(static_cast<std::size_t>(bytes / 4));
  stream.read(reinterpret_cast<char*>(samples.data()), bytes);
  if (!stream)
    throw std::runtime_error("cannot read " + describe(path));
  Audio audio;
  audio.channels.emplace_back(samples.begin(), samples.end());
  return audio;
}

Audio read_sound_file(const std::filesystem::path& path)
{
  check_wav_header(path);
  SF_INFO info{};
  const SoundFile file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (!file)
    throw std::runtime_error("cannot read " + describe(path) + " as audio: " + sf_strerror(nullptr));
  check_sample_rate(path, info.samplerate);
  refuse_empty(path, static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
  std::vector<double> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  const sf_count_t read = sf_readf_double(file.get(), interleaved.data(), info.frames);
  if (read != info.frames)
    throw std::runtime_error("cannot read all of " + describe(path));
  Audio audio;
  audio.sample_rate = info.samplerate;
  audio.channels.assign(static_cast<std::size_t>(info.channels), std::vector<double>(static_cast<std::size_t>(read)));
  for (sf_count_t t = 0; t < read; ++t)
    for (int c = 0; c < info.channels; ++c)
      audio.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)] =
        interleaved[static_cast<std::size_t>(t * info.channels + c)];
  return audio;
}

void write_raw_float(const PendingFile& file, const Audio& audio)
{
  if (audio.channels.size() != 1)
    throw std::runtime_error("raw float32 output holds one channel only");
  std::ofstream stream(file.temporary(), std::ios::binary | std::ios::trunc);
  for (const double sample : audio.channels.front())
  {
    const float value = static_cast<float>(sample);
    stream.write(reinterpret_cast<const char*>(&value), sizeof value);
  }
  if (!stream)
    throw std::runtime_error("cannot write " + describe(file.target()));
}

void write_float_wav(const PendingFile& file, const Audio& audio)
{
  SF_INFO info{};
  info.samplerate = static_cast<int>(audio.sample_rate.value_or(48000.0));
  info.channels = static_cast<int>(audio.channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sound = sf_open(file.temporary().c_str(), SFM_WRITE, &info);
  if (!sound)
    throw std::runtime_error("cannot write " + describe(file.target()) + ": " + sf_strerror(nullptr));
  // The PEAK chunk carries the time of writing: without it, equal renders are equal files.
  sf_command(sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const std::size_t frames = audio.frames();
  std::vector<float> interleaved(frames * audio.channels.size());
  for (std::size_t t = 0; t < frames; ++t)
    for (std::size_t c = 0; c < audio.channels.size(); ++c)
      interleaved[t * audio.channels.size() + c] = static_cast<float>(audio.channels[c][t]);
  const sf_count_t written = sf_writef_float(sound, interleaved.data(), static_cast<sf_count_t>(frames));
  const int closed = sf_close(sound);
  if (written != static_cast<sf_count_t>(frames) || closed != 0)
    throw std::runtime_error("cannot write all of " + describe(file.target()));
}
} // namespace

bool is_raw_float_path(const std::filesystem::path& path)
{
  return path.extension() == ".f32";
}

Audio read_audio(const std::filesystem::path& path)
{
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    throw std::runtime_error("no audio file at " + describe(path));
  return is_raw_float_path(path) ? read_raw_float(path) : read_sound_file(path);
}

void write_audio(const PendingFile& file, const Audio& audio)
{
  if (is_raw_float_path(file.target()))
    write_raw_float(file, audio);
  else
    write_float_wav(file, audio);
}

} // namespace hollowgrit::tools
