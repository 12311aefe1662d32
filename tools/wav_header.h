#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace hollowgrit::tools
{

// What a RIFF/WAVE file's own header says, read before handing the file to libsndfile:
// libsndfile refuses some broken headers with messages a user cannot act on, and accepts
// a file cut off in its data without a word.
struct WavHeader
{
  std::uint32_t sample_rate = 0;
  std::uint16_t block_align = 0;           // bytes per frame
  std::uint64_t declared_data_bytes = 0;   // the data chunk's size field
  std::uint64_t present_data_bytes = 0;    // the bytes that follow it in the file
  bool has_format = false;
  bool has_data = false;
};

// The header of a RIFF/WAVE file up to its data chunk; nullopt for anything else (other
// formats, RF64, a file too short to hold a WAVE header).
std::optional<WavHeader> read_wav_header(const std::filesystem::path& path);

// True when the data chunk promises more bytes than the file holds. A size field of
// 0xFFFFFFFF, which streaming writers leave when they cannot seek back, promises nothing.
bool is_cut_off(const WavHeader& header);

} // namespace hollowgrit::tools
