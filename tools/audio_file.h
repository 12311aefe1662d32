#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "output_file.h"

// Audio files for the command-line tools: WAV (or anything libsndfile reads) and raw
// little-endian float32 (".f32", no header, so no sample rate).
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
// holds no frames, is cut off before the end its header announces, or is at a sample
// rate outside min_sample_rate ... max_sample_rate.
Audio read_audio(const std::filesystem::path& path);

// Writes 32-bit float WAV, or raw float32 when the target ends in ".f32", into the pending
// file's temporary; the caller commits it.
void write_audio(const PendingFile& file, const Audio& audio);

} // namespace hollowgrit::tools
