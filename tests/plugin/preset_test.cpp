// Presets: the file format and its refusals, the user's preset folder, playing presets on
// the board (what they keep, what they change, the mark of a changed board) and sessions that
// remember the preset.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "PluginProcessor.h"
#include "PresetFile.h"
#include "PresetLibrary.h"
#include "UserCabinet.h"
#include "processor_test_fixture.h"

namespace
{
using json = nlohmann::json;

// A small Linear model file of the user's, as read from `path`.
UserModel linearModel(const float gain, const juce::String& path)
{
  // The three weights fit the receptive field of 3 and all scale with `gain`, so two models made
  // with different gains differ in every weight: gain 0.7 gives 0.7, 0.175 and -0.0875.
  const json doc{{"version", "0.5.4"},
                 {"architecture", "Linear"},
                 {"config", {{"receptive_field", 3}, {"bias", false}}},
                 {"weights", {gain, 0.25f * gain, -0.125f * gain}},
                 {"sample_rate", 48000.0}};
  // Only the document and the path are filled; the name is left empty.
  UserModel model;
  model.document = doc.dump();
  model.path = path;
  return model;
}

// A short decaying stereo response at 44.1 kHz: a cabinet IR as a file would give it.
UserCabinet cabinetIr()
{
  ImpulseResponseFile response;
  response.sampleRate = 44100.0;
  // Two channels of 900 samples, about 20 ms at 44.1 kHz.
  response.samples.setSize(2, 900);
  // Each sample is the decay exp(-0.01 i) times 0.8 where i mod 7 equals the channel index, else
  // times -0.1. The two channels therefore differ. For example, channel 1 at i = 8 gives
  // exp(-0.08) * 0.8 ≈ 0.738, while channel 0 there gives about -0.092.
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 900; ++i)
      response.samples.setSample(ch, i, std::exp(-0.01f * static_cast<float>(i)) * (i % 7 == ch ? 0.8f : -0.1f));
  response.name = "Closet";
  response.path = "/nowhere/Closet.wav";
  return userCabinetFromFile(std::move(response));
}

// Copies the session bytes into a vector so two processors' whole states compare with a single ==.
std::vector<char> stateOf(DuskrowAudioProcessor& p)
{
  juce::MemoryBlock block;
  p.getStateInformation(block);
  const auto* bytes = static_cast<const char*>(block.getData());
  return {bytes, bytes + block.getSize()};
}

// GoogleTest builds a new fixture for each test, and each gets its own temporary path, so each
// test starts with an empty folder.
class Presets : public hollowgrit::test::ProcessorTest
{
protected:
  // The temporary file's path is made a directory to hold both the library folder and the outside
  // files. A failed ASSERT here stops the test before its body runs.
  void SetUp() override { ASSERT_TRUE(temporary.getFile().createDirectory()); }

  // Only computes the path. Nothing in this fixture creates the folder.
  juce::File folder() const { return temporary.getFile().getChildFile("Presets"); }
  // Writes beside the library folder, not in it, replacing any file of that name. It is used for
  // files that are read or imported from outside the library.
  juce::File writeFile(const juce::String& name, const juce::String& text) const
  {
    const auto file = temporary.getFile().getChildFile(name);
    file.replaceWithText(text);
    return file;
  }

  // A board with a setting of every kind changed, a user model in Pedal A and an IR.
  static void buildBoard(DuskrowAudioProcessor& p)
  {
    set(p, "input", 3.37f);
    set(p, "pedalAProfile", 5.0f);
    set(p, "pedalBBypass", 0.0f);
    set(p, "tone", -23.4f);
    set(p, "shape", 2.345f);
    set(p, "cabActive", 1.0f);
    set(p, "cabLowCut", 97.0f);
    p.loadUserModel(0, linearModel(0.7f, "/nowhere/bench.nam"));
    p.loadUserCabinet(cabinetIr());
  }

