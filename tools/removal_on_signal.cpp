#include "removal_on_signal.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace hollowgrit::tools
{
namespace
{
// A run writes an audio file and perhaps a state file; a few slots to spare.
constexpr std::size_t slot_count = 8;
constexpr std::size_t max_path_bytes = 4096;
constexpr std::array<int, 3> stopping_signals{SIGINT, SIGTERM, SIGHUP};

// The handler may only read what needs no allocation or lock: fixed buffers, and flags
// set after the path beside them is complete.
char paths[slot_count][max_path_bytes];
volatile std::sig_atomic_t in_use[slot_count];

extern "C" void remove_and_stop(const int signal_number)
{
  for (std::size_t slot = 0; slot < slot_count; ++slot)
    if (in_use[slot] != 0)
      ::unlink(paths[slot]);
  // SA_RESETHAND has restored the default action: the signal ends the program once this returns.
  ::raise(signal_number);
}

void install_handlers()
{
  for (const int signal_number : stopping_signals)
  {
    struct sigaction current{};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
      continue;
    struct sigaction action{};
    action.sa_handler = remove_and_stop;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}
} // namespace

int remove_on_signal(const std::filesystem::path& path)
{
  static std::once_flag installed;
  std::call_once(installed, install_handlers);
  const std::string text = std::filesystem::absolute(path).string();
  if (text.size() >= max_path_bytes)
    throw std::runtime_error("the path '" + path.string() + "' is too long");
  for (std::size_t slot = 0; slot < slot_count; ++slot)
    if (in_use[slot] == 0)
    {
      std::memcpy(paths[slot], text.c_str(), text.size() + 1);
      in_use[slot] = 1;
      return static_cast<int>(slot);
    }
  throw std::runtime_error("too many output files at once");
}

int create_removed_on_signal(const std::filesystem::path& pattern, const int flags, std::string& path, int& slot)
{
  // Registered with the template itself: until mkostemp names the file, the handler's unlink
  // finds nothing; once it has, the slot holds the name.
  slot = remove_on_signal(pattern);
  const int descriptor = ::mkostemp(paths[slot], flags);
  if (descriptor < 0)
  {
    const int error = errno;
    forget_removal(slot);
    slot = -1;
    errno = error;
    return -1;
  }
  path = paths[slot];
  return descriptor;
}

void forget_removal(const int slot)
{
  if (slot >= 0 && static_cast<std::size_t>(slot) < slot_count)
    in_use[slot] = 0;
}

} // namespace hollowgrit::tools
