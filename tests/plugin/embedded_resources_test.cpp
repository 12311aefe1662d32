// The embedded resource table and its lookups: by resource name (hash only), by original
// file name (exact and case-sensitive), and the profile catalogue.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BinaryData.h"
#include "EmbeddedResources.h"
#include "nam/get_dsp.h"
#include "nlohmann/json.hpp"

namespace
{
// The lookup's own hash: 31 * h + b over signed bytes, wrapping in 32 bits.
int resourceHash(const char* name)
{
  // The arithmetic runs in unsigned so that overflow wraps modulo 2^32 without undefined
  // behaviour. Each byte passes through signed char first, so bytes of 0x80 and above add negative
  // amounts, as the lookup's own hash does. The result is then reinterpreted as int.
  unsigned int h = 0;
  for (; *name != 0; ++name)
    h = 31u * h + static_cast<unsigned int>(static_cast<signed char>(*name));
  return static_cast<int>(h);
}

// Only checks the eight-byte PNG signature at the start. A buffer of exactly eight bytes is
// rejected because size must be greater than 8.
bool isPng(const char* data, const int size)
{
  return size > 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
}

// Profiles still being trained are absent from a build; the table keeps catalogue order
// without them, and the checks that need the whole set report them as skipped.
std::string missingProfiles()
{
  // Builds a comma-separated list of every catalogue profile the build lacks, so one skip message
  // can name them all. An empty result means every profile is embedded.
  std::string missing;
  for (const char* file : profileResourceFiles)
  {
    int size = 0;
    if (getNamedResourceByOriginalFilename(file, size) == nullptr)
      missing += std::string(missing.empty() ? "" : ", ") + file;
  }
  return missing;
}

TEST(EmbeddedResources, TableListsEveryAssetInCatalogueOrderWithDistinctHashes)
{
  const char* const assets[] = {"about.png", "background.png", "background_new.png", "info.png",
                                "info_clicked.png", "lefty.png", "lefty_clicked.png", "lefty_hover.png",
                                "light.png", "orangeknob101.png", "pedal_toggle.png", "righty.png",
                                "righty_clicked.png", "righty_hover.png", "Roboto-Regular.ttf",
                                "Michroma-Regular.ttf", "TG-BloodHound.ttf", "braindead.ttf"};
  // The first 18 entries are the fixed art and font assets. Everything after them is checked
  // against the catalogue.
  const int count = BinaryData::namedResourceListSize;
  ASSERT_GE(count, 18);
  for (int i = 0; i < 18; ++i)
    EXPECT_STREQ(BinaryData::originalFilenames[i], assets[i]);
  // Resource names drop the dot and hyphen of the original file name and join its extension with
  // an underscore, as these three spot checks show.
  EXPECT_STREQ(BinaryData::namedResourceList[0], "about_png");
  EXPECT_STREQ(BinaryData::namedResourceList[14], "RobotoRegular_ttf");
  EXPECT_STREQ(BinaryData::namedResourceList[16], "TGBloodHound_ttf");
  // The profiles in catalogue order (a profile not yet trained is missing), then the
  // cabinets, then the factory presets.
  std::vector<const char*> catalogue(profileResourceFiles.begin(), profileResourceFiles.end());
  catalogue.insert(catalogue.end(), cabinetResourceFiles.begin(), cabinetResourceFiles.end());
  catalogue.push_back(factoryPresetsResource);
  // next is never reset, so each embedded name after the assets must be found at or after the
  // previous match. A skipped catalogue entry (an untrained profile) is allowed, but an
  // out-of-order one runs next off the end and fails.
  std::size_t next = 0;
  for (int i = 18; i < count; ++i)
  {
    while (next < catalogue.size() && std::strcmp(catalogue[next], BinaryData::originalFilenames[i]) != 0)
      ++next;
    EXPECT_LT(next, catalogue.size()) << BinaryData::originalFilenames[i] << " out of catalogue order";
  }
  // Cabinets must sit just before the last entry. For example, with count 42 and 3 cabinets, they
  // occupy indices 38, 39 and 40, and the presets file is at 41.
  for (std::size_t c = 0; c < cabinetResourceFiles.size(); ++c)
    EXPECT_STREQ(BinaryData::originalFilenames[count - numCabinets - 1 + static_cast<int>(c)], cabinetResourceFiles[c]);
  EXPECT_STREQ(BinaryData::originalFilenames[count - 1], factoryPresetsResource);
  // Fixed values pin this helper to the lookup's hash. This keeps the distinctness check below
  // meaningful for the real lookup.
  EXPECT_EQ(resourceHash("about_png"), -1339328905);
  EXPECT_EQ(resourceHash("background_png"), 1427828632);

  std::set<int> hashes;
  for (int i = 0; i < count; ++i)
  {
    const char* name = BinaryData::namedResourceList[i];
    hashes.insert(resourceHash(name));
    int size = -1;
    EXPECT_NE(BinaryData::getNamedResource(name, size), nullptr) << name;
    EXPECT_GT(size, 0) << name;
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(name), BinaryData::originalFilenames[i]);
  }
  // A set as large as the table proves that no two resource names share a hash.
  EXPECT_EQ(hashes.size(), static_cast<std::size_t>(count));

  const std::string missing = missingProfiles();
  if (!missing.empty())
    GTEST_SKIP() << "not yet trained, so not embedded: " << missing;
  // The full count is 18 assets, plus every profile and every cabinet, plus the single presets
  // file. It is only asserted when no profile is missing.
  EXPECT_EQ(count, 18 + numProfiles + numCabinets + 1);
}