  // Renders the tone burst in blocks, calling `between` before block `at`.
  template <typename Between>
  static std::vector<float> renderSwitching(DuskrowAudioProcessor& p, const int at, Between between)
  {
    // 40 blocks of 256 give 10240 samples per render.
    constexpr int block = 256;
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
      // The change runs before block `at` is processed. With `at` = 17 it lands at sample 17 * 256
      // = 4352 in both compared renders.
      if (b == at)
        between();
      for (int i = 0; i < block; ++i)
      {
        // A carrier at 0.031 rad per sample under a slow 0.0007 envelope, always within ±0.3. The
        // index runs on across blocks, so block edges add no jumps.
        const float x = 0.3f * static_cast<float>(std::sin(0.031 * (b * block + i)) * std::sin(0.0007 * (b * block + i)));
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
      }
      p.processBlock(buffer, midi);
      // Only the left channel is kept for the comparison.
      out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
    }
    return out;
  }

  // Constructed before SetUp runs, so its path is known when SetUp turns it into a directory.
  const juce::TemporaryFile temporary;
};

// ---------------------------------------------------------------------------------------------
// The file

TEST_F(Presets, ABoardSavedAsAPresetReloadsInAnotherProcessorExactly)
{
  DuskrowAudioProcessor source;
  buildBoard(source);
  // Waits for the user model and the IR to be built, so the asserts below see them active.
  prepareAndWait(source);
  ASSERT_TRUE(source.isUserModelActive(0));
  ASSERT_TRUE(source.isUserCabinetActive());
  // `false` refuses to replace an existing preset of that name, as the saving test below shows.
  PresetLibrary(folder()).save("My Lead", *source.boardForPreset(), false);
  // Records that the board now matches "My Lead", which clears the mark of a changed board.
  source.presetSaved("My Lead");
  EXPECT_FALSE(source.isPresetModified());

  // Each setting is one line a diff shows.
  const auto text = folder().getChildFile("My Lead.hgpreset").loadFileAsString();
  // Checks only "2.34" of the saved 2.345, so the test holds whatever digits the format writes
  // after that.
  EXPECT_TRUE(text.contains("\n    <PARAM id=\"shape\" value=\"2.34")) << text.substring(0, 400);

  // As another run of the plug-in finds it: a new library on the folder, a new processor.
  const PresetLibrary library(folder());
  // The lookup ignores letter case: "my lead" finds "My Lead".
  const auto entry = library.find("my lead");
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->factory);
  DuskrowAudioProcessor restored;
  // The second argument flags a factory preset; here it is a user's.
  restored.applyPreset(library.load(*entry), false);
  prepareAndWait(restored);
  EXPECT_EQ(restored.getPresetName(), juce::String("My Lead"));
  EXPECT_FALSE(restored.isPresetModified());
  EXPECT_TRUE(restored.isUserModelActive(0));
  EXPECT_TRUE(restored.isUserCabinetActive());
  EXPECT_EQ(restored.getUserModelName(0), source.getUserModelName(0));
  // The sessions hold every parameter's value, the model's and the IR's bytes and the mark.
  EXPECT_EQ(stateOf(restored), stateOf(source));
  for (const auto* parameter : source.getParameters())
    EXPECT_EQ(parameter->getValue(), restored.getParameters()[parameter->getParameterIndex()]->getValue());
}

