/*
 * Reads audio for the tools and writes it out. A ".f32" path is taken as headerless little-endian
 * float32 holding one channel. Any other path goes through libsndfile, behind a header check that
 * rejects impossible rates and cut-off data, a list of accepted containers and a check after the
 * read that all announced frames arrived. Output is built fully in memory, as raw floats or as a
 * float WAV through libsndfile's virtual IO, and then handed to a PendingFile. QuietStandardError
 * silences standard error while a sound file is opened.
 */
#include "audio_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include "sound_header.h"

namespace hollowgrit::tools
{
namespace
{
// The raw reader copies file bytes straight into floats, so the host must match the file's 4-byte
// little-endian layout.
static_assert(sizeof(float) == 4);
static_assert(std::endian::native == std::endian::little, "raw float32 files are little-endian");

using SoundFile = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

// Samples read per call, over all channels: the buffer stays at 512 KB however many
// channels a file declares (a small file may declare a thousand).
constexpr sf_count_t read_chunk_samples = 65536;

// The containers read, by libsndfile's major format; see read_audio.
constexpr std::array<int, 11> read_formats{SF_FORMAT_WAV,  SF_FORMAT_WAVEX, SF_FORMAT_RF64, SF_FORMAT_W64,
                                           SF_FORMAT_AIFF, SF_FORMAT_SVX,   SF_FORMAT_AU,   SF_FORMAT_CAF,
                                           SF_FORMAT_FLAC, SF_FORMAT_OGG,   SF_FORMAT_MPEG};

// libmpg123, which libsndfile decodes MP3 with, prints warnings of its own on standard error
// (a cut-off file's "Xing stream size off ..."); a tool says one line, so while a sound file
// is opened and read they go nowhere.
class QuietStandardError
{
public:
  // Standard error is saved as a close-on-exec duplicate before being pointed at /dev/null. If
  // either descriptor fails, standard error is left as it is.
  QuietStandardError() : saved_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0))
  {
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0)
      ::dup2(nowhere, STDERR_FILENO);
    if (nowhere >= 0)
      ::close(nowhere);
  }
  // Restores standard error only when it was saved, and closes the saved copy.
  ~QuietStandardError()
  {
    if (saved_ < 0)
      return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
  // Negative when the duplicate failed; there is then nothing to restore.
  int saved_;
};

std::string describe(const std::filesystem::path& path)
{
  return "'" + path.string() + "'";
}

void check_sample_rate(const std::filesystem::path& path, const std::int64_t rate)
{
  // Both bounds are accepted; a rate just outside either one throws.
  if (rate < min_sample_rate || rate > max_sample_rate)
    throw std::runtime_error(describe(path) + " is at " + std::to_string(rate) + " Hz; the tools take "
                             + std::to_string(min_sample_rate) + " to " + std::to_string(max_sample_rate) + " Hz");
}

void refuse_empty(const std::filesystem::path& path, const std::size_t frames)
{
  if (frames == 0)
    throw std::runtime_error(describe(path) + " holds no audio (0 frames)");
}

// Never returns: it always throws. That lets check_sound_header end on a call without a following
// return.
[[noreturn]] void refuse_cut_off(const std::filesystem::path& path, const std::uint64_t announced,
                                 const std::uint64_t held, const char* unit)
{
  throw std::runtime_error(describe(path) + " is cut off: its header announces " + std::to_string(announced) + " "
                           + unit + " but it holds " + std::to_string(held));
}

// Checks what libsndfile would otherwise misreport (impossible rates) or let pass (a file
// cut off in its data).
void check_sound_header(const std::filesystem::path& path)
{
  // A file whose header this code cannot parse gets no checks here and is left to libsndfile.
  const auto header = read_sound_header(path);
  if (!header)
    return;
  if (header->sample_rate)
    check_sample_rate(path, *header->sample_rate);
  if (!is_cut_off(*header))
    return;
  // Announced and held sizes are shown in frames when the frame size is known. Example: 4800
  // declared bytes and 4-byte frames announce 1200 frames. Otherwise the sizes are shown in bytes.
  if (header->frame_bytes > 0)
    refuse_cut_off(path, header->declared_data_bytes / header->frame_bytes,
                   header->present_data_bytes / header->frame_bytes, "frames");
  refuse_cut_off(path, header->declared_data_bytes, header->present_data_bytes, "bytes of audio");
}

