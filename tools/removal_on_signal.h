#pragma once

#include <filesystem>

// Temporary files that must not outlive a run stopped by Ctrl-C (SIGINT), SIGTERM or SIGHUP:
// the handler removes every file still registered, then lets the signal end the program as
// it would have. Signals the program was started with ignored (nohup) stay ignored.
namespace hollowgrit::tools
{

// Registers a file for removal; returns its slot. Throws std::runtime_error when the path is
// too long to keep or every slot is taken.
int remove_on_signal(const std::filesystem::path& path);

// Creates a new file from a mkostemp(3) template (ending in XXXXXX) and registers it for
// removal, with no moment between the two in which a signal could leave it behind: the name
// is made in the slot the handler reads. Returns the open descriptor (or -1 with errno set
// by mkostemp, nothing registered) and sets `path` and `slot`. Throws as remove_on_signal.
int create_removed_on_signal(const std::filesystem::path& pattern, int flags, std::string& path, int& slot);

// The file at `slot` is no longer this program's to remove (committed or already removed).
void forget_removal(int slot);

} // namespace hollowgrit::tools
