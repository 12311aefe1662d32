/*
 * Checks an output path before work starts and writes the output through PendingFile.
 * check_output_path refuses unusable targets and, by same_file, any input. PendingFile opens a
 * device or FIFO directly, or creates a temporary beside the target, registered for removal on a
 * signal. write appends, commit flushes, closes and renames it over the target, and the destructor
 * deletes an uncommitted temporary.
 */
#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "removal_on_signal.h"

namespace hollowgrit::tools
{
namespace
{
namespace fs = std::filesystem;

// Room for the temporary's suffix within a file name's 255 bytes.
constexpr std::size_t max_kept_name_bytes = 200;
constexpr const char* temporary_suffix = ".partial-XXXXXX";

std::string quoted(const fs::path& path)
{
  return "'" + path.string() + "'";
}

// The permissions a newly created file gets, as if it had been created under its own name.
mode_t new_file_mode()
{
  // The mask can only be read by setting it, so it is set to 0 and restored at once; with a mask
  // of 022 the mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666) & ~mask;
}

bool streams_into(const fs::file_status status)
{
  return fs::is_character_file(status) || fs::is_fifo(status);
}
} // namespace

bool same_file(const fs::path& a, const fs::path& b)
{
  std::error_code error;
  // When both exist, identity decides, so hard links and symbolic links to the same file compare
  // equal.
  if (fs::exists(a, error) && fs::exists(b, error))
    return fs::equivalent(a, b, error);
  std::error_code errorA;
  std::error_code errorB;
  const fs::path resolvedA = fs::weakly_canonical(a, errorA);
  const fs::path resolvedB = fs::weakly_canonical(b, errorB);
  // If either path cannot be resolved, absolute lexically normalised forms are compared instead.
  if (errorA || errorB)
    return fs::absolute(a, errorA).lexically_normal() == fs::absolute(b, errorB).lexically_normal();
  return resolvedA == resolvedB;
}

void check_output_path(const fs::path& output, const std::vector<fs::path>& inputs)
{
  std::error_code error;
  if (output.empty())
    throw std::runtime_error("an output file name is empty");
  const auto status = fs::status(output, error);
  if (fs::is_directory(status))
    throw std::runtime_error(quoted(output) + " is a folder; name a file to write");
  if (fs::is_block_file(status))
    throw std::runtime_error("cannot write " + quoted(output) + ": it is a block device (a disk); name a file");
  if (fs::is_socket(status))
    throw std::runtime_error("cannot write " + quoted(output) + ": it is a socket; name a file");
  // A bare name such as "out.wav" is checked against the current folder.
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  if (!fs::exists(folder, error))
    throw std::runtime_error("cannot write " + quoted(output) + ": folder " + quoted(folder) + " does not exist");
  if (!fs::is_directory(folder, error))
    throw std::runtime_error("cannot write " + quoted(output) + ": " + quoted(folder) + " is not a folder");
  for (const auto& input : inputs)
    if (same_file(output, input))
      throw std::runtime_error("cannot write " + quoted(output) + ": it would replace " + quoted(input)
                               + ", which this command reads; choose another output file");
}

PendingFile::PendingFile(fs::path target) : target_(std::move(target))
{
  std::error_code error;
  if (streams_into(fs::status(target_, error)))
  {
    // A reader that goes away must end the write with an error, not the program silently.
    std::signal(SIGPIPE, SIG_IGN);
    descriptor_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor_ < 0)
      fail(errno);
    return;
  }
  // For a symbolic link the file it names is replaced, so the link stays; if resolving fails, the
  // link's own path is used.
  replaced_ = fs::is_symlink(fs::symlink_status(target_, error)) ? fs::weakly_canonical(target_, error) : target_;
  if (error)
    replaced_ = target_;
  const fs::path folder = replaced_.has_parent_path() ? replaced_.parent_path() : fs::path(".");
  std::string pattern =
    (folder / (replaced_.filename().string().substr(0, max_kept_name_bytes) + temporary_suffix)).string();
  std::string created;
  descriptor_ = create_removed_on_signal(pattern, O_CLOEXEC, created, removal_slot_);
  if (descriptor_ < 0)
    fail(errno);
  temporary_ = created;
  // A constructor that throws gets no destructor: what it made so far goes here.
  try
  {
    // The temporary gets the permissions a new file of that name would have.
    if (::fchmod(descriptor_, new_file_mode()) != 0)
      fail(errno);
  }
  catch (...)
  {
    close_descriptor();
    ::unlink(temporary_.c_str());
    forget_removal(removal_slot_);
    throw;
  }
}

PendingFile::~PendingFile()
{
  close_descriptor();
  // A device or FIFO has an empty temporary_, so nothing is removed for it.
  if (!committed_ && !temporary_.empty())
    ::unlink(temporary_.c_str());
  forget_removal(removal_slot_);
}

void PendingFile::write(const void* data, const std::size_t size)
{
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size)
  {
    const ssize_t written = ::write(descriptor_, bytes + done, size - done);
    // An interrupted write is retried; a write of zero bytes counts as EIO so the loop cannot
    // spin.
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      fail(written < 0 ? errno : EIO);
    done += static_cast<std::size_t>(written);
  }
}

void PendingFile::commit()
{
  // Errors that surface only when the data reaches the disk are still this run's to report.
  if (!temporary_.empty() && ::fsync(descriptor_) != 0)
    fail(errno);
  // descriptor_ is cleared first, so the destructor never closes it again even when close fails
  // and fail throws.
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (::close(descriptor) != 0 && errno != EINTR)
    fail(errno);
  // The temporary sits in the same folder as replaced_, so the rename swaps the complete file in
  // at once.
  if (!temporary_.empty() && std::rename(temporary_.c_str(), replaced_.c_str()) != 0)
    fail(errno);
  committed_ = true;
  forget_removal(removal_slot_);
  // With -1, the destructor's forget_removal is not given the slot just released.
  removal_slot_ = -1;
}

void PendingFile::fail(const int error_number) const
{
  // Messages name target_, never the temporary's name.
  throw std::runtime_error("cannot write " + quoted(target_) + ": " + std::strerror(error_number));
}

void PendingFile::close_descriptor()
{
  if (descriptor_ >= 0)
    ::close(descriptor_);
  descriptor_ = -1;
}

} // namespace hollowgrit::tools
