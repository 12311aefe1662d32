/*
 * Exercises the version helpers. It covers ParseVersion's reading of three numeric components and
 * its three kinds of error, and CoreVersionSupportChecker's stricter classification of exact
 * version strings. It also covers the registry that combines registered checkers with the core
 * one, and verify_config_version, which stays silent, warns on standard error or throws according
 * to that classification.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nam/version.h"

namespace
{
using nam::VersionSupport;

TEST(ParseVersion, ReadsThreeComponents)
{
  struct Case
  {
    const char* text;
    int major, minor, patch;
  };
  // Leading spaces, a plus sign, a fourth component and text after the third number are all
  // accepted; only the first three numbers count.
  for (const Case& c : {Case{"0.5.0", 0, 5, 0}, Case{"1.2.3.4", 1, 2, 3}, Case{"10.20.30", 10, 20, 30},
                        Case{" 1.+2.3rc1", 1, 2, 3}, Case{"0.7.1\nignored", 0, 7, 1}})
  {
    SCOPED_TRACE(c.text);
    const nam::Version v = nam::ParseVersion(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
  }
}

TEST(ParseVersion, RejectsMalformedText)
{
  // Fewer than three numbers, non-digits, an empty component and a leading letter are each
  // rejected, with the original text in the message.
  for (const std::string text : {"1.2", "", "a.b.c", "1..3", "v1.2.3"})
  {
    try
    {
      nam::ParseVersion(text);
      ADD_FAILURE() << "'" << text << "' accepted";
    }
    catch (const std::invalid_argument& e)
    {
      EXPECT_EQ(std::string(e.what()), "Invalid version string: " + text);
    }
  }
}

TEST(ParseVersion, RejectsOutOfRangeAndNegativeComponents)
{
  try
  {
    // One past the int maximum fails with out_of_range, while the maximum itself parses.
    nam::ParseVersion("0.2147483648.0");
    ADD_FAILURE() << "accepted";
  }
  catch (const std::out_of_range& e)
  {
    EXPECT_STREQ(e.what(), "Version string out of range: 0.2147483648.0");
  }
  EXPECT_EQ(nam::ParseVersion("0.2147483647.0").minor, 2147483647);
  // A minus sign is refused in any position, with a message of its own.
  for (const std::string text : {"-1.0.0", "0.-5.0", "0.5.-1"})
  {
    try
    {
      nam::ParseVersion(text);
      ADD_FAILURE() << text << " accepted";
    }
    catch (const std::invalid_argument& e)
    {
      EXPECT_EQ(std::string(e.what()), "Negative version component: " + text);
    }
  }
}

TEST(CoreVersionSupportChecker, ClassifiesVersions)
{
  struct Case
  {
    const char* version;
    VersionSupport expected;
  };
  // The table shows full support from 0.5.0 through 0.7.0, partial support for 0.7.x above 0, and
  // nothing else. Unlike ParseVersion, any padding, sign, fourth part or suffix makes a string
  // unsupported.
  const Case cases[] = {
    {"0.5.0", VersionSupport::FullySupported},      {"0.5.99", VersionSupport::FullySupported},
    {"0.6.3", VersionSupport::FullySupported},      {"0.7.0", VersionSupport::FullySupported},
    {"0.7.1", VersionSupport::PartiallySupported},  {"0.7.123", VersionSupport::PartiallySupported},
    {"0.4.9", VersionSupport::Unsupported},         {"0.0.0", VersionSupport::Unsupported},
    {"0.8.0", VersionSupport::Unsupported},         {"1.0.0", VersionSupport::Unsupported},
    {"1.5.0", VersionSupport::Unsupported},         {"0.7", VersionSupport::Unsupported},
    {"v0.7.0", VersionSupport::Unsupported},        {"0.7.0-rc1", VersionSupport::Unsupported},
    {" 0.7.0", VersionSupport::Unsupported},        {"0.7.0 ", VersionSupport::Unsupported},
    {"0.7.0.0", VersionSupport::Unsupported},       {"0..7", VersionSupport::Unsupported},
    {"", VersionSupport::Unsupported},              {"0.+7.0", VersionSupport::Unsupported},
    {"0.7.0\n", VersionSupport::Unsupported},
  };
  const nam::CoreVersionSupportChecker checker;
  for (const Case& c : cases)
    EXPECT_EQ(checker.support(c.version), c.expected) << "'" << c.version << "'";
}

TEST(VersionSupportRegistry, TakesTheBestAnswerOfAllCheckers)
{
  EXPECT_EQ(nam::is_version_supported("0.9.0"), VersionSupport::Unsupported);
  try
  {
    // Registering null throws.
    nam::register_version_support_checker(nullptr);
    ADD_FAILURE() << "null checker accepted";
  }
  catch (const std::invalid_argument& e)
  {
    EXPECT_STREQ(e.what(), "version support checker cannot be null");
  }

  struct Lenient : nam::IVersionSupportChecker
  {
    VersionSupport support(const std::string& version) const override
    {
      return version == "0.9.0" ? VersionSupport::PartiallySupported : VersionSupport::Unsupported;
    }
  };
  // Nothing here unregisters it, so the lenient checker stays in the registry after this test.
  nam::register_version_support_checker(std::make_shared<const Lenient>());
  EXPECT_EQ(nam::is_version_supported("0.9.0"), VersionSupport::PartiallySupported);
  // The core checker still answers for 0.6.0, and its better answer wins over the lenient
  // checker's Unsupported.
  EXPECT_EQ(nam::is_version_supported("0.6.0"), VersionSupport::FullySupported);
  EXPECT_EQ(nam::is_version_supported("0.9.1"), VersionSupport::Unsupported);
}

TEST(VerifyConfigVersion, WarnsOnceForPartialSupportAndThrowsForUnsupported)
{
  testing::internal::CaptureStderr();
  // A fully supported version writes nothing.
  nam::verify_config_version("0.6.0");
  nam::verify_config_version("0.7.4");
  // Only the partially supported version writes, and it writes one line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Model config is a partially-supported version 0.7.4. Continuing with partial support.\n");

  try
  {
    nam::verify_config_version("0.8.0");
    ADD_FAILURE() << "accepted";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Model config is an unsupported version 0.8.0.");
  }
  // Three digit runs that overflow an int are an error of their own, not "unsupported".
  EXPECT_THROW(nam::verify_config_version("0.5.99999999999"), std::out_of_range);
}

} // namespace