TEST_F(Presets, DamagedNewerOrForeignPresetsAreRefusedWithAClearLineAndChangeNothing)
{
  DuskrowAudioProcessor donor;
  donor.loadUserModel(1, linearModel(0.5f, "/nowhere/x.nam"));
  donor.loadUserCabinet(cabinetIr());
  // The donor's user model sits in Pedal B (slot 1), which is why the damaged-model case names
  // Pedal B.
  const auto good = preset_file::toText(*donor.boardForPreset());
  ASSERT_TRUE(good.contains("<USERMODEL") && good.contains("<CABINETIR"));
  // The text between the USERMODEL tag's closing `>` and the next `<`, that is, the model's
  // encoded data. The IR's data is taken the same way below.
  const auto modelText = good.fromFirstOccurrenceOf("<USERMODEL", false, false)
                           .fromFirstOccurrenceOf(">", false, false)
                           .upToFirstOccurrenceOf("<", false, false);
  const auto irText = good.fromFirstOccurrenceOf("<CABINETIR", false, false)
                        .fromFirstOccurrenceOf(">", false, false)
                        .upToFirstOccurrenceOf("<", false, false);
  const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  struct Case
  {
    const char* what;
    std::string text;
    const char* reason;
  };
  // Each reason is checked as a prefix of the error message, so the messages may say more after
  // it.
  const std::vector<Case> cases = {
    {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "is not a HOLLOWGRIT preset (it is not readable XML)"},
    {"cut short", (good.substring(0, good.length() / 2)).toStdString(), "is not a HOLLOWGRIT preset (it is not readable XML)"},
    {"a session's XML", (header + "<PARAMS><PARAM id=\"tone\" value=\"3\"/></PARAMS>").toStdString(), "is not a HOLLOWGRIT preset"},
    {"no format", (header + "<HOLLOWGRITPRESET><PARAMS/></HOLLOWGRITPRESET>").toStdString(), "is not a HOLLOWGRIT preset (it has no format number)"},
    {"a newer format", good.replace("format=\"1\"", "format=\"2\"").toStdString(),
     "was saved by a newer HOLLOWGRIT (preset format 2; this one reads format 1)"},
    {"no board", (header + "<HOLLOWGRITPRESET format=\"1\"/>").toStdString(), "is damaged: it holds no board"},
    {"a value that is no number", good.replace("id=\"tone\" value=\"0.0\"", "id=\"tone\" value=\"loud\"").toStdString(),
     "is damaged: the value of 'tone' is not a number"},
    {"an infinite value", good.replace("id=\"tone\" value=\"0.0\"", "id=\"tone\" value=\"inf\"").toStdString(),
     "is damaged: the value of 'tone' is not a number"},
    {"no setting of this board", (header + "<HOLLOWGRITPRESET format=\"1\"><PARAMS><PARAM id=\"reverb\" value=\"1\"/></PARAMS></HOLLOWGRITPRESET>").toStdString(),
     "holds none of this board's settings"},
    {"a damaged model", good.replace(modelText, modelText.substring(0, modelText.length() / 2) + "AAAA").toStdString(),
     "is damaged: Pedal B's model cannot be read"},
    {"a damaged IR", good.replace(irText, "AAAA" + irText.substring(40)).toStdString(), "is damaged: the cabinet's IR cannot be read"},
  };

  // Tone is changed first and the factory preset then applied, so `before` is a board the preset
  // set. A refused file must leave it, and the name, untouched.
  DuskrowAudioProcessor p;
  set(p, "tone", 12.0f);
  p.applyPreset(PresetLibrary::factory().at(1), true);
  prepareAndWait(p);
  const auto before = stateOf(p);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    const auto file = temporary.getFile().getChildFile("case.hgpreset");
    // Writing with an explicit size keeps the zero bytes the ten-byte case holds, which a C string
    // would cut off.
    ASSERT_TRUE(file.replaceWithData(c.text.data(), c.text.size()));
    try
    {
      // Whichever of read or applyPreset throws, the processor must end as it was.
      p.applyPreset(preset_file::read(file), false);
      ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_TRUE(juce::String(e.what()).startsWith(c.reason)) << e.what();
      // The message must be a single line.
      EXPECT_EQ(juce::String(e.what()).indexOfChar('\n'), -1) << e.what();
    }
    EXPECT_EQ(stateOf(p), before);
    EXPECT_EQ(p.getPresetName(), PresetLibrary::factory().at(1).name);
  }
  // The good text is a preset.
  EXPECT_NO_THROW(p.applyPreset(preset_file::read(writeFile("good.hgpreset", good)), false));
}

TEST_F(Presets, APresetThatLeavesOutSettingsGivesThemTheirDefaultsAndOneGivenTwiceItsFirst)
{
  DuskrowAudioProcessor p;
  set(p, "tone", 40.0f);
  set(p, "cabActive", 1.0f);
  // "mid" is given twice, "reverb" is not a setting of this board, and "tone" and "cabActive" are
  // left out.
  const auto file = writeFile("Old.hgpreset", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HOLLOWGRITPRESET format=\"1\">"
                                              "<PARAMS><PARAM id=\"mid\" value=\"4.5\"/><PARAM id=\"reverb\" value=\"9\"/>"
                                              "<PARAM id=\"mid\" value=\"-2\"/>"
                                              "</PARAMS></HOLLOWGRITPRESET>");
  p.applyPreset(preset_file::read(file), false);
  // The name comes from the file name without its extension.
  EXPECT_EQ(p.getPresetName(), juce::String("Old"));
  EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("mid")->load(), 4.5f);
  // A setting the file leaves out takes its default, not the 40 set before, and likewise cabActive
  // goes back to 0.
  EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("tone")->load(), 0.0f);
  EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("cabActive")->load(), 0.0f);
  // An unknown id is dropped rather than stored in the state.
  EXPECT_EQ(p.parameters.state.getChildWithProperty("id", "reverb").isValid(), false);
  int mids = 0;
  // Counts the state's children with id "mid", which must be exactly one.
  for (const auto& child : p.parameters.state)
    mids += child.getProperty("id") == "mid" ? 1 : 0;
  EXPECT_EQ(mids, 1) << "a setting given twice keeps its first value, once";
  EXPECT_FALSE(p.isPresetModified());
}

