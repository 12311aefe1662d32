#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "output_file.h"

// Audio files for the command-line tools: sound files libsndfile reads and raw little-endian
// float32 (".f32", no header, so no sample rate).
namespace hollowgrit::tools
{

// The sample rates the tools take, from files and from --rate alike.
constexpr int min_sample_rate = 8000;
constexpr int max_sample_rate = 384000;

struct Audio
{
  // channels[c][t]
  std::vector<std::vector<double>> channels;
  // Empty for raw float files.
  std::optional<double> sample_rate;

  std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

bool is_raw_float_path(const std::filesystem::path& path);

// Throws std::runtime_error with a one-line message when the file can't be read as audio,
// holds no frames, is cut off before the end its header announces, or is at a sample rate
// outside min_sample_rate ... max_sample_rate.
//
// A cut-off file is told by what its header states: the length of the audio data in WAV,
// RF64, Wave64, AIFF/AIFC, IFF, AU and CAF files, the frame count in FLAC and MP3 files
// (compared with the frames decoded). Ogg (Vorbis, Opus) states no length, but libsndfile
// reads no Ogg stream that lacks its last page, so a cut-off one is refused too. Formats whose header cannot tell a cut-off file from a
// shorter one (PAF, PVF, IRCAM, NIST, VOC, MAT, ...) are refused.
Audio read_audio(const std::filesystem::path& path);

// True when the file is one the tools would read as audio (it may still be refused for its
// content): something libsndfile recognises, a WAV-family header, or a non-empty .f32 file.
bool holds_audio(const std::filesystem::path& path);

// Refuses, before any work, audio that the output's format cannot hold: raw float32 holds
// one channel.
void check_output_format(const std::filesystem::path& target, std::size_t channels);

// Writes 32-bit float WAV, or raw float32 when the target ends in ".f32", into the pending
// file; the caller commits it.
void write_audio(PendingFile& file, const Audio& audio);

} // namespace hollowgrit::tools
