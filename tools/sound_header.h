#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace hollowgrit::tools
{

// What a sound file's own header says about its audio data, read before handing the file to
// libsndfile: libsndfile refuses some broken headers with messages a user cannot act on, and
// reads a file cut off in its data as a shorter one, without a word.
//
// The containers whose header states the length of their data: WAV (RIFF and RIFX), RF64
// (and BW64), Sony Wave64, AIFF and AIFC, Amiga IFF (8SVX, 16SV), Sun/NeXT AU and Apple CAF.
struct SoundHeader
{
  // The rate a WAV-family format chunk states, when there is one.
  std::optional<std::uint32_t> sample_rate;
  std::uint64_t declared_data_bytes = 0; // what the header says the audio data takes
  std::uint64_t present_data_bytes = 0;  // what the file holds from the data's start on
  std::uint32_t frame_bytes = 0;         // bytes per frame; 0 when not fixed or not known
  bool has_data = false;
  // Streaming writers that cannot seek back leave a marker instead of the length.
  bool unknown_length = false;
};

// The header of one of the containers above up to the start of its audio data; nullopt for
// anything else (other formats, a file too short to hold a header).
std::optional<SoundHeader> read_sound_header(const std::filesystem::path& path);

// True when the header promises more audio data than the file holds.
bool is_cut_off(const SoundHeader& header);

} // namespace hollowgrit::tools
