/*
 * Decides whether a model file's version string is supported. A process-wide list of checkers,
 * started with the core checker and guarded by one mutex, is asked about each string, and the
 * highest answer wins. The core checker first requires three dot-separated digit runs, then parses
 * the string and compares it with the earliest and latest supported versions.
 * verify_config_version turns the answer into nothing, a warning on standard error, or a
 * std::runtime_error.
 */
#include "version.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace nam
{
namespace
{
// Rethrows std::stoi's failures with the whole version string in the message and keeps the
// exception type: an empty or non-numeric part gives std::invalid_argument, and a part too large
// for int gives std::out_of_range.
int parse_component(const std::string& part, const std::string& text)
{
  try
  {
    return std::stoi(part);
  }
  catch (const std::invalid_argument&)
  {
    throw std::invalid_argument("Invalid version string: " + text);
  }
  catch (const std::out_of_range&)
  {
    throw std::out_of_range("Version string out of range: " + text);
  }
}

// Matches ^\d+\.\d+\.\d+$ by hand: std::regex recurses per character and a long
// hostile version string could exhaust the stack.
bool is_three_digit_runs(const std::string& text)
{
  int runs = 0;
  std::size_t i = 0;
  while (true)
  {
    const std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
      ++i;
    if (i == start)
      return false;
    ++runs;
    if (i == text.size())
      return runs == 3;
    if (text[i] != '.' || runs == 3)
      return false;
    ++i;
  }
}

bool is_below(const Version& a, const Version& b)
{
  if (a.major != b.major)
    return a.major < b.major;
  if (a.minor != b.minor)
    return a.minor < b.minor;
  return a.patch < b.patch;
}

struct CheckerList
{
  std::mutex mutex;
  std::vector<std::shared_ptr<const IVersionSupportChecker>> checkers{
    std::make_shared<const CoreVersionSupportChecker>()};
};

CheckerList& checker_list()
{
  static CheckerList list;
  return list;
}
} // namespace

Version ParseVersion(const std::string& text)
{
  std::istringstream stream(text);
  std::string major, minor, patch;
  std::getline(stream, major, '.');
  std::getline(stream, minor, '.');
  std::getline(stream, patch);
  Version version;
  version.major = parse_component(major, text);
  version.minor = parse_component(minor, text);
  version.patch = parse_component(patch, text);
  if (version.major < 0 || version.minor < 0 || version.patch < 0)
    throw std::invalid_argument("Negative version component: " + text);
  return version;
}

VersionSupport CoreVersionSupportChecker::support(const std::string& version) const
{
  if (!is_three_digit_runs(version))
    return VersionSupport::Unsupported;
  const Version v = ParseVersion(version);
  const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION);
  const Version earliest = ParseVersion(EARLIEST_SUPPORTED_NAM_FILE_VERSION);
  // With earliest 0.5.0 and latest 0.7.0: "0.4.9" is below the earliest, "0.8.0" and "1.0.0" pass
  // the latest minor or major, "0.7.2" is partial, and "0.6.3" is full.
  if (is_below(v, earliest))
    return VersionSupport::Unsupported;
  if (v.major > latest.major || v.minor > latest.minor)
    return VersionSupport::Unsupported;
  if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
    return VersionSupport::PartiallySupported;
  return VersionSupport::FullySupported;
}

void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker)
{
  if (!checker)
    throw std::invalid_argument("version support checker cannot be null");
  CheckerList& list = checker_list();
  const std::lock_guard<std::mutex> lock(list.mutex);
  list.checkers.push_back(std::move(checker));
}

VersionSupport is_version_supported(const std::string& version)
{
  CheckerList& list = checker_list();
  const std::lock_guard<std::mutex> lock(list.mutex);
  // std::max picks the best answer because the enum's values rise with the level of support. The
  // lock is held while each checker runs, so a checker must not call back into this list.
  VersionSupport best = VersionSupport::Unsupported;
  for (const auto& checker : list.checkers)
    best = std::max(best, checker->support(version));
  return best;
}

void verify_config_version(const std::string& version)
{
  switch (is_version_supported(version))
  {
    case VersionSupport::FullySupported: return;
    case VersionSupport::PartiallySupported:
      std::cerr << "Model config is a partially-supported version " << version << ". Continuing with partial support."
                << std::endl;
      return;
    case VersionSupport::Unsupported: break;
  }
  throw std::runtime_error("Model config is an unsupported version " + version + ".");
}

} // namespace nam
