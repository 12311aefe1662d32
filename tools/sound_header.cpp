#include "sound_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace hollowgrit::tools
{
namespace
{
constexpr std::uint32_t unknown_size_32 = 0xFFFFFFFFu;
constexpr std::uint64_t unknown_size_64 = std::numeric_limits<std::uint64_t>::max();
// Sony Wave64 names its chunks by GUIDs; the outer one is "riff" followed by these bytes.
constexpr std::array<unsigned char, 16> wave64_riff{'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

// How a chunked container lays out its chunks.
struct Layout
{
  std::uint64_t first_chunk;   // where the first chunk starts
  std::size_t id_bytes;        // 4, or a Wave64 GUID's 16 (told apart by their first four)
  std::size_t size_bytes;      // 4 or 8
  bool big_endian;
  bool size_counts_header;     // Wave64 counts a chunk's own header in its size
  std::uint64_t alignment;     // chunks start at multiples of this
  std::string_view data_id;
  std::uint64_t data_prefix;   // bytes at the start of the data chunk before the audio
};

constexpr Layout riff{12, 4, 4, false, false, 2, "data", 0};
constexpr Layout rifx{12, 4, 4, true, false, 2, "data", 0};
constexpr Layout wave64{40, 16, 8, false, true, 8, "data", 0};
// SSND starts with an offset and a block size; the offset's bytes come on top.
constexpr Layout aiff{12, 4, 4, true, false, 2, "SSND", 8};
constexpr Layout iff{12, 4, 4, true, false, 2, "BODY", 0};
// CAF's data chunk starts with an edit count.
constexpr Layout caf{8, 4, 8, true, false, 1, "data", 4};

std::uint64_t number(const unsigned char* bytes, const std::size_t count, const bool big_endian)
{
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value |= static_cast<std::uint64_t>(bytes[big_endian ? i : count - 1 - i]) << (8 * (count - 1 - i));
  return value;
}

bool read_at(std::ifstream& stream, const std::uint64_t position, unsigned char* into, const std::size_t count)
{
  stream.clear();
  stream.seekg(static_cast<std::streamoff>(position));
  stream.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(stream.gcount()) == count;
}

// The WAV-family format chunk: its rate and bytes per frame.
void read_format(const std::array<unsigned char, 24>& body, const bool big_endian, SoundHeader& header)
{
  header.sample_rate = static_cast<std::uint32_t>(number(&body[4], 4, big_endian));
  header.frame_bytes = static_cast<std::uint32_t>(number(&body[12], 2, big_endian));
}

// AIFF's common chunk: channels and bits per sample give the bytes per frame, unless AIFC
// compresses the samples.
void read_common(const std::array<unsigned char, 24>& body, const std::uint64_t size, SoundHeader& header)
{
  if (size >= 22)
  {
    const std::string_view compression(reinterpret_cast<const char*>(&body[18]), 4);
    constexpr std::array<std::string_view, 9> uncompressed{"NONE", "twos", "sowt", "fl32", "FL32",
                                                           "fl64", "FL64", "in24", "in32"};
    if (std::find(uncompressed.begin(), uncompressed.end(), compression) == uncompressed.end())
      return;
  }
  const auto channels = static_cast<std::uint32_t>(number(&body[0], 2, true));
  const auto bits = static_cast<std::uint32_t>(number(&body[6], 2, true));
  header.frame_bytes = channels * ((bits + 7) / 8);
}

// CAF's description: linear PCM has one frame a packet of a fixed size.
void read_description(const std::array<unsigned char, 24>& body, SoundHeader& header)
{
  if (std::memcmp(&body[8], "lpcm", 4) == 0 && number(&body[20], 4, true) == 1)
    header.frame_bytes = static_cast<std::uint32_t>(number(&body[16], 4, true));
}

SoundHeader with_data(std::ifstream& stream, const Layout& layout, const std::uint64_t body_start,
                      std::uint64_t size, const std::uint64_t file_size, SoundHeader header)
{
  std::uint64_t prefix = layout.data_prefix;
  if (layout.data_id == "SSND")
  {
    std::array<unsigned char, 4> offset{};
    if (read_at(stream, body_start, offset.data(), offset.size()))
      prefix += number(offset.data(), 4, true);
  }
  header.has_data = true;
  header.unknown_length = size == unknown_size_64;
  header.declared_data_bytes = header.unknown_length || size < prefix ? 0 : size - prefix;
  header.present_data_bytes = file_size > body_start + prefix ? file_size - body_start - prefix : 0;
  return header;
}

SoundHeader walk_chunks(std::ifstream& stream, const std::uint64_t file_size, const Layout& layout)
{
  SoundHeader header;
  std::optional<std::uint64_t> ds64_data_bytes; // RF64 keeps its sizes in a chunk of their own
  const std::size_t chunk_header = layout.id_bytes + layout.size_bytes;
  std::uint64_t position = layout.first_chunk;
  std::array<unsigned char, 24> bytes{};
  while (position + chunk_header <= file_size && read_at(stream, position, bytes.data(), chunk_header))
  {
    const std::string id(reinterpret_cast<const char*>(bytes.data()), 4);
    std::uint64_t size = number(&bytes[layout.id_bytes], layout.size_bytes, layout.big_endian);
    const std::uint64_t body_start = position + chunk_header;
    if (layout.size_counts_header)
    {
      if (size < chunk_header)
        break;
      size -= chunk_header;
    }
    if (id == layout.data_id)
    {
      if (layout.size_bytes == 4 && size == unknown_size_32)
        size = ds64_data_bytes.value_or(unknown_size_64);
      return with_data(stream, layout, body_start, size, file_size, header);
    }
    bytes.fill(0);
    const bool body_read = read_at(stream, body_start, bytes.data(), std::min<std::uint64_t>(size, bytes.size()));
    if (id == "fmt " && size >= 16 && body_read)
      read_format(bytes, layout.big_endian, header);
    else if (id == "ds64" && size >= 16 && body_read)
      ds64_data_bytes = number(&bytes[8], 8, false);
    else if (id == "COMM" && size >= 18 && body_read)
      read_common(bytes, size, header);
    else if (id == "desc" && size >= 24 && body_read)
      read_description(bytes, header);
    if (size > file_size)
      break;
    position = body_start + size;
    position += (layout.alignment - position % layout.alignment) % layout.alignment;
  }
  return header;
}

std::optional<SoundHeader> read_au(std::ifstream& stream, const std::uint64_t file_size)
{
  std::array<unsigned char, 24> bytes{};
  if (!read_at(stream, 0, bytes.data(), bytes.size()))
    return std::nullopt;
  const std::uint64_t offset = number(&bytes[4], 4, true);
  const std::uint64_t size = number(&bytes[8], 4, true);
  const std::uint64_t encoding = number(&bytes[12], 4, true);
  const std::uint64_t channels = number(&bytes[20], 4, true);
  // Bytes per sample of the encodings with fixed-size samples: mu-law, 8 to 32-bit PCM,
  // float, double; A-law is 27.
  constexpr std::array<std::uint64_t, 8> sample_bytes{0, 1, 1, 2, 3, 4, 4, 8};
  SoundHeader header;
  header.has_data = true;
  header.unknown_length = size == unknown_size_32;
  header.declared_data_bytes = header.unknown_length ? 0 : size;
  header.present_data_bytes = file_size > offset ? file_size - offset : 0;
  const std::uint64_t per_sample = encoding == 27 ? 1 : encoding < sample_bytes.size() ? sample_bytes[encoding] : 0;
  if (channels <= 1024)
    header.frame_bytes = static_cast<std::uint32_t>(per_sample * channels);
  return header;
}
} // namespace

std::optional<SoundHeader> read_sound_header(const std::filesystem::path& path)
{
  std::ifstream stream(path, std::ios::binary);
  std::array<unsigned char, 16> start{};
  if (!read_at(stream, 0, start.data(), start.size()))
    return std::nullopt;
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(path, error);
  if (error)
    return std::nullopt;

  const auto is = [&](const std::size_t at, const char* text) { return std::memcmp(&start[at], text, 4) == 0; };
  if ((is(0, "RIFF") || is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE"))
    return walk_chunks(stream, file_size, riff);
  if (is(0, "RIFX") && is(8, "WAVE"))
    return walk_chunks(stream, file_size, rifx);
  if (start == wave64_riff)
    return walk_chunks(stream, file_size, wave64);
  if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC")))
    return walk_chunks(stream, file_size, aiff);
  if (is(0, "FORM") && (is(8, "8SVX") || is(8, "16SV")))
    return walk_chunks(stream, file_size, iff);
  if (is(0, "caff"))
    return walk_chunks(stream, file_size, caf);
  if (is(0, ".snd"))
    return read_au(stream, file_size);
  return std::nullopt;
}

bool is_cut_off(const SoundHeader& header)
{
  return header.has_data && !header.unknown_length && header.declared_data_bytes > header.present_data_bytes;
}

} // namespace hollowgrit::tools