TEST(EmbeddedResources, LookupByResourceName)
{
  int size = -1;
  const char* about = BinaryData::getNamedResource("about_png", size);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about, BinaryData::about_png);
  EXPECT_EQ(size, BinaryData::about_pngSize);
  EXPECT_TRUE(isPng(about, size));

  // An original file name, a name that differs only in case, an empty string and an unknown name
  // must all miss. Each miss must also reset size from -1 to 0.
  for (const char* notAName : {"about.png", "ABOUT_PNG", "", "nothing_here"})
  {
    size = -1;
    EXPECT_EQ(BinaryData::getNamedResource(notAName, size), nullptr) << notAName;
    EXPECT_EQ(size, 0) << notAName;
  }
  size = -1;
  EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
  EXPECT_EQ(size, 0);

  EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("TOAD_nam"), "TOAD.nam");
  // This lookup takes the resource name, so passing the original file name returns null.
  EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("TOAD.nam"), nullptr);
}

TEST(EmbeddedResources, LookupByOriginalFileNameIsExactAndCaseSensitive)
{
  int size = -1;
  // Unlike getNamedResource, this lookup goes by the original file name. It must return the same
  // pointer and size as the generated symbols.
  const char* font = getNamedResourceByOriginalFilename("TG-BloodHound.ttf", size);
  EXPECT_EQ(font, BinaryData::TGBloodHound_ttf);
  EXPECT_EQ(size, BinaryData::TGBloodHound_ttfSize);

  // Each entry differs from a real file name only by case, by using the resource-name form, by a
  // trailing space, or by being empty.
  for (const char* wrong : {"tg-bloodhound.ttf", "TGBloodHound_ttf", "TG-BloodHound.ttf ", "", "toad.nam"})
  {
    size = -1;
    EXPECT_EQ(getNamedResourceByOriginalFilename(wrong, size), nullptr) << wrong;
    EXPECT_EQ(size, 0) << wrong;
  }
}

TEST(EmbeddedResources, ProfileCatalogueNamesEmbeddedDocuments)
{
  EXPECT_STREQ(profileResourceFiles[16], "TOAD.nam");
  EXPECT_STREQ(profileResourceFiles[3], "FANG.nam");
  for (const char* file : profileResourceFiles)
  {
    int size = 0;
    const char* data = getNamedResourceByOriginalFilename(file, size);
    if (data == nullptr)
      continue;
    const std::string text(data, static_cast<std::size_t>(size));
    // The first non-whitespace character must be the opening brace, so the text starts as a JSON
    // object.
    EXPECT_EQ(text.find_first_not_of(" \t\r\n"), text.find('{')) << file << " is not a JSON object";
    EXPECT_NE(text.find("\"WaveNet\""), std::string::npos) << file;
  }
  // The skip comes after the loop, so every profile that is present is still checked before the
  // missing ones are reported.
  const std::string missing = missingProfiles();
  if (!missing.empty())
    GTEST_SKIP() << "not yet trained, so not embedded: " << missing;
}

// Every shipped profile: the document's shape, and a model that stays finite and
// bounded from silence up to a full-scale input.
TEST(EmbeddedResources, EveryProfileLoadsAndStaysBoundedFromSilenceToFullScale)
{
  constexpr double kPi = 3.14159265358979323846;
  constexpr int kRate = 48000;
  constexpr int kBlock = 512;
  // 94 blocks of 512 give 48128 samples, about one second at 48 kHz. The first quarter (12032
  // samples) stays silent.
  constexpr int kLength = 94 * kBlock;
  std::vector<double> input(kLength, 0.0);
  for (int i = kLength / 4; i < kLength; ++i)
  {
    // The level rises by 2/kLength per sample from the quarter mark. It reaches 1 at three
    // quarters of the length, so the last quarter is a full-scale 110 Hz sine.
    const double level = std::min(1.0, 2.0 * (i - kLength / 4) / kLength); // ramps to 0 dBFS
    input[static_cast<std::size_t>(i)] = level * std::sin(2.0 * kPi * 110.0 * i / kRate);
  }
  for (const char* file : profileResourceFiles)
  {
    int size = 0;
    const char* data = getNamedResourceByOriginalFilename(file, size);
    if (data == nullptr)
      continue;
    SCOPED_TRACE(file);
    const auto doc = nlohmann::json::parse(data, data + size);
    EXPECT_EQ(doc["architecture"], "WaveNet");
    EXPECT_EQ(doc["version"], "0.7.0");
    EXPECT_EQ(doc["sample_rate"], 48000);
    EXPECT_EQ(doc["weights"].size(), 1871u);
    EXPECT_TRUE(doc["metadata"].contains("loudness") && doc["metadata"].contains("gain"));
    const auto model = nam::get_dsp(doc);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->HasLoudness());
    model->Reset(kRate, kBlock);
    std::vector<double> output(input.size());
    // The length is a whole number of blocks, so every call gets a full kBlock.
    for (std::size_t start = 0; start < input.size(); start += kBlock)
    {
      double* in = input.data() + start;
      double* out = output.data() + start;
      // process takes arrays of channel pointers; each one here points at the single channel.
      model->process(&in, &out, kBlock);
    }
    double silentPeak = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < output.size(); ++i)
    {
      ASSERT_TRUE(std::isfinite(output[i])) << "sample " << i;
      // The same quarter boundary as the input splits the silent region from the driven one.
      double& region = i < input.size() / 4 ? silentPeak : peak;
      region = std::max(region, std::abs(output[i]));
    }
    EXPECT_LT(silentPeak, 0.01) << "silence in, noise out";
    EXPECT_GT(peak, 0.01) << "a full-scale input gives nothing";
    EXPECT_LT(peak, 2.0) << "a pedal model far beyond full scale";
  }
}
} // namespace
