// The preset control between the pedals: where it sits, what it shows as the board changes,
// the arrows, the menu, and its actions on the user's preset folder (play, save, replace,
// rename, delete, import, export), each of which changes nothing when it fails and says why.

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "PresetFile.h"
#include "PresetLibrary.h"
#include "editor/PresetControl.h"
#include "plugin/editor/editor_test_fixture.h"

namespace hollowgrit::test
{
namespace
{
// Answers the control's questions from a script (no answer left: Cancel) and keeps what it
// was asked and told.
class ScriptedDialogs : public PresetDialogs
{
public:
  std::deque<juce::String> names;
  std::deque<bool> confirmations;
  std::optional<juce::File> importChoice;
  std::optional<juce::File> exportChoice;
  std::vector<juce::String> asked;
  std::vector<juce::String> told;

  void askName(const juce::String&, const juce::String& initial, std::function<void(const juce::String&)> then) override
  {
    asked.push_back("name [" + initial + "]");
    if (names.empty())
      return;
    const auto name = names.front();
    names.pop_front();
    then(name);
  }

  void confirm(const juce::String&, const juce::String& message, const juce::String& okText,
               std::function<void()> then) override
  {
    asked.push_back(okText + ": " + message);
    if (confirmations.empty())
      return;
    const bool yes = confirmations.front();
    confirmations.pop_front();
    if (yes)
      then();
  }

  void chooseImport(const juce::File&, std::function<void(const juce::File&)> then) override
  {
    asked.push_back("import");
    if (importChoice)
      then(*std::exchange(importChoice, std::nullopt));
  }

  void chooseExport(const juce::File& suggested, std::function<void(const juce::File&)> then) override
  {
    asked.push_back("export [" + suggested.getFileName() + "]");
    if (exportChoice)
      then(*std::exchange(exportChoice, std::nullopt));
  }

  void tell(const juce::String& problem) override { told.push_back(problem); }
};

struct MenuItem
{
  int id;
  juce::String text;
  bool enabled;
  bool ticked;
};

// Items with their flags; section headers as "[text]", separators as "-".
std::vector<MenuItem> itemsOf(const juce::PopupMenu& menu)
{
  std::vector<MenuItem> result;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
  {
    const auto& item = it.getItem();
    if (item.isSeparator)
      result.push_back({0, "-", false, false});
    else if (item.isSectionHeader)
      result.push_back({0, "[" + item.text + "]", false, false});
    else
      result.push_back({item.itemID, item.text, item.isEnabled, item.isTicked});
  }
  return result;
}

std::vector<juce::String> textsOf(const std::vector<MenuItem>& items)
{
  std::vector<juce::String> texts;
  for (const auto& item : items)
    texts.push_back(item.text);
  return texts;
}

const MenuItem& itemNamed(const std::vector<MenuItem>& items, const juce::String& text)
{
  for (const auto& item : items)
    if (item.text == text)
      return item;
  throw std::logic_error(("no menu item " + text).toStdString());
}

class EditorPreset : public EditorTest
{
protected:
  // A board that sets one parameter (the preset gives every other its default).
  static juce::XmlElement boardSetting(const char* id, const juce::String& value)
  {
    juce::XmlElement board("PARAMS");
    auto* parameter = board.createNewChildElement("PARAM");
    parameter->setAttribute("id", id);
    parameter->setAttribute("value", value);
    return board;
  }

  // A user preset in the folder that sets the output to `outputDb`.
  juce::File writePreset(const juce::String& name, const float outputDb) const
  {
    folder.createDirectory();
    const auto file = folder.getChildFile(name + preset_file::extension);
    preset_file::write(boardSetting("output", juce::String(outputDb)), file);
    return file;
  }

  float plain(const char* id) const { return processor.parameters.getRawParameterValue(id)->load(); }

  // A parameter's plain value as a preset file holds it.
  static double valueIn(const juce::File& file, const char* id)
  {
    const auto preset = preset_file::read(file);
    for (const auto* parameter : preset.board->getChildWithTagNameIterator("PARAM"))
      if (parameter->getStringAttribute("id") == id)
        return parameter->getDoubleAttribute("value");
    throw std::logic_error("no such parameter in the file");
  }

