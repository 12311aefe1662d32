/*
 * Reads a RIFF/WAVE file's chunk headers in order until the data chunk. A "fmt " chunk sets the
 * rate and block alignment, other chunks are skipped by seeking past their even-padded bodies, and
 * the data chunk's size field is set against the bytes left in the file. Reading stops and returns
 * what it has at a short format chunk, at a chunk that runs past the end, or when a read fails. A
 * file that does not open with RIFF and WAVE gives nullopt.
 */
#include "wav_header.h"

#include <array>
#include <cstring>
#include <fstream>

namespace hollowgrit::tools
{
namespace
{
constexpr std::uint32_t unknown_size = 0xFFFFFFFFu;

std::uint32_t little_endian_32(const unsigned char* bytes)
{
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
         | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t little_endian_16(const unsigned char* bytes)
{
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

bool read_bytes(std::ifstream& stream, unsigned char* into, const std::size_t count)
{
  stream.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
  return static_cast<std::size_t>(stream.gcount()) == count;
}

// The fields of a "fmt " chunk body that matter here.
bool read_format(std::ifstream& stream, const std::uint32_t size, WavHeader& header)
{
  std::array<unsigned char, 16> body{};
  if (size < body.size() || !read_bytes(stream, body.data(), body.size()))
    return false;
  header.sample_rate = little_endian_32(&body[4]);
  header.block_align = little_endian_16(&body[12]);
  header.has_format = true;
  return true;
}
} // namespace

std::optional<WavHeader> read_wav_header(const std::filesystem::path& path)
{
  std::ifstream stream(path, std::ios::binary);
  std::array<unsigned char, 12> riff{};
  if (!read_bytes(stream, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0
      || std::memcmp(&riff[8], "WAVE", 4) != 0)
    return std::nullopt;

  std::error_code error;
  const auto file_size = std::filesystem::file_size(path, error);
  if (error)
    return std::nullopt;

  WavHeader header;
  std::array<unsigned char, 8> chunk{};
  while (read_bytes(stream, chunk.data(), chunk.size()))
  {
    const std::uint32_t size = little_endian_32(&chunk[4]);
    // This is taken right after the 8-byte chunk header, so it is where the body starts.
    const auto body_start = static_cast<std::uint64_t>(stream.tellg());
    if (std::memcmp(chunk.data(), "data", 4) == 0)
    {
      header.has_data = true;
      header.declared_data_bytes = size;
      // With a 1000-byte file and the body at 44, 956 bytes are present; a declared 2000 makes the
      // file cut off.
      header.present_data_bytes = file_size > body_start ? file_size - body_start : 0;
      return header;
    }
    // read_format moves the stream 16 bytes into the body, but the next seek is worked out from
    // body_start, so that does no harm.
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0 && !read_format(stream, size, header))
      return header;
    // Chunks are padded to an even length.
    const std::uint64_t next = body_start + size + (size & 1u);
    // A chunk whose size runs past the end, such as 0xFFFFFFFF on a non-data chunk, ends the walk
    // here instead of seeking beyond the file.
    if (next > file_size)
      return header;
    stream.seekg(static_cast<std::streamoff>(next));
  }
  return header;
}

bool is_cut_off(const WavHeader& header)
{
  // The 0xFFFFFFFF marker is left out because the real length is not known.
  return header.has_data && header.declared_data_bytes != unknown_size
         && header.declared_data_bytes > header.present_data_bytes;
}

} // namespace hollowgrit::tools
