#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// Audio files for the command-line tools: WAV (or anything libsndfile reads) and raw
// little-endian float32 (".f32", no header, so no sample rate).
namespace hollowgrit::tools
{

struct Audio
{
  // channels[c][t]
  std::vector<std::vector<double>> channels;
  // Empty for raw float files.
  std::optional<double> sample_rate;

  std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

bool is_raw_float_path(const std::filesystem::path& path);

// Throws std::runtime_error with a one-line message when the file can't be read as audio.
Audio read_audio(const std::filesystem::path& path);

// Writes 32-bit float WAV, or raw float32 for ".f32". The file appears only when complete:
// it is written beside the target under a temporary name and renamed at the end.
void write_audio(const std::filesystem::path& path, const Audio& audio);

} // namespace hollowgrit::tools