  std::vector<float> board() const
  {
    std::vector<float> values;
    for (const auto* parameter : processor.getParameters())
      values.push_back(parameter->getValue());
    return values;
  }

  juce::StringArray filesIn(const juce::File& dir) const
  {
    juce::StringArray names;
    for (const auto& file : dir.findChildFiles(juce::File::findFiles, false))
      names.add(file.getFileName());
    names.sort(true);
    return names;
  }

  void play(const juce::String& name)
  {
    const auto entry = library.find(name);
    ASSERT_TRUE(entry.has_value()) << name;
    processor.applyPreset(library.load(*entry), entry->factory);
  }

  // Opens the menu as the plate does and picks an item.
  void choose(const int item)
  {
    control.buildMenu();
    control.handleMenuResult(item);
  }

  int itemOfPreset(const juce::String& name)
  {
    return itemNamed(itemsOf(control.buildMenu()), name).id;
  }

  const juce::File folder = sandbox.presetFolder();
  const PresetLibrary library{folder};
  ScriptedDialogs* const dialogs = new ScriptedDialogs;
  // A control of the test's own, with the editor's processor and folder and scripted dialogs.
  PresetControl control{processor, folder, std::unique_ptr<PresetDialogs>(dialogs)};
  const juce::TemporaryFile temporary;
  // A folder outside the preset folder, for imports and exports.
  const juce::File outside = [this] {
    const auto dir = temporary.getFile();
    dir.createDirectory();
    return dir;
  }();
};

TEST_F(EditorPreset, SitsOnTheBareGroundAboveTheJacksAndCoversNoOtherControlAtAnySize)
{
  // Its place in base units, between the pedals (x 428 to 572) and below the top panel
  // (y 356), above the patch cable's jacks (from y 455).
  constexpr float left = 434, top = 378, right = 566, bottom = 444;
  for (const auto& [width, height] : {std::pair{1000, 800}, std::pair{1500, 1200}, std::pair{2000, 1600},
                                      std::pair{1250, 800}, std::pair{750, 700}})
  {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    editor->setSize(width, height);
    const auto children = controls();
    const auto bounds = children[presetControl]->getBounds();
    EXPECT_EQ(bounds, editor->scaledRect(left, top, right, bottom));
    for (int i = 0; i < cabinetPanel; ++i)
    {
      if (i == presetControl)
        continue;
      EXPECT_FALSE(bounds.intersects(children[static_cast<std::size_t>(i)]->getBounds())) << "child " << i;
    }
  }

  // The artwork beneath is the plain dark ground: no pedal, jack or cable shows there.
  const auto background = editor->loadImageAsset("background_new.png");
  ASSERT_TRUE(background.isValid());
  const float scale = static_cast<float>(background.getWidth()) / 1000.0f;
  int lit = 0;
  for (int y = static_cast<int>(top * scale); y < static_cast<int>(bottom * scale); ++y)
    for (int x = static_cast<int>(left * scale); x < static_cast<int>(right * scale); ++x)
      if (background.getPixelAt(x, y).getPerceivedBrightness() > 0.1f)
        ++lit;
  EXPECT_LT(lit, 20) << "pixels brighter than the ground (a few specks of dust) under the control";
}

TEST_F(EditorPreset, NameAndMarkFollowTheProcessorOnTheEditorsTimer)
{
  const auto& shown = editor->getPresetControl();
  const auto tick = [this] { editor->followProcessor(); };
  const auto expectShown = [&shown](const juce::String& name, const bool modified) {
    EXPECT_EQ(shown.getShownName(), name);
    EXPECT_EQ(shown.isModifiedShown(), modified) << name;
  };
  expectShown("Default", false);

  set(processor, "tone", 40.0f);
  tick();
  expectShown("Default", true);
  set(processor, "tone", 0.0f);
  tick();
  expectShown("Default", false);

  const auto& factory = PresetLibrary::factory();
  ASSERT_FALSE(factory.empty());
  processor.applyPreset(factory.back(), true);
  tick();
  expectShown(factory.back().name, false);
  set(processor, "mid", 3.0f);
  tick();
  expectShown(factory.back().name, true);

  // A host restoring sessions: one saved as the preset left the board, one saved after a
  // change, and one from before any preset.
  const auto stateOf = [](DuskrowAudioProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
  };
  DuskrowAudioProcessor other;
  other.applyPreset({"Sunday", std::make_shared<const juce::XmlElement>(boardSetting("input", "4.5"))}, false);
  const auto asLeft = stateOf(other);
  set(other, "output", -2.0f);
  const auto changed = stateOf(other);
  const auto fresh = stateOf(*std::make_unique<DuskrowAudioProcessor>());
  for (const auto& [state, name, modified] : {std::tuple{&asLeft, "Sunday", false},
                                              std::tuple{&changed, "Sunday", true},
                                              std::tuple{&fresh, "Default", false}})
  {
    processor.setStateInformation(state->getData(), static_cast<int>(state->getSize()));
    tick();
    expectShown(name, modified);
  }
}

TEST_F(EditorPreset, TheArrowsPlayEveryPresetInTurnAndWrapAround)
{
  writePreset("Beta", -4.0f);
  writePreset("alpha", -2.0f);
  // The factory presets in their order, then the user's by name.
  std::vector<juce::String> expected;
  for (const auto& preset : PresetLibrary::factory())
    expected.push_back(preset.name);
  const auto factoryCount = expected.size();
  expected.push_back("alpha");
  expected.push_back("Beta");

  auto& arrows = editor->getPresetControl();
  const auto expectPlaying = [&](const std::size_t index) {
    SCOPED_TRACE(expected[index]);
    EXPECT_EQ(processor.getPresetName(), expected[index]);
    EXPECT_EQ(processor.isPresetFactory(), index < factoryCount);
    EXPECT_EQ(arrows.getShownName(), expected[index]);
    if (index >= factoryCount)
    {
      EXPECT_EQ(plain("output"), index == factoryCount ? -2.0f : -4.0f);
    }
  };

  // From the default board, back is the last preset; forward then wraps to the first.
  click(arrows.getPreviousButton());
  expectPlaying(expected.size() - 1);
  for (std::size_t i = 0; i < expected.size(); ++i)
  {
    click(arrows.getNextButton());
    expectPlaying(i);
  }
  click(arrows.getNextButton());
  expectPlaying(0);
  click(arrows.getPreviousButton());
  expectPlaying(expected.size() - 1);
  click(arrows.getPreviousButton());
  expectPlaying(expected.size() - 2);

  // From the default board, forward is the first preset.
  const auto fresh = [] {
    juce::MemoryBlock block;
    DuskrowAudioProcessor().getStateInformation(block);
    return block;
  }();
  processor.setStateInformation(fresh.getData(), static_cast<int>(fresh.getSize()));
  click(arrows.getNextButton());
  expectPlaying(0);
}

TEST_F(EditorPreset, ARefusedPresetLeavesTheBoardAndTheDisplayAsTheyWereAndSaysWhy)
{
  writePreset("Alpha", -2.0f);
  folder.getChildFile("Broken.hgpreset").replaceWithText("not a preset");
  preset_file::write(boardSetting("output", "nan"), folder.getChildFile("Damaged.hgpreset"));
  play("Alpha");
  set(processor, "tone", 25.0f);
  control.refresh();
  const auto before = board();

  struct Attempt
  {
    const char* how;
    std::function<void()> run;
    const char* told;
  };
  const Attempt attempts[] = {
    {"next arrow", [this] { control.step(1); }, "Not played: Broken.hgpreset is not a HOLLOWGRIT preset"},
    // The arrows move past a refused preset rather than refusing it again.
    {"next arrow again", [this] { control.step(1); }, "Not played: \"Damaged\" is damaged: "},
    {"menu", [this] { choose(itemOfPreset("Broken")); }, "Not played: Broken.hgpreset is not a HOLLOWGRIT preset"},
    {"menu", [this] { choose(itemOfPreset("Damaged")); }, "Not played: \"Damaged\" is damaged: "},
  };
  for (const auto& attempt : attempts)
  {
    SCOPED_TRACE(attempt.how);
    dialogs->told.clear();
    attempt.run();
    ASSERT_EQ(dialogs->told.size(), 1u);
    EXPECT_TRUE(dialogs->told[0].startsWith(attempt.told)) << dialogs->told[0];
    EXPECT_EQ(board(), before);
    EXPECT_EQ(processor.getPresetName(), "Alpha");
    EXPECT_EQ(control.getShownName(), "Alpha");
    EXPECT_TRUE(control.isModifiedShown());
  }

  // Past the refused ones the arrows wrap to the first preset.
  control.step(1);
  EXPECT_EQ(processor.getPresetName(), PresetLibrary::factory().front().name);
}

TEST_F(EditorPreset, TheMenuGroupsThePresetsTicksTheCurrentOneAndOffersWhatApplies)
{
  const auto& factory = PresetLibrary::factory();
  ASSERT_GE(factory.size(), 2u);

  // The default board with no presets of the user's: no User section, nothing ticked.
  {
    const auto items = itemsOf(control.buildMenu());
    std::vector<juce::String> expected{"[Factory]"};
    for (const auto& preset : factory)
      expected.push_back(preset.name);
    for (const char* text : {"-", "Save", "Save As...", "Rename...", "Delete...", "-", "Import...", "Export..."})
      expected.push_back(text);
    EXPECT_EQ(textsOf(items), expected);
    for (const auto& item : items)
      EXPECT_FALSE(item.ticked) << item.text;
  }

  writePreset("Rhythm", -1.0f);
  writePreset("Lead", -3.0f);
  struct Case
  {
    juce::String playing; // empty: the default board
    bool removedSince;
    juce::String ticked; // empty: none
    bool userActions;    // Rename and Delete
  };
  const Case cases[] = {
    {"", false, "", false},
    {factory[1].name, false, factory[1].name, false},
    {"Rhythm", false, "Rhythm", true},
    // Its file gone behind the board's back: nothing to rename or delete.
    {"Lead", true, "", false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.playing);
    if (c.playing.isNotEmpty())
      play(c.playing);
    if (c.removedSince)
    {
      ASSERT_TRUE(folder.getChildFile(c.playing + preset_file::extension).deleteFile());
    }

    const auto items = itemsOf(control.buildMenu());
    const auto texts = textsOf(items);
    const auto user = std::find(texts.begin(), texts.end(), "[User]");
    ASSERT_NE(user, texts.end());
    EXPECT_EQ(user[-1], "-");
    EXPECT_EQ(user[1], c.removedSince ? "Rhythm" : "Lead");
    for (const auto& item : items)
      EXPECT_EQ(item.ticked, c.ticked.isNotEmpty() && item.text == c.ticked) << item.text;
    EXPECT_TRUE(itemNamed(items, "Save").enabled);
    EXPECT_TRUE(itemNamed(items, "Save As...").enabled);
    EXPECT_EQ(itemNamed(items, "Rename...").enabled, c.userActions);
    EXPECT_EQ(itemNamed(items, "Delete...").enabled, c.userActions);
    EXPECT_TRUE(itemNamed(items, "Import...").enabled);
    EXPECT_TRUE(itemNamed(items, "Export...").enabled);
  }
}

TEST_F(EditorPreset, SaveAsksANameUnlessTheBoardIsTheUsersPresetAndReplacesOnlyWhenTheUserSaysSo)
{
  const auto lead = folder.getChildFile("Lead.hgpreset");

  // The default board has no preset to save over: Save asks for a name.
  set(processor, "tone", 30.0f);
  dialogs->names = {"Lead"};
  choose(PresetControl::saveItem);
  EXPECT_EQ(dialogs->asked, std::vector<juce::String>{"name []"});
  ASSERT_TRUE(lead.existsAsFile());
  EXPECT_DOUBLE_EQ(valueIn(lead, "tone"), 30.0);
  EXPECT_EQ(processor.getPresetName(), "Lead");
  EXPECT_FALSE(processor.isPresetFactory());
  EXPECT_FALSE(processor.isPresetModified());
  EXPECT_EQ(control.getShownName(), "Lead");

  // Save As onto an existing name, in any letter case, asks first; Cancel keeps the file.
  set(processor, "tone", -50.0f);
  const auto saved = lead.loadFileAsString();
  dialogs->asked.clear();
  dialogs->names = {"lead"};
  choose(PresetControl::saveAsItem);
  ASSERT_EQ(dialogs->asked.size(), 2u);
  EXPECT_EQ(dialogs->asked[0], "name [Lead]");
  EXPECT_TRUE(dialogs->asked[1].startsWith("Replace: ")) << dialogs->asked[1];
  EXPECT_EQ(lead.loadFileAsString(), saved);
  EXPECT_TRUE(processor.isPresetModified());

  dialogs->names = {"lead"};
  dialogs->confirmations = {true};
  choose(PresetControl::saveAsItem);
  EXPECT_DOUBLE_EQ(valueIn(lead, "tone"), -50.0);
  EXPECT_EQ(filesIn(folder), juce::StringArray("Lead.hgpreset"));
  EXPECT_EQ(processor.getPresetName(), "Lead");
  EXPECT_FALSE(processor.isPresetModified());

  // The board is the user's preset: Save writes it without a question.
  set(processor, "tone", 10.0f);
  dialogs->asked.clear();
  choose(PresetControl::saveItem);
  EXPECT_TRUE(dialogs->asked.empty());
  EXPECT_DOUBLE_EQ(valueIn(lead, "tone"), 10.0);
  EXPECT_FALSE(control.isModifiedShown());

  // From a factory preset Save asks for a name as well.
  play(PresetLibrary::factory().front().name);
  dialogs->asked.clear();
  choose(PresetControl::saveItem);
  EXPECT_EQ(dialogs->asked, std::vector<juce::String>{"name []"});

  // Names the folder cannot take are refused with the reason, and no file appears.
  for (const auto& name : std::vector<juce::String>{"", "a/b", ".hidden", PresetLibrary::factory().front().name})
  {
    SCOPED_TRACE(name);
    dialogs->told.clear();
    dialogs->names = {name};
    choose(PresetControl::saveAsItem);
    ASSERT_EQ(dialogs->told.size(), 1u);
    EXPECT_TRUE(dialogs->told[0].startsWith("Not saved: ")) << dialogs->told[0];
    EXPECT_EQ(filesIn(folder), juce::StringArray("Lead.hgpreset"));
    EXPECT_EQ(processor.getPresetName(), PresetLibrary::factory().front().name);
  }
}

TEST_F(EditorPreset, RenameAndDeleteActOnTheUsersPresetAndDeleteOnlyAfterAYes)
{
  writePreset("Rhythm", -1.0f);
  control.saveAs("Lead", false);
  ASSERT_EQ(filesIn(folder), juce::StringArray("Lead.hgpreset", "Rhythm.hgpreset"));

  dialogs->names = {"Solo"};
  choose(PresetControl::renameItem);
  EXPECT_EQ(dialogs->asked, std::vector<juce::String>{"name [Lead]"});
  EXPECT_EQ(filesIn(folder), juce::StringArray("Rhythm.hgpreset", "Solo.hgpreset"));
  EXPECT_EQ(processor.getPresetName(), "Solo");
  EXPECT_EQ(control.getShownName(), "Solo");
  EXPECT_FALSE(processor.isPresetModified());

  // Another preset's name is refused; both files stay.
  control.rename("rhythm");
  ASSERT_EQ(dialogs->told.size(), 1u);
  EXPECT_EQ(dialogs->told[0], "Not renamed: a preset named \"Rhythm\" exists already");
  EXPECT_EQ(filesIn(folder), juce::StringArray("Rhythm.hgpreset", "Solo.hgpreset"));
  EXPECT_EQ(processor.getPresetName(), "Solo");

  dialogs->asked.clear();
  dialogs->confirmations = {false};
  choose(PresetControl::deleteItem);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_TRUE(dialogs->asked[0].startsWith("Delete: ")) << dialogs->asked[0];
  EXPECT_TRUE(dialogs->asked[0].contains("\"Solo\""));
  EXPECT_EQ(filesIn(folder), juce::StringArray("Rhythm.hgpreset", "Solo.hgpreset"));

  dialogs->confirmations = {true};
  choose(PresetControl::deleteItem);
  EXPECT_EQ(filesIn(folder), juce::StringArray("Rhythm.hgpreset"));
  // The board plays on, no longer from a preset.
  EXPECT_EQ(processor.getPresetName(), juce::String());
  EXPECT_EQ(control.getShownName(), "Default");

  // A factory preset is neither renamed nor deleted.
  play(PresetLibrary::factory().front().name);
  dialogs->told.clear();
  control.rename("Mine");
  control.remove();
  ASSERT_EQ(dialogs->told.size(), 2u);
  EXPECT_TRUE(dialogs->told[0].startsWith("Not renamed: "));
  EXPECT_TRUE(dialogs->told[1].startsWith("Not deleted: "));
  EXPECT_EQ(filesIn(folder), juce::StringArray("Rhythm.hgpreset"));
}

TEST_F(EditorPreset, ExportWritesTheBoardAndImportCopiesAPresetInAndPlaysIt)
{
  const auto& first = PresetLibrary::factory().front();
  play(first.name);
  set(processor, "mid", 4.0f);

  // The chooser suggests the preset's name; a name without the extension gets it.
  dialogs->exportChoice = outside.getChildFile("mine");
  choose(PresetControl::exportItem);
  EXPECT_EQ(dialogs->asked, std::vector<juce::String>{"export [" + first.name + ".hgpreset]"});
  const auto mine = outside.getChildFile("mine.hgpreset");
  EXPECT_EQ(filesIn(outside), juce::StringArray("mine.hgpreset"));
  EXPECT_DOUBLE_EQ(valueIn(mine, "mid"), 4.0);

  // That name is now taken: the chooser never saw it, so the control asks itself.
  set(processor, "mid", -4.0f);
  dialogs->asked.clear();
  dialogs->exportChoice = outside.getChildFile("mine");
  choose(PresetControl::exportItem);
  ASSERT_EQ(dialogs->asked.size(), 2u);
  EXPECT_TRUE(dialogs->asked[1].startsWith("Replace: mine.hgpreset")) << dialogs->asked[1];
  EXPECT_DOUBLE_EQ(valueIn(mine, "mid"), 4.0);

  // A file that cannot be written is said so, and nothing appears.
  control.exportTo(outside.getChildFile("missing").getChildFile("x.hgpreset"));
  ASSERT_EQ(dialogs->told.size(), 1u);
  EXPECT_TRUE(dialogs->told[0].startsWith("Not exported: the preset cannot be written")) << dialogs->told[0];
  EXPECT_EQ(filesIn(outside), juce::StringArray("mine.hgpreset"));

  // Importing copies the file into the folder and plays it.
  dialogs->importChoice = mine;
  choose(PresetControl::importItem);
  EXPECT_EQ(filesIn(folder), juce::StringArray("mine.hgpreset"));
  EXPECT_EQ(processor.getPresetName(), "mine");
  EXPECT_FALSE(processor.isPresetFactory());
  EXPECT_FALSE(processor.isPresetModified());
  EXPECT_EQ(plain("mid"), 4.0f);
  EXPECT_EQ(control.getShownName(), "mine");

  // A file that is no preset is refused: nothing copied, the board as it was.
  set(processor, "mid", 2.0f);
  const auto before = board();
  const auto notPreset = outside.getChildFile("notes.hgpreset");
  notPreset.replaceWithText("<NOTES/>");
  dialogs->told.clear();
  control.importFile(notPreset);
  ASSERT_EQ(dialogs->told.size(), 1u);
  EXPECT_TRUE(dialogs->told[0].startsWith("Not imported: notes.hgpreset ")) << dialogs->told[0];
  EXPECT_EQ(filesIn(folder), juce::StringArray("mine.hgpreset"));
  EXPECT_EQ(board(), before);
  EXPECT_EQ(processor.getPresetName(), "mine");
}

} // namespace
} // namespace hollowgrit::test
