#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace hollowgrit::tools
{

// True when two paths name the same file: existing files by identity (links included),
// others by their resolved paths.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses an output path before any work is done: a folder, a block device or a socket, a file
// in a folder that does not exist, or the same file as one the command reads (`inputs`).
// Throws std::runtime_error with a one-line message naming the path.
void check_output_path(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

// An output that appears only when it is complete. A file (new, or one to replace) is written
// under a temporary name of its own beside it, made so that it cannot be any existing file;
// commit() renames it over the target, and without a commit, or when Ctrl-C or SIGTERM stops
// the program, it is removed. A link is followed: the file it names is replaced, the link stays.
// A character device or a FIFO is never replaced: the content streams into it. Construction
// creates or opens what will be written, so a place that cannot be written is reported before
// any work. Every write and the final flush are checked; errors name the target, never the
// temporary.
class PendingFile
{
public:
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::filesystem::path& target() const { return target_; }
  // Appends to the content.
  void write(const void* data, std::size_t size);
  void commit();

private:
  std::filesystem::path target_;
  // Where the content goes: the temporary beside the file it replaces (both empty when
  // streaming into a device or FIFO).
  std::filesystem::path temporary_;
  std::filesystem::path replaced_;
  int descriptor_ = -1;
  int removal_slot_ = -1;
  bool committed_ = false;

  [[noreturn]] void fail(int error_number) const;
  void close_descriptor();
};

} // namespace hollowgrit::tools
