// The cabinet's controls in the editor: the CAB control between the pedals and the panel it
// opens (the stage's switch, the built-in cabinet, the cuts, the IR files' LOAD menu, the
// recent IR files and the line that says why a file did not load).

#include <gtest/gtest.h>
#include <sndfile.h>

#include "plugin/editor/editor_test_fixture.h"

namespace
{
using hollowgrit::test::click;
using hollowgrit::test::EditorTest;
using hollowgrit::test::mouseEventAt;

// Adds IR file writing and menu flattening on top of the editor and processor that EditorTest
// provides.
class EditorCabinet : public EditorTest
{
protected:
  // A short decaying mono response at 48 kHz.
  juce::File writeIr(const juce::String& name, const int channels = 1)
  {
    // Writes into this fixture's own temporary folder.
    const auto file = folder.getChildFile(name);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    // Writes the response as 32-bit float WAV.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sound = sf_open(file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // The buffer is interleaved, holding 2000 frames × channels samples; sf_writef_float counts
    // frames, so it is passed 2000.
    std::vector<float> samples(static_cast<std::size_t>(2000 * channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(std::exp(-0.002 * static_cast<double>(i)) * std::sin(0.3 * static_cast<double>(i)));
    sf_writef_float(sound, samples.data(), 2000);
    sf_close(sound);
    return file;
  }

  // Flattens a menu into (id, text) pairs, skipping separators and section headers, so tests
  // compare only the items a user can pick.
  static std::vector<std::pair<int, juce::String>> items(const juce::PopupMenu& menu)
  {
    std::vector<std::pair<int, juce::String>> result;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
      if (!it.getItem().isSeparator && !it.getItem().isSectionHeader)
        result.emplace_back(it.getItem().itemID, it.getItem().text);
    return result;
  }

  CabinetPanel& panel() { return editor->getCabinetPanel(); }

  const juce::TemporaryFile temporary;
  // This relies on member order: temporary is declared first, so its path exists to be turned into
  // a directory.
  const juce::File folder = [this] {
    const auto dir = temporary.getFile();
    dir.createDirectory();
    return dir;
  }();
};

TEST_F(EditorCabinet, TheCabControlOpensThePanelAClickBesideItClosesItAndItShowsWhatPlays)
{
  auto& button = editor->getCabinetButton();
  EXPECT_FALSE(panel().isVisible());
  click(button);
  ASSERT_TRUE(panel().isVisible());
  // Hit-testing the editor's centre must find something other than the cab button, which shows the
  // panel covers it.
  EXPECT_EQ(editor->getComponentAt(editor->getLocalBounds().getCentre()) != &button, true) << "the panel is on top";

  // A click on the plate keeps it open; one beside it closes it.
  panel().mouseDown(mouseEventAt(panel(), panel().getPlateBounds().getCentre().toFloat()));
  EXPECT_TRUE(panel().isVisible());
  // A click at (10, 10), outside the plate, must close the panel.
  panel().mouseDown(mouseEventAt(panel(), {10.0f, 10.0f}));
  EXPECT_FALSE(panel().isVisible());

  set(processor, "cabActive", 1.0f);
  set(processor, "cabModel", 5.0f);
  // followCabinet copies the cabActive and cabModel parameters into the button's lit state and
  // shown name.
  editor->followCabinet();
  EXPECT_TRUE(button.isOnShown());
  EXPECT_EQ(button.getShownName(), "SLAB");
}

TEST_F(EditorCabinet, ThePanelsControlsMoveTheCabinetsParameters)
{
  click(editor->getCabinetButton());
  juce::ToggleButton* on = nullptr;
  juce::ComboBox* choice = nullptr;
  std::vector<juce::Slider*> knobs; // low cut, then high cut
  // Controls are found by type. Sliders are collected in child order, which the test takes to be
  // low cut, then high cut.
  for (auto* child : panel().getChildren())
  {
    if (auto* toggle = dynamic_cast<juce::ToggleButton*>(child))
      on = toggle;
    if (auto* box = dynamic_cast<juce::ComboBox*>(child))
      choice = box;
    if (auto* knob = dynamic_cast<juce::Slider*>(child))
      knobs.push_back(knob);
  }
  ASSERT_EQ(knobs.size(), 2u);
  auto* lowCut = knobs[0];
  auto* highCut = knobs[1];
  ASSERT_TRUE(on != nullptr && choice != nullptr && lowCut != nullptr && highCut != nullptr);
  // Eight cabinet choices are offered. Selecting index 6 must set cabModel to 6.0, so the
  // parameter stores the index.
  EXPECT_EQ(choice->getNumItems(), 8);
  // sendNotificationSync makes each change reach its parameter before the checks below.
  on->setToggleState(true, juce::sendNotificationSync);
  choice->setSelectedItemIndex(6, juce::sendNotificationSync);
  lowCut->setValue(120.0, juce::sendNotificationSync);
  highCut->setValue(5000.0, juce::sendNotificationSync);
  EXPECT_EQ(processor.parameters.getRawParameterValue("cabActive")->load(), 1.0f);
  EXPECT_EQ(processor.parameters.getRawParameterValue("cabModel")->load(), 6.0f);
  EXPECT_EQ(processor.parameters.getRawParameterValue("cabLowCut")->load(), 120.0f);
  EXPECT_EQ(processor.parameters.getRawParameterValue("cabHighCut")->load(), 5000.0f);
}

TEST_F(EditorCabinet, AnIrFromTheMenuPlaysJoinsItsRecentFilesAndTheMenuLeadsBack)
{
  // The processor is prepared at 48 kHz, the same rate the IR is written at.
  processor.prepareToPlay(48000.0, 256);
  const auto file = writeIr("room.wav");
  panel().loadFile(file);
  // Loading happens in the background, so the test waits for it and fails instead of hanging if it
  // never finishes.
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  // refresh brings the panel's lit state and recent list up to date after the load.
  panel().refresh();
  EXPECT_TRUE(processor.isUserCabinetActive());
  EXPECT_TRUE(panel().getLoadButton().isLit());
  ASSERT_EQ(panel().getRecentFiles().getNumFiles(), 1);
  EXPECT_EQ(panel().getRecentFiles().getFile(0), file);
  EXPECT_EQ(editor->getRecentModelFiles().getNumFiles(), 0) << "IRs and models keep separate lists";

  const auto menu = items(panel().buildMenu());
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0], std::make_pair(CabinetPanel::loadItem, juce::String("Load IR file...")));
  EXPECT_EQ(menu[1], std::make_pair(CabinetPanel::firstRecentItem, juce::String("room.wav")));
  EXPECT_EQ(menu[2], std::make_pair(CabinetPanel::builtInItem, juce::String("Built-in cabinet JUKE")));

  // Choosing the built-in item must switch off the user IR once its load completes.
  panel().handleMenuResult(CabinetPanel::builtInItem);
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  EXPECT_FALSE(processor.isUserCabinetActive());

  // The recent file brings it back.
  panel().handleMenuResult(CabinetPanel::firstRecentItem);
  ASSERT_TRUE(processor.waitForPendingModelLoads(20000));
  EXPECT_TRUE(processor.isUserCabinetActive());
  // The cabinet name is the file name without its extension.
  EXPECT_EQ(processor.getCabinetName(), "room");
}

TEST_F(EditorCabinet, ARefusedFileSaysWhyAndNeverJoinsTheRecentFiles)
{
  processor.prepareToPlay(48000.0, 256);
  // The 4-channel file must be refused; the status line is checked right after refresh, with no
  // wait for a background load.
  panel().loadFile(writeIr("quad.wav", 4));
  panel().refresh();
  EXPECT_TRUE(panel().getStatusLine().startsWith("quad.wav: has 4 channels"));
  // A refused file must not be added to the recent list.
  EXPECT_EQ(panel().getRecentFiles().getNumFiles(), 0);
  EXPECT_FALSE(processor.isUserCabinetActive());
}
} // namespace
