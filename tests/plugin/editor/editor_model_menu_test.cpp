// The pedals' model-file controls in the editor: the LOAD tab's menu, loading a file from
// it, the recent files and where they are kept, the display and the error line, and the
// pop-up menus' colours.

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/editor/editor_test_fixture.h"

namespace
{
using hollowgrit::test::EditorTest;

class EditorModelMenu : public EditorTest
{
protected:
  juce::File write(const std::string& name, const std::string& text)
  {
    const auto file = folder.getChildFile(name);
    file.replaceWithText(text);
    return file;
  }

  static std::string identity(const char* name)
  {
    return nlohmann::json{{"version", "0.5.4"},
                          {"architecture", "Linear"},
                          {"config", {{"receptive_field", 1}, {"bias", false}}},
                          {"weights", {1.0}},
                          {"sample_rate", 48000},
                          {"metadata", {{"name", name}}}}
      .dump();
  }

  static std::vector<std::pair<int, juce::String>> items(const juce::PopupMenu& menu)
  {
    std::vector<std::pair<int, juce::String>> result;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
      if (!it.getItem().isSeparator && !it.getItem().isSectionHeader)
        result.emplace_back(it.getItem().itemID, it.getItem().text);
    return result;
  }

  const juce::TemporaryFile temporary;
  const juce::File folder = [this] {
    const auto dir = temporary.getFile();
    dir.createDirectory();
    return dir;
  }();
};

TEST_F(EditorModelMenu, ALoadedFileNamesThePedalJoinsTheRecentFilesAndTheMenuLeadsBack)
{
  processor.prepareToPlay(48000.0, 256);
  const auto file = write("clean.nam", identity("Glass Clean"));
  EXPECT_EQ(editor->getPedalDisplayName(1), juce::String("FANG"));

  editor->loadModelFile(1, file);
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  editor->followPlayingModels();
  EXPECT_EQ(editor->getPedalDisplayName(1), juce::String("Glass Clean"));
  EXPECT_EQ(editor->getPedalDisplayName(0), juce::String("TOAD"));
  ASSERT_GE(editor->getRecentModelFiles().getNumFiles(), 1);
  EXPECT_EQ(editor->getRecentModelFiles().getFile(0), file);

  const auto menu = items(editor->buildModelMenu(1));
  ASSERT_GE(menu.size(), 3u);
  EXPECT_EQ(menu.front(), std::make_pair(DuskrowAudioProcessorEditor::loadModelItem, juce::String("Load model file...")));
  EXPECT_EQ(menu[1], std::make_pair(DuskrowAudioProcessorEditor::firstRecentItem, juce::String("clean.nam")));
  EXPECT_EQ(menu.back(), std::make_pair(DuskrowAudioProcessorEditor::builtInProfileItem,
                                        juce::String("Built-in profile FANG")));

  editor->handleModelMenuResult(1, DuskrowAudioProcessorEditor::builtInProfileItem);
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  EXPECT_EQ(editor->getPedalDisplayName(1), juce::String("FANG"));

  // A recent file from the menu loads again, into the other pedal as well.
  editor->handleModelMenuResult(0, DuskrowAudioProcessorEditor::firstRecentItem);
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  EXPECT_EQ(editor->getPedalDisplayName(0), juce::String("Glass Clean"));
}

TEST_F(EditorModelMenu, AFailedFileShowsOneLineUnderItsPedalUntilTheNextAction)
{
  processor.prepareToPlay(48000.0, 256);
  const auto before = snapshot();
  editor->loadModelFile(0, write("broken.nam", "{ not json"));
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  EXPECT_TRUE(processor.getLoadError(0).startsWith("broken.nam: "));
  EXPECT_EQ(editor->getPedalDisplayName(0), juce::String("TOAD"));

  // The reason is drawn under Pedal A's display and nowhere else.
  const auto after = snapshot();
  int changedInside = 0, changedElsewhere = 0;
  const auto errorArea = juce::Rectangle<int>(112, 606, 232, 18).expanded(4);
  for (int y = 0; y < after.getHeight(); ++y)
    for (int x = 0; x < after.getWidth(); ++x)
      if (after.getPixelAt(x, y) != before.getPixelAt(x, y))
        (errorArea.contains(x, y) ? changedInside : changedElsewhere)++;
  EXPECT_GT(changedInside, 20);
  EXPECT_EQ(changedElsewhere, 0);

  editor->loadModelFile(0, write("fine.nam", identity("Fine")));
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  EXPECT_TRUE(processor.getLoadError(0).isEmpty());
}

TEST_F(EditorModelMenu, OnlyFilesThatPlayJoinTheRecentFilesWhichEveryInstanceShares)
{
  processor.prepareToPlay(48000.0, 256);
  const auto settingsFile = sandbox.location().folder.getChildFile("HOLLOWGRIT.settings");
  const auto load = [](DuskrowAudioProcessorEditor& e, DuskrowAudioProcessor& p, const juce::File& file) {
    e.loadModelFile(0, file);
    ASSERT_TRUE(p.waitForPendingModelLoads(20000));
    e.followPlayingModels();
  };
  const auto paths = [](const DuskrowAudioProcessorEditor& e) {
    return e.getRecentModelFiles().toString();
  };

  // Refused on reading, refused by the loader: neither is listed, nothing is saved.
  const auto broken = write("broken.nam", "{ not json");
  for (const auto& file : {folder.getChildFile("missing.nam"), broken})
  {
    load(*editor, processor, file);
    EXPECT_TRUE(processor.getLoadError(0).startsWith(file.getFileName())) << processor.getLoadError(0);
  }
  EXPECT_EQ(paths(*editor), juce::String());
  EXPECT_FALSE(settingsFile.exists());

  const auto good = write("good.nam", identity("Good"));
  load(*editor, processor, good);
  ASSERT_TRUE(processor.isUserModelActive(0));
  EXPECT_EQ(paths(*editor), good.getFullPathName());
  // A failure while a file plays keeps the list as it was.
  load(*editor, processor, broken);
  EXPECT_EQ(paths(*editor), good.getFullPathName());

  // Another instance reads the list from the settings folder and adds to it; this one keeps
  // what the other added when it adds again.
  DuskrowAudioProcessor otherProcessor;
  otherProcessor.prepareToPlay(48000.0, 256);
  DuskrowAudioProcessorEditor other(otherProcessor, sandbox.location());
  EXPECT_EQ(paths(other), good.getFullPathName());
  const auto second = write("second.nam", identity("Second"));
  load(other, otherProcessor, second);
  const auto third = write("third.nam", identity("Third"));
  load(*editor, processor, third);
  EXPECT_EQ(paths(*editor),
            third.getFullPathName() + "\n" + second.getFullPathName() + "\n" + good.getFullPathName());

  // All of it in the settings folder given, none of the board's settings in the home folder
  // (system libraries may keep caches of their own there, such as dconf's).
  EXPECT_TRUE(settingsFile.loadFileAsString().contains(third.getFullPathName()));
  for (const auto& entry : juce::RangedDirectoryIterator(sandbox.home(), true, "*", juce::File::findFilesAndDirectories))
  {
    const auto name = entry.getFile().getFileName();
    EXPECT_FALSE(name.containsIgnoreCase("HOLLOWGRIT") || name.containsIgnoreCase("Tallowmere")
                 || name.endsWith(".settings"))
      << entry.getFile().getFullPathName();
  }
}

#if JUCE_LINUX
TEST_F(EditorModelMenu, TheUsersRecentFilesLiveInTheirConfigFolderAndCarryOverFromTheOldPlace)
{
  // The sandbox's HOME stands for the user's.
  const auto home = sandbox.home();
  EXPECT_EQ(RecentModelFiles::userLocation().folder, home.getChildFile(".config/HOLLOWGRIT"));
  ::setenv("XDG_CONFIG_HOME", home.getChildFile("xdg").getFullPathName().toRawUTF8(), 1);
  EXPECT_EQ(RecentModelFiles::userLocation().folder, home.getChildFile("xdg/HOLLOWGRIT"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1); // not a valid setting: ignored
  EXPECT_EQ(RecentModelFiles::userLocation().folder, home.getChildFile(".config/HOLLOWGRIT"));
  ::unsetenv("XDG_CONFIG_HOME");

  // The list as earlier versions saved it, in a folder straight under the home folder.
  const auto old = write("old.nam", identity("Old"));
  juce::PropertiesFile::Options before;
  before.applicationName = "HOLLOWGRIT";
  before.folderName = "Tallowmere Sound";
  before.filenameSuffix = ".settings";
  {
    juce::PropertiesFile earlier(before);
    earlier.setValue("recentModelFiles", old.getFullPathName());
    ASSERT_TRUE(earlier.save());
  }
  const auto formerFile = home.getChildFile("Tallowmere Sound/HOLLOWGRIT.settings");
  const auto formerText = formerFile.loadFileAsString();
  ASSERT_TRUE(formerText.contains(old.getFullPathName()));

  RecentModelFiles recent(RecentModelFiles::userLocation());
  EXPECT_EQ(recent.list().toString(), old.getFullPathName());
  const auto fresh = write("fresh.nam", identity("Fresh"));
  recent.add(fresh);
  EXPECT_EQ(recent.getSettingsFile(), home.getChildFile(".config/HOLLOWGRIT/HOLLOWGRIT.settings"));
  EXPECT_EQ(RecentModelFiles(RecentModelFiles::userLocation()).list().toString(),
            fresh.getFullPathName() + "\n" + old.getFullPathName());
  EXPECT_EQ(formerFile.loadFileAsString(), formerText) << "the old file is the user's: left as it was";
}
#endif

TEST_F(EditorModelMenu, PopUpMenusAreWhiteWithTheBlueHighlight)
{
  // JUCE 7 reads pop-up colours from the look-and-feel of the component that opens them.
  for (const auto which : {hollowgrit::test::pedalACombo, hollowgrit::test::pedalBCombo,
                           hollowgrit::test::pedalALoadButton, hollowgrit::test::pedalBLoadButton})
  {
    auto& laf = controls().at(static_cast<std::size_t>(which))->getLookAndFeel();
    EXPECT_EQ(laf.findColour(juce::PopupMenu::backgroundColourId), juce::Colour(0xFFFFFFFF));
    EXPECT_EQ(laf.findColour(juce::PopupMenu::textColourId), juce::Colour(0xFF000000));
    EXPECT_EQ(laf.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0xFF0078D7));
    EXPECT_EQ(laf.findColour(juce::PopupMenu::highlightedTextColourId), juce::Colour(0xFFFFFFFF));
  }
}

} // namespace