void check_read_format(const std::filesystem::path& path, const int format)
{
  // Only the container is compared; the encoding bits are masked off, so a WAV file passes with
  // any sample encoding.
  const int major = format & SF_FORMAT_TYPEMASK;
  if (std::find(read_formats.begin(), read_formats.end(), major) != read_formats.end())
    return;
  SF_FORMAT_INFO info{};
  info.format = major;
  // Asks libsndfile for the container's name; when it has none, the message falls back to "a kind
  // of".
  const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr;
  throw std::runtime_error(describe(path) + " is " + (named ? std::string(info.name) : std::string("a kind of"))
                           + " audio, which the tools do not read: its header cannot show whether the file is "
                             "cut off; convert it to WAV or FLAC");
}

// The result has one channel and no sample rate. Example: a 10-byte file is refused as not
// float32, and a 0-byte file as empty.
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
  // The header is checked before libsndfile opens the file, so rate and truncation errors come out
  // in this code's words.
  check_sound_header(path);
  const QuietStandardError quiet;
  SF_INFO info{};
  // The owning handle closes the file on every throw below.
  const SoundFile file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  if (!file)
    throw std::runtime_error("cannot read " + describe(path) + " as audio: " + sf_strerror(nullptr));
  // The container is known only once libsndfile has opened the file, so the format check must come
  // after sf_open.
  check_read_format(path, info.format);
  check_sample_rate(path, info.samplerate);
  if (info.channels <= 0)
    throw std::runtime_error("cannot read " + describe(path) + " as audio: it has no channels");
  const auto channels = static_cast<std::size_t>(info.channels);

  // Read to the end rather than to the count libsndfile reports: for Ogg it is no count at all.
  Audio audio;
  audio.sample_rate = info.samplerate;
  audio.channels.assign(channels, {});
  // Example: with 2 channels each call reads 32768 frames. With more channels than
  // read_chunk_samples, the floor of 1 still reads one frame per call.
  const sf_count_t chunk_frames = std::max<sf_count_t>(1, read_chunk_samples / info.channels);
  std::vector<double> interleaved(static_cast<std::size_t>(chunk_frames) * channels);
  sf_count_t read = 0;
  // The loop stops when a call returns no frames, at the end of the data or on an error; sf_error
  // below tells the two apart.
  while (const sf_count_t got = sf_readf_double(file.get(), interleaved.data(), chunk_frames))
  {
    for (std::size_t c = 0; c < channels; ++c)
      for (sf_count_t t = 0; t < got; ++t)
        audio.channels[c].push_back(interleaved[static_cast<std::size_t>(t) * channels + c]);
    read += got;
  }
  // FLAC and MP3 state their frame count; libsndfile reports it as the file's. A cut-off
  // stream may also leave the decoder out of step: the count says more.
  if (info.frames != SF_COUNT_MAX && read < info.frames)
    refuse_cut_off(path, static_cast<std::uint64_t>(info.frames), static_cast<std::uint64_t>(read), "frames");
  // libsndfile knows no length for an Ogg stream that lacks its last page, and reads none of it.
  if (info.frames == SF_COUNT_MAX && read == 0)
    throw std::runtime_error(describe(path) + " is cut off: its stream never reaches its end");
  // A read error ends the loop just like the end of the file does, so it is caught here after the
  // loop.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    throw std::runtime_error("cannot read all of " + describe(path) + ": " + sf_strerror(file.get()));
  // A file that decoded without error but held no frames is still refused.
  refuse_empty(path, static_cast<std::size_t>(read));
  return audio;
}

// A growing file in memory, for libsndfile to write a complete WAV file into before any of it
// reaches the output.
struct MemoryFile
{
  // Grows whenever a write runs past its end.
  std::vector<char> bytes;
  // Can point past the end of bytes after a seek; reads there return nothing.
  sf_count_t position = 0;
};

MemoryFile& memory_of(void* user)
{
  return *static_cast<MemoryFile*>(user);
}