// ---------------------------------------------------------------------------------------------
// Playing presets

TEST_F(Presets, TheMarkShowsWhenTheBoardDiffersFromItsPreset)
{
  DuskrowAudioProcessor p;
  EXPECT_EQ(p.getPresetName(), juce::String());
  EXPECT_FALSE(p.isPresetModified());
  set(p, "output", 1.5f);
  // With no preset, the mark compares the board with its defaults.
  EXPECT_TRUE(p.isPresetModified()) << "the default board, changed";

  const auto& preset = PresetLibrary::factory().at(1);
  p.applyPreset(preset, true);
  EXPECT_EQ(p.getPresetName(), preset.name);
  EXPECT_TRUE(p.isPresetFactory());
  EXPECT_FALSE(p.isPresetModified());
  const float tone = p.parameters.getRawParameterValue("tone")->load();
  set(p, "tone", tone + 10.0f);
  EXPECT_TRUE(p.isPresetModified());
  set(p, "tone", tone);
  // The mark compares values rather than recording that a change ever happened, so putting tone
  // back clears it.
  EXPECT_FALSE(p.isPresetModified()) << "back where the preset left it";

  // A user model in Pedal B counts as a change, and going back to the built-in profile clears it
  // again.
  p.loadUserModel(1, linearModel(0.3f, "/nowhere/m.nam"));
  EXPECT_TRUE(p.isPresetModified()) << "a model file chosen";
  p.useBuiltInProfile(1);
  EXPECT_FALSE(p.isPresetModified());
  p.loadUserCabinet(cabinetIr());
  EXPECT_TRUE(p.isPresetModified()) << "an IR chosen";
}

TEST_F(Presets, ASessionKeepsThePresetsNameAndWhetherTheBoardWasChanged)
{
  const auto& preset = PresetLibrary::factory().at(1);
  DuskrowAudioProcessor source;
  source.applyPreset(preset, true);
  // The same board saved twice: once as the preset left it and once with mid changed.
  const auto unchanged = stateOf(source);
  set(source, "mid", 7.5f);
  const auto changed = stateOf(source);

  // Opens a saved session in a new processor, as a host would on reloading a project.
  const auto reopen = [](const std::vector<char>& state) {
    auto p = std::make_unique<DuskrowAudioProcessor>();
    p->setStateInformation(state.data(), static_cast<int>(state.size()));
    return p;
  };
  const auto a = reopen(unchanged);
  EXPECT_EQ(a->getPresetName(), preset.name);
  EXPECT_TRUE(a->isPresetFactory());
  EXPECT_FALSE(a->isPresetModified());
  set(*a, "mid", 7.5f);
  EXPECT_TRUE(a->isPresetModified());

  const auto b = reopen(changed);
  EXPECT_EQ(b->getPresetName(), preset.name);
  EXPECT_TRUE(b->isPresetModified());
  // A reopened changed session saves back to the very same bytes.
  EXPECT_EQ(stateOf(*b), changed) << "saved again unchanged";

  // A session from before presets (no mark) is the default board, compared with its defaults.
  DuskrowAudioProcessor plain;
  set(plain, "gateThreshold", -50.0f);
  juce::MemoryBlock old;
  plain.getStateInformation(old);
  EXPECT_FALSE(old.toString().contains("PRESET"));
  const auto c = reopen({static_cast<const char*>(old.getData()), static_cast<const char*>(old.getData()) + old.getSize()});
  EXPECT_EQ(c->getPresetName(), juce::String());
  // Without a mark, the board is compared with the defaults and shows as changed.
  EXPECT_TRUE(c->isPresetModified());
}

