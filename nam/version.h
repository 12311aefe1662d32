#pragma once

#include <memory>
#include <string>

namespace nam
{

inline constexpr const char* EARLIEST_SUPPORTED_NAM_FILE_VERSION = "0.5.0";
inline constexpr const char* LATEST_FULLY_SUPPORTED_NAM_FILE_VERSION = "0.7.0";

struct Version
{
  int major = 0;
  int minor = 0;
  int patch = 0;
};

enum class VersionSupport
{
  Unsupported = 0,
  PartiallySupported = 1,
  FullySupported = 2,
};

class IVersionSupportChecker
{
public:
  virtual ~IVersionSupportChecker() = default;
  virtual VersionSupport support(const std::string& version) const = 0;
};

// Full support from EARLIEST up to the latest minor; later patches of that minor are partial.
class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
  VersionSupport support(const std::string& version) const override;
};

// "major.minor.patch"; each part converts like std::stoi (trailing characters ignored).
Version ParseVersion(const std::string& text);
void register_version_support_checker(std::shared_ptr<const IVersionSupportChecker> checker);
// The highest level any registered checker gives.
VersionSupport is_version_supported(const std::string& version);
// Throws for unsupported versions; warns once on standard error for partially supported ones.
void verify_config_version(const std::string& version);

} // namespace nam