// Each callback reaches the MemoryFile through libsndfile's user pointer. A seek clamps below zero
// but not past the end.
SF_VIRTUAL_IO memory_io()
{
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) { return static_cast<sf_count_t>(memory_of(user).bytes.size()); };
  io.seek = [](const sf_count_t offset, const int whence, void* user) {
    auto& memory = memory_of(user);
    // Any whence other than SEEK_SET or SEEK_CUR is measured from the end.
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? memory.position
                                                 : static_cast<sf_count_t>(memory.bytes.size());
    memory.position = std::max<sf_count_t>(0, base + offset);
    return memory.position;
  };
  io.read = [](void* into, const sf_count_t count, void* user) {
    auto& memory = memory_of(user);
    const auto size = static_cast<sf_count_t>(memory.bytes.size());
    // Example: 100 bytes, position 90, count 32 reads 10. At or past the end the read returns 0.
    const sf_count_t n = std::clamp<sf_count_t>(size - memory.position, 0, count);
    std::memcpy(into, memory.bytes.data() + memory.position, static_cast<std::size_t>(n));
    memory.position += n;
    return n;
  };
  io.write = [](const void* from, const sf_count_t count, void* user) {
    auto& memory = memory_of(user);
    // A write past the end grows the buffer first; resize fills any skipped gap with zero bytes.
    const auto end = static_cast<std::size_t>(memory.position + count);
    if (end > memory.bytes.size())
      memory.bytes.resize(end);
    std::memcpy(memory.bytes.data() + memory.position, from, static_cast<std::size_t>(count));
    memory.position += count;
    return count;
  };
  io.tell = [](void* user) { return memory_of(user).position; };
  return io;
}

std::vector<char> raw_float_bytes(const Audio& audio)
{
  // Only the first channel is written; check_output_format keeps write_audio to one channel for
  // raw output.
  std::vector<char> bytes(audio.frames() * sizeof(float));
  for (std::size_t t = 0; t < audio.frames(); ++t)
  {
    const float value = static_cast<float>(audio.channels.front()[t]);
    std::memcpy(bytes.data() + t * sizeof value, &value, sizeof value);
  }
  return bytes;
}

std::vector<char> float_wav_bytes(const std::filesystem::path& target, const Audio& audio)
{
  SF_INFO info{};
  // Audio without a rate, such as raw float input, is written at 48000 Hz.
  info.samplerate = static_cast<int>(audio.sample_rate.value_or(48000.0));
  info.channels = static_cast<int>(audio.channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  MemoryFile memory;
  SF_VIRTUAL_IO io = memory_io();
  SNDFILE* sound = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (!sound)
    throw std::runtime_error("cannot write " + describe(target) + ": " + sf_strerror(nullptr));
  // The PEAK chunk carries the time of writing: without it, equal renders are equal files.
  sf_command(sound, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const std::size_t frames = audio.frames();
  std::vector<float> interleaved(frames * audio.channels.size());
  for (std::size_t t = 0; t < frames; ++t)
    for (std::size_t c = 0; c < audio.channels.size(); ++c)
      interleaved[t * audio.channels.size() + c] = static_cast<float>(audio.channels[c][t]);
  const sf_count_t written = sf_writef_float(sound, interleaved.data(), static_cast<sf_count_t>(frames));
  // The file is closed before its bytes are used, because libsndfile finishes the WAV header on
  // close. A failed close counts as a failed write.
  const int closed = sf_close(sound);
  if (written != static_cast<sf_count_t>(frames) || closed != 0)
    throw std::runtime_error("cannot write all of " + describe(target));
  return std::move(memory.bytes);
}
} // namespace

bool is_raw_float_path(const std::filesystem::path& path)
{
  // The comparison is exact, so ".F32" goes to libsndfile instead.
  return path.extension() == ".f32";
}

Audio read_audio(const std::filesystem::path& path)
{
  std::error_code error;
  // The error_code overload turns a missing or unreachable path into this message rather than a
  // filesystem exception.
  if (!std::filesystem::is_regular_file(path, error))
    throw std::runtime_error("no audio file at " + describe(path));
  return is_raw_float_path(path) ? read_raw_float(path) : read_sound_file(path);
}

bool holds_audio(const std::filesystem::path& path)
{
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return false;
  if (is_raw_float_path(path))
    return std::filesystem::file_size(path, error) > 0 && !error;
  // A header this code can parse is enough; otherwise libsndfile must open the file, with its
  // warnings silenced.
  if (read_sound_header(path))
    return true;
  const QuietStandardError quiet;
  SF_INFO info{};
  const SoundFile file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
  return file != nullptr;
}

void check_output_format(const std::filesystem::path& target, const std::size_t channels)
{
  if (is_raw_float_path(target) && channels != 1)
    throw std::runtime_error("cannot write " + describe(target) + ": raw float32 (.f32) holds one channel, and this "
                             "output has " + std::to_string(channels) + "; name a .wav file");
}

// All bytes are built before file.write, so a failure while building them throws before anything
// is passed to the PendingFile.
void write_audio(PendingFile& file, const Audio& audio)
{
  check_output_format(file.target(), audio.channels.size());
  const std::vector<char> bytes =
    is_raw_float_path(file.target()) ? raw_float_bytes(audio) : float_wav_bytes(file.target(), audio);
  file.write(bytes.data(), bytes.size());
}

} // namespace hollowgrit::tools
