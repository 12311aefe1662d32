// The about overlay: which click opens which link (launches are captured, nothing reaches a
// browser), that every click closes it, and where its panel and text lines are painted.

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin/editor/editor_test_fixture.h"

namespace hollowgrit::test
{
namespace
{
class AboutOverlayTest : public ProcessorTest
{
protected:
  DuskrowAudioProcessorEditor::AboutOverlay overlay;
  std::vector<juce::String> launched;

  void SetUp() override
  {
    overlay.setAssets({}, nullptr);
    overlay.setLinkLauncher([this](const juce::URL& url) { launched.push_back(url.toString(false)); });
  }

  // Clicks at a pixel of the overlay; returns the link opened, empty when none.
  juce::String clickAt(const juce::Point<int> pixel)
  {
    launched.clear();
    overlay.setVisible(true);
    overlay.mouseDown(mouseEventAt(overlay, pixel.toFloat()));
    EXPECT_FALSE(overlay.isVisible()) << "every click closes the overlay";
    EXPECT_LE(launched.size(), 1u);
    return launched.empty() ? juce::String() : launched.front();
  }

  juce::Image paint()
  {
    juce::Image image(juce::Image::ARGB, overlay.getWidth(), overlay.getHeight(), true);
    juce::Graphics g(image);
    overlay.paint(g);
    return image;
  }
};

TEST_F(AboutOverlayTest, LinkRowsOpenTheirLinksAtEveryScale)
{
  struct Case
  {
    float x, y;
    const char* link;
  };
  const Case cases[] = {
    {300, 370, "https://tallowmere.example/"},
    {300, 371, "https://social.example/@tallowmere"},
    {300, 389, ""}, // between the second and the third row
    {206, 353, "https://tallowmere.example/"},
    {492, 353, "https://tallowmere.example/"},
    {493, 353, ""}, // one unit right of the rows
    {205, 353, ""},
    {206, 425, "mailto:dev@tallowmere.example"},
    {300, 442, "mailto:dev@tallowmere.example"},
    {300, 479, "https://tallowmere.example/art"},
    {300, 496, "https://tallowmere.example/art"},
    {300, 497, ""},
    {300, 352, ""},
    {786, 307, ""}, // the close mark
    {40, 40, ""},   // the dimmed area outside the panel
  };
  struct Size
  {
    int width, height;
    float scale;
    int originX, originY;
  };
  for (const auto& size : {Size{1000, 800, 1.0f, 0, 0}, Size{2000, 1600, 2.0f, 0, 0}, Size{1250, 800, 1.0f, 125, 0},
                           Size{750, 700, 0.75f, 0, 50}})
  {
    overlay.setSize(size.width, size.height);
    for (const auto& c : cases)
    {
      // Inside a cell of the pixel grid at this scale, so rounding cannot move the point.
      const juce::Point<int> pixel(size.originX + static_cast<int>(std::ceil(c.x * size.scale)),
                                   size.originY + static_cast<int>(std::ceil(c.y * size.scale)));
      EXPECT_EQ(clickAt(pixel), juce::String(c.link))
        << size.width << " x " << size.height << " at base " << c.x << ", " << c.y;
    }
  }
}

TEST_F(AboutOverlayTest, CloseBoxAtScaleTwo)
{
  overlay.setSize(2000, 1600);
  EXPECT_EQ(overlay.scaledRect(771.0f, 292.0f, 801.0f, 322.0f), juce::Rectangle<int>(1542, 584, 60, 60));
  for (const auto pixel : {juce::Point<int>(1542, 584), juce::Point<int>(1601, 643), juce::Point<int>(1570, 610)})
    EXPECT_EQ(clickAt(pixel), juce::String());
}

TEST_F(AboutOverlayTest, DimsTheEditorAndDarkensThePanelWithoutAPicture)
{
  overlay.setSize(1000, 800);
  const auto image = paint();
  // Black at 0.7 outside; the panel adds 0.45 twice: 1 - 0.3 * 0.55 * 0.55.
  EXPECT_NEAR(image.getPixelAt(40, 40).getAlpha(), 0.7 * 255, 1.5);
  EXPECT_NEAR(image.getPixelAt(190, 630).getAlpha(), (1.0 - 0.3 * 0.55 * 0.55) * 255, 1.5);
  EXPECT_NEAR(image.getPixelAt(175, 630).getAlpha(), 0.7 * 255, 1.5);
  EXPECT_EQ(image.getPixelAt(190, 630).getBrightness(), 0.0f);
}

TEST_F(AboutOverlayTest, PanelPictureIsStretchedOverThePanel)
{
  juce::Image picture(juce::Image::ARGB, 635, 358, true);
  picture.clear(picture.getBounds(), juce::Colours::green);
  overlay.setAssets(picture, nullptr);
  for (const auto& [width, height, inside, outside] :
       {std::tuple{1000, 800, juce::Point<int>(177, 283), juce::Point<int>(175, 283)},
        std::tuple{2000, 1600, juce::Point<int>(353, 565), juce::Point<int>(351, 565)}})
  {
    overlay.setSize(width, height);
    const auto image = paint();
    EXPECT_EQ(image.getPixelAt(inside.x, inside.y), juce::Colours::green) << width;
    EXPECT_NE(image.getPixelAt(outside.x, outside.y), juce::Colours::green) << width;
  }
}

TEST_F(AboutOverlayTest, TextLinesAdvanceOneRowEachWithLinksInTheAccentColour)
{
  DuskrowAudioProcessor processor;
  DuskrowAudioProcessorEditor editor(processor);
  overlay.setAssets({}, editor.loadTypefaceAsset("Roboto-Regular.ttf"));

  for (const auto& [width, height, scale, originX] : {std::tuple{1000, 800, 1, 0}, std::tuple{2000, 1600, 2, 0},
                                                      std::tuple{1250, 800, 1, 125}})
  {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    overlay.setSize(width, height);
    const auto image = paint();
    // The largest red-over-green excess and whether anything bright is drawn on line i.
    const auto line = [&](const int i) {
      int excess = 0;
      bool drawn = false;
      const int top = (317 + 18 * i) * scale;
      for (int y = top; y < top + 18 * scale; ++y)
        for (int x = originX + 206 * scale; x < originX + 782 * scale; ++x)
        {
          const auto c = image.getPixelAt(x, y);
          drawn = drawn || c.getBrightness() > 0.3f;
          excess = std::max(excess, c.getRed() - c.getGreen());
        }
      return std::pair{drawn, excess};
    };
    // Lines 0 to 3, 5 to 10 and 13 carry text; 4, 11 and 12 are empty, and nothing follows 13.
    for (const int i : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 13})
      EXPECT_TRUE(line(i).first) << "line " << i;
    for (const int i : {4, 11, 12, 14})
      EXPECT_FALSE(line(i).first) << "line " << i;
    // Web and mail addresses are in the accent colour, the rest in cream.
    for (const int i : {2, 3, 6, 9})
      EXPECT_GT(line(i).second, 50) << "line " << i;
    for (const int i : {0, 1, 5, 7, 8, 10, 13})
      EXPECT_LT(line(i).second, 25) << "line " << i;
  }
}

} // namespace
} // namespace hollowgrit::test
