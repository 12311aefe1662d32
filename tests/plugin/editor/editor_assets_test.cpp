// Images and fonts: embedded first, files in the asset folders as a fallback, and drawn
// substitutes when neither exists.

#include "EmbeddedResources.h"
#include "plugin/editor/editor_test_fixture.h"

namespace hollowgrit::test
{
namespace
{
// Adds nothing to EditorTest; it exists so these tests group under their own name.
class EditorAssets : public EditorTest
{
};

TEST_F(EditorAssets, EmbeddedImagesAndFontsLoadByFileName)
{
  struct Case
  {
    const char* name;
    int width, height;
  };
  // Each embedded image must decode at exactly these pixel sizes. The knob is a vertical strip,
  // 12928 = 101 × 128.
  const Case images[] = {
    {"background_new.png", 1000, 800}, {"background.png", 800, 634},    {"orangeknob101.png", 128, 12928},
    {"pedal_toggle.png", 132, 71},     {"light.png", 114, 58},          {"lefty.png", 62, 36},
    {"lefty_hover.png", 62, 36},       {"lefty_clicked.png", 62, 36},   {"righty.png", 62, 36},
    {"righty_hover.png", 62, 36},      {"righty_clicked.png", 62, 36},  {"info.png", 23, 23},
    {"info_clicked.png", 23, 23},      {"about.png", 635, 358},
  };
  for (const auto& c : images)
  {
    const auto image = editor->loadImageAsset(c.name);
    EXPECT_EQ(image.getWidth(), c.width) << c.name;
    EXPECT_EQ(image.getHeight(), c.height) << c.name;
  }
  // Each embedded font must yield a non-null typeface.
  for (const char* font : {"Roboto-Regular.ttf", "braindead.ttf", "Michroma-Regular.ttf"})
    EXPECT_NE(editor->loadTypefaceAsset(font), nullptr) << font;

  // Names match exactly, and only images are decoded from the embedded table.
  for (const char* name : {"missing.png", "About.png", "about_png", "TOAD.nam", ""})
    EXPECT_FALSE(editor->loadImageAsset(name).isValid()) << name;
  // Font lookups are exact too: a change of case or an underscore form of the name finds nothing.
  for (const char* name : {"missing.ttf", "roboto-regular.ttf", "RobotoRegular_ttf"})
    EXPECT_EQ(editor->loadTypefaceAsset(name), nullptr) << name;
  // With no match on disk, findResourceFile returns a default-constructed File.
  EXPECT_EQ(editor->findResourceFile("missing.png"), juce::File());
}

// Runs a test in a fresh temporary working directory and restores the previous one.
class ScopedWorkingDirectory
{
public:
  // getNonexistentChildFile picks an unused name in the temp folder, so a directory left over from
  // an earlier run is not reused.
  ScopedWorkingDirectory()
  : previous(juce::File::getCurrentWorkingDirectory())
  , directory(juce::File::getSpecialLocation(juce::File::tempDirectory)
                .getNonexistentChildFile("hollowgrit-editor-assets", "", false))
  {
    directory.createDirectory();
    directory.setAsCurrentWorkingDirectory();
  }
  // The previous working directory is restored before the deletion, so the process is never left
  // inside a removed directory.
  ~ScopedWorkingDirectory()
  {
    previous.setAsCurrentWorkingDirectory();
    directory.deleteRecursively();
  }
  // Copying is disabled because a copy would restore and delete a second time.
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  // Creates the parent folders so that nested paths can be written, but does not create the file
  // itself.
  juce::File file(const juce::String& relativePath) const
  {
    const auto result = directory.getChildFile(relativePath);
    result.getParentDirectory().createDirectory();
    return result;
  }

private:
  const juce::File previous;
  const juce::File directory;
};

// Writes a solid orange PNG of the given size, so tests can tell which file was loaded by its
// bounds.
void writePng(const juce::File& file, const int width, const int height)
{
  juce::Image image(juce::Image::ARGB, width, height, true);
  image.clear(image.getBounds(), juce::Colours::orange);
  // The old file is deleted first because juce::FileOutputStream appends to an existing file, and
  // appended bytes would leave the earlier image in place.
  file.deleteFile();
  juce::FileOutputStream out(file);
  // ASSERT in a void helper returns only from the helper and records the failure, but the calling
  // test keeps running.
  ASSERT_TRUE(out.openedOk());
  ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

TEST_F(EditorAssets, FilesOnDiskStandInForMissingEmbeddedAssets)
{
  const ScopedWorkingDirectory cwd;

  // This folder, relative to the working directory, is the last one searched.
  const auto fallback = cwd.file("HOLLOWGRIT_JUCE/Resources/marker.png");
  writePng(fallback, 3, 5);
  EXPECT_EQ(editor->findResourceFile("marker.png"), fallback);
  EXPECT_EQ(editor->loadImageAsset("marker.png").getBounds(), juce::Rectangle<int>(3, 5));

  // An earlier folder wins over the last one.
  const auto preferred = cwd.file("Resources/marker.png");
  writePng(preferred, 7, 2);
  EXPECT_EQ(editor->findResourceFile("marker.png"), preferred);
  EXPECT_EQ(editor->loadImageAsset("marker.png").getBounds(), juce::Rectangle<int>(7, 2));

  // Embedded data wins over files of the same name.
  writePng(cwd.file("Resources/about.png"), 5, 5);
  // The bounds are the embedded 635 × 358, not the 5 × 5 file on disk.
  EXPECT_EQ(editor->loadImageAsset("about.png").getBounds(), juce::Rectangle<int>(635, 358));

  // A file that is not an image gives a null image.
  cwd.file("Resources/broken.png").replaceWithText("not a picture");
  EXPECT_FALSE(editor->loadImageAsset("broken.png").isValid());

  int size = 0;
  // The embedded font bytes are copied to disk under a name with no embedded entry, so the font
  // lookup has to fall back to the file.
  const char* roboto = getNamedResourceByOriginalFilename("Roboto-Regular.ttf", size);
  ASSERT_NE(roboto, nullptr);
  ASSERT_TRUE(cwd.file("HOLLOWGRIT_JUCE/Resources/disk-font.ttf").replaceWithData(roboto, static_cast<size_t>(size)));
  EXPECT_NE(editor->loadTypefaceAsset("disk-font.ttf"), nullptr);
}

TEST_F(EditorAssets, ToggleWithoutAStripDrawsLikeAPlainToggleButton)
{
  // With no strip image set, the button must draw exactly as a plain juce::ToggleButton does.
  DuskrowAudioProcessorEditor::ImageToggleButton withoutStrip;
  juce::ToggleButton plain;
  for (auto* button : {static_cast<juce::ToggleButton*>(&withoutStrip), &plain})
  {
    button->setSize(40, 30);
    button->setToggleState(true, juce::dontSendNotification);
  }
  const auto a = withoutStrip.createComponentSnapshot(withoutStrip.getLocalBounds());
  const auto b = plain.createComponentSnapshot(plain.getLocalBounds());
  int drawn = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
    {
      EXPECT_EQ(a.getPixelAt(x, y), b.getPixelAt(x, y)) << x << ", " << y;
      drawn += a.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    }
  // This guards against both snapshots being blank, which would make the pixel equality pass
  // trivially.
  EXPECT_GT(drawn, 0);
}

} // namespace
} // namespace hollowgrit::test
