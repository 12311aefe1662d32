// The embedded resource table and its lookups: by resource name (hash only), by original
// file name (exact and case-sensitive), and the profile catalogue.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "BinaryData.h"
#include "EmbeddedResources.h"

namespace
{
// The lookup's own hash: 31 * h + b over signed bytes, wrapping in 32 bits.
int resourceHash(const char* name)
{
  unsigned int h = 0;
  for (; *name != 0; ++name)
    h = 31u * h + static_cast<unsigned int>(static_cast<signed char>(*name));
  return static_cast<int>(h);
}

bool isPng(const char* data, const int size)
{
  return size > 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
}

TEST(EmbeddedResources, TableListsEveryAssetInCatalogueOrderWithDistinctHashes)
{
  ASSERT_EQ(BinaryData::namedResourceListSize, 38);
  EXPECT_STREQ(BinaryData::namedResourceList[0], "about_png");
  EXPECT_STREQ(BinaryData::originalFilenames[9], "orangeknob101.png");
  EXPECT_STREQ(BinaryData::namedResourceList[14], "RobotoRegular_ttf");
  EXPECT_STREQ(BinaryData::originalFilenames[16], "TG-BloodHound.ttf");
  EXPECT_STREQ(BinaryData::namedResourceList[37], "VOID_nam");
  EXPECT_EQ(resourceHash("about_png"), -1339328905);
  EXPECT_EQ(resourceHash("background_png"), 1427828632);

  std::set<int> hashes;
  for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
  {
    const char* name = BinaryData::namedResourceList[i];
    hashes.insert(resourceHash(name));
    int size = -1;
    EXPECT_NE(BinaryData::getNamedResource(name, size), nullptr) << name;
    EXPECT_GT(size, 0) << name;
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(name), BinaryData::originalFilenames[i]);
  }
  EXPECT_EQ(hashes.size(), 38u);
}

TEST(EmbeddedResources, LookupByResourceName)
{
  int size = -1;
  const char* about = BinaryData::getNamedResource("about_png", size);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about, BinaryData::about_png);
  EXPECT_EQ(size, BinaryData::about_pngSize);
  EXPECT_TRUE(isPng(about, size));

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
  EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("TOAD.nam"), nullptr);
}

TEST(EmbeddedResources, LookupByOriginalFileNameIsExactAndCaseSensitive)
{
  int size = -1;
  const char* font = getNamedResourceByOriginalFilename("TG-BloodHound.ttf", size);
  EXPECT_EQ(font, BinaryData::TGBloodHound_ttf);
  EXPECT_EQ(size, BinaryData::TGBloodHound_ttfSize);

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
  for (std::size_t i = 0; i < profileResourceFiles.size(); ++i)
  {
    EXPECT_STREQ(profileResourceFiles[i], BinaryData::originalFilenames[18 + i]);
    int size = 0;
    const char* data = getNamedResourceByOriginalFilename(profileResourceFiles[i], size);
    ASSERT_NE(data, nullptr) << profileResourceFiles[i];
    const std::string head(data, static_cast<std::size_t>(std::min(size, 200)));
    EXPECT_NE(head.find('{'), std::string::npos) << profileResourceFiles[i];
  }
}
} // namespace