TEST_F(Presets, SwitchingKeepsThePedalsModelsThatDoNotChange)
{
  // The profiles the loader builds, in order.
  std::mutex lock;
  std::vector<int> built;
  // Every profile the processor asks for passes through here before being built. The mutex guards
  // `built` because the call may come from a thread other than the test's.
  DuskrowAudioProcessor p([&](const int index, int& size) {
    const std::lock_guard<std::mutex> scoped(lock);
    built.push_back(index);
    return DuskrowAudioProcessor::embeddedProfile(index, size);
  });
  set(p, "pedalBBypass", 0.0f);
  prepareAndWait(p);
  // Waits after setting the controls so the board taken is the one that has finished loading.
  const auto boardWith = [&p](const int profileA, const float tone) {
    set(p, "pedalAProfile", static_cast<float>(profileA));
    set(p, "tone", tone);
    EXPECT_TRUE(p.waitForPendingModelLoads(20000));
    return Preset{"x", p.boardForPreset()};
  };
  // After this and the next call, the processor plays profile 2 in Pedal A.
  const auto sameProfiles = boardWith(16, 30.0f); // the defaults' profiles, another tone
  const auto otherA = boardWith(2, -30.0f);
  const auto buildsAfter = [&](const Preset& preset) {
    std::vector<int> since;
    {
      const std::lock_guard<std::mutex> scoped(lock);
      // Cleared before applying, so only the builds caused by this apply are counted.
      built.clear();
    }
    p.applyPreset(preset, false);
    EXPECT_TRUE(p.waitForPendingModelLoads(20000));
    const std::lock_guard<std::mutex> scoped(lock);
    return built;
  };
  const auto onlyProfile = [](const std::vector<int>& indices, const int index) {
    // Needs at least one build, and every build must be of `index`; a build of any other profile
    // fails.
    return !indices.empty() && std::all_of(indices.begin(), indices.end(), [index](const int i) { return i == index; });
  };
  // Going back from 2 to 16 rebuilds only Pedal A.
  EXPECT_TRUE(onlyProfile(buildsAfter(sameProfiles), 16)) << "Pedal A changes back; Pedal B is kept";
  EXPECT_TRUE(buildsAfter(sameProfiles).empty()) << "the same preset again";
  EXPECT_TRUE(onlyProfile(buildsAfter(otherA), 2));
  // Same board under another name: builds follow the board, not the preset's name.
  EXPECT_TRUE(buildsAfter(Preset{"y", otherA.board}).empty()) << "another preset with the same profiles";
  EXPECT_EQ(p.getLoadedProfile(0), 2);
  EXPECT_EQ(p.getLoadedProfile(1), 3);
}

TEST_F(Presets, SwitchingWhilePlayingIsTheSameHandOverAsTurningTheControls)
{
  // Two presets with the same user model in Pedal A, one profile apart in Pedal B and with
  // another tone: switching between them plays exactly what changing those two controls
  // does, so the model that stays is not rebuilt (a new one would start from silence) and
  // the profile changes by the same hand-over.
  DuskrowAudioProcessor maker;
  maker.loadUserModel(0, linearModel(0.9f, "/nowhere/keep.nam"));
  set(maker, "pedalBBypass", 0.0f);
  set(maker, "pedalAMix", 1.0f);
  prepareAndWait(maker);
  // The first preset: the user model in Pedal A at full mix, with Pedal B on.
  const Preset first{"First", maker.boardForPreset()};
  set(maker, "tone", 35.0f);
  set(maker, "pedalBProfile", 7.0f);
  // The second differs only by tone 35 and Pedal B's profile 7, the two controls the other run
  // turns.
  const Preset second{"Second", maker.boardForPreset()};

  const auto play = [&](const bool byPreset) {
    DuskrowAudioProcessor p;
    // Both runs take the same setting, so their outputs can be compared sample for sample.
    p.setNonRealtime(true);
    p.applyPreset(first, false);
    prepareAndWait(p);
    return renderSwitching(p, 17, [&] {
      if (byPreset)
        p.applyPreset(second, false);
      else
      {
        set(p, "tone", 35.0f);
        set(p, "pedalBProfile", 7.0f);
      }
    });
  };
  const auto byPreset = play(true);
  const auto byControls = play(false);
  ASSERT_EQ(byPreset.size(), byControls.size());
  // Exact equality, not a tolerance: the preset switch must produce the same samples as turning
  // the controls.
  EXPECT_TRUE(byPreset == byControls);
  EXPECT_TRUE(std::all_of(byPreset.begin(), byPreset.end(), [](const float x) { return std::isfinite(x); }));
}

