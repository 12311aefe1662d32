// The pedals' model-file controls in the editor: the LOAD tab's menu, loading a file from
// it, the display and the error line, and the pop-up menus' colours.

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
