#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace hollowgrit::fuzz
{

// A file in memory with a path, for readers that take only a path: each input replaces its
// contents, and no input touches the disk.
class MemoryFile
{
public:
  MemoryFile() : _fd(memfd_create("fuzz_input", 0))
  {
    if (_fd < 0)
      throw std::runtime_error("memfd_create failed");
  }
  ~MemoryFile() { close(_fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // The path of a file holding exactly these bytes; every open of it starts at the beginning.
  std::filesystem::path holding(const std::uint8_t* data, const std::size_t size) const
  {
    if (ftruncate(_fd, 0) != 0 || pwrite(_fd, data, size, 0) != static_cast<ssize_t>(size))
      throw std::runtime_error("cannot write the in-memory file");
    return "/proc/self/fd/" + std::to_string(_fd);
  }

private:
  const int _fd;
};

} // namespace hollowgrit::fuzz
