#pragma once

#include <filesystem>
#include <vector>

namespace hollowgrit::tools
{

// True when two paths name the same file: existing files by identity (links included),
// others by their resolved paths.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses an output path before any work is done: a folder, a file in a folder that does
// not exist, or the same file as one the command reads (`inputs`). Throws
// std::runtime_error with a one-line message naming the path.
void check_output_path(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// An output file that appears only when it is complete. Construction creates an empty
// temporary file beside the target, so a place that cannot be written is reported before
// any work; commit() renames it over the target; without a commit the temporary is removed.
// Error messages name the target, never the temporary.
class PendingFile
{
public:
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  void commit();

private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  bool committed_ = false;
};

} // namespace hollowgrit::tools