TEST_F(Presets, EveryFactoryPresetPlaysAndTheirNamesAreDistinct)
{
  const auto& factory = PresetLibrary::factory();
  // The factory set must hold between 16 and 24 presets.
  EXPECT_GE(factory.size(), 16u);
  EXPECT_LE(factory.size(), 24u);
  for (std::size_t i = 0; i < factory.size(); ++i)
  {
    SCOPED_TRACE(factory[i].name);
    EXPECT_TRUE(factory[i].name.isNotEmpty());
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(factory[i].name.equalsIgnoreCase(factory[j].name));
    DuskrowAudioProcessor p;
    p.applyPreset(factory[i], true);
    EXPECT_FALSE(p.isPresetModified());
    // Factory presets use built-in profiles only.
    EXPECT_FALSE(p.isUserModelActive(0) || p.isUserModelActive(1));
    // Every setting is the preset's own, none left over from the board before.
    const auto* board = factory[i].board.get();
    for (const auto* element : board->getChildWithTagNameIterator("PARAM"))
    {
      const auto id = element->getStringAttribute("id");
      ASSERT_NE(p.parameters.getParameter(id), nullptr) << id;
      EXPECT_NEAR(p.parameters.getRawParameterValue(id)->load(), element->getDoubleAttribute("value"), 1e-4) << id;
    }
    // Besides every listed value applying, the count must equal the processor's parameters, so a
    // preset cannot rely on values left over from the previous board.
    EXPECT_EQ(board->getNumChildElements(), p.getParameters().size());
  }
}

// ---------------------------------------------------------------------------------------------
// The user's folder

TEST_F(Presets, SavingReplacesAUsersPresetOnlyWhenAskedAndWritesItWhole)
{
  DuskrowAudioProcessor p;
  PresetLibrary library(folder());
  library.save("Lead", *p.boardForPreset(), false);
  const auto file = folder().getChildFile("Lead.hgpreset");
  const auto first = file.loadFileAsString();
  set(p, "tone", 50.0f);
  // "lead" clashes with "Lead" regardless of case, and without leave to replace the save throws
  // and leaves the file alone.
  EXPECT_THROW(library.save("lead", *p.boardForPreset(), false), std::runtime_error);
  EXPECT_EQ(file.loadFileAsString(), first);
  const auto entry = library.save("lead", *p.boardForPreset(), true);
  EXPECT_EQ(entry.file, file) << "the existing file, whatever the letter case asked";
  EXPECT_NE(file.loadFileAsString(), first);
  // The first count skips hidden files and the second does not. One file in both means no leftover
  // temporary file, hidden or not.
  EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
  EXPECT_EQ(folder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << "no temporary file left";
}

TEST_F(Presets, TheLibraryListsFactoryPresetsThenTheUsersAndRenamesAndDeletesOnlyUserPresets)
{
  DuskrowAudioProcessor p;
  PresetLibrary library(folder());
  for (const char* name : {"Lead 10", "bass", "Lead 2"})
    library.save(name, *p.boardForPreset(), false);
  // A file that is not a preset must be neither listed nor touched.
  ASSERT_TRUE(folder().getChildFile("notes.txt").replaceWithText("not a preset"));
  const auto entries = library.entries();
  const auto& factory = PresetLibrary::factory();
  ASSERT_EQ(entries.size(), factory.size() + 3);
  for (std::size_t i = 0; i < factory.size(); ++i)
    EXPECT_TRUE(entries[i].factory && entries[i].name == factory[i].name);
  // User presets come after the factory ones, ordered regardless of case and by number value:
  // "Lead 2" before "Lead 10".
  EXPECT_EQ(entries[factory.size()].name, juce::String("bass"));
  EXPECT_EQ(entries[factory.size() + 1].name, juce::String("Lead 2"));
  EXPECT_EQ(entries[factory.size() + 2].name, juce::String("Lead 10"));

  const auto bass = *library.findUser("BASS");
  // The new name clashes with "Lead 2" regardless of case, so the rename throws and the file
  // stays.
  EXPECT_THROW(library.rename(bass, "lead 2"), std::runtime_error) << "another preset's name";
  EXPECT_TRUE(folder().getChildFile("bass.hgpreset").existsAsFile());
  // Changing only the letter case of a preset's own name is allowed.
  const auto renamed = library.rename(bass, "Bass");
  EXPECT_EQ(renamed.name, juce::String("Bass"));
  // A real rename moves the file, and the old name is no longer found.
  const auto moved = library.rename(renamed, "Low End");
  EXPECT_TRUE(moved.file.existsAsFile());
  EXPECT_FALSE(library.findUser("Bass").has_value());
  library.remove(moved);
  EXPECT_FALSE(moved.file.existsAsFile());
  EXPECT_FALSE(library.findUser("Low End").has_value());

  const auto factoryEntry = *library.find(factory.front().name);
  // Factory entries can be neither renamed nor removed.
  EXPECT_THROW(library.rename(factoryEntry, "Mine"), std::runtime_error);
  EXPECT_THROW(library.remove(factoryEntry), std::runtime_error);
  EXPECT_TRUE(folder().getChildFile("notes.txt").existsAsFile());
}

TEST_F(Presets, NamesAFolderCannotHoldOrThatAreTakenAreRefused)
{
  const struct
  {
    juce::String name;
    bool fine;
  } cases[] = {
    {"Crunch", true},
    {"  Crunch  ", true},
    {juce::String::fromUTF8("F\xc3\xbczz 2"), true},
    {"", false},
    {"   ", false},
    {".hidden", false},
    {"a/b", false},
    {"what?", false},
    {"tab\there", false},
    {juce::String::repeatedString("x", PresetLibrary::maxNameLength), true},
    {juce::String::repeatedString("x", PresetLibrary::maxNameLength + 1), false},
    {PresetLibrary::factory().front().name.toUpperCase(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PresetLibrary::nameProblem(c.name).isEmpty(), c.fine) << c.name;
}

TEST_F(Presets, ImportCopiesACheckedFileAsItIsUnderAFreeName)
{
  DuskrowAudioProcessor p;
  set(p, "mid", -3.0f);
  PresetLibrary library(folder());
  library.save("Lead", *p.boardForPreset(), false);
  // The outside file ends with an extra comment, so an identical copy proves the file was copied
  // as it is rather than rewritten.
  const auto outside = writeFile("Lead.hgpreset", preset_file::toText(*p.boardForPreset()) + "\n<!-- kept -->\n");
  const auto imported = library.import(outside, p.parameters);
  // "Lead" is taken in the library, so the import gets the next free name, "Lead (2)".
  EXPECT_EQ(imported.name, juce::String("Lead (2)"));
  EXPECT_TRUE(imported.file.hasIdenticalContentTo(outside));

  const auto factoryName = PresetLibrary::factory().front().name;
  const auto clash = writeFile(factoryName + ".hgpreset", preset_file::toText(*p.boardForPreset()));
  // A factory name is taken too, and gets the same " (2)" suffix.
  EXPECT_EQ(library.import(clash, p.parameters).name, factoryName + " (2)");

  const auto damaged = writeFile("Broken.hgpreset", "<HOLLOWGRITPRESET format=\"1\"><PARAMS><PARAM id=\"tone\" value=\"x\"/>"
                                                    "</PARAMS></HOLLOWGRITPRESET>");
  try
  {
    library.import(damaged, p.parameters);
    ADD_FAILURE() << "imported";
  }
  catch (const std::runtime_error& e)
  {
    // Here the message begins with the file's name.
    EXPECT_EQ(juce::String(e.what()), juce::String("Broken.hgpreset is damaged: the value of 'tone' is not a number"));
  }
  EXPECT_FALSE(library.findUser("Broken").has_value());
  // Only "Lead", "Lead (2)" and the factory-named copy were added; the damaged file left nothing
  // behind.
  EXPECT_EQ(library.entries().size(), PresetLibrary::factory().size() + 3);
}
} // namespace
