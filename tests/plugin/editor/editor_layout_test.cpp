// The editor's frame: stacking order and placement of every control, the uniform scale with
// its centring origin and rounding, and painting at regular and letterboxed sizes.

#include <array>
#include <tuple>

#include "plugin/editor/editor_test_fixture.h"

namespace hollowgrit::test
{
namespace
{
using Rect = juce::Rectangle<int>;

class EditorLayout : public EditorTest
{
};

TEST_F(EditorLayout, ChildrenAreStackedInOrderAtTheirArtworkPositions)
{
  // At 1000 x 800 one base unit is one pixel; the lamps' fractional edges round to the nearest pixel.
  const std::array<Rect, controlCount> expected{{
    {369, 67, 56, 56},    {472, 67, 56, 56},    {568, 67, 56, 56},   {166, 186, 128, 128},
    {344, 186, 128, 128}, {534, 186, 128, 128}, {708, 186, 128, 128}, {198, 411, 128, 128},
    {230, 643, 66, 71},   {703, 643, 66, 71},   {313, 429, 97, 93},  {585, 429, 97, 93},
    {119, 545, 72, 41},   {330, 546, 70, 40},   {595, 545, 72, 41},  {810, 546, 70, 40},
    {144, 150, 32, 32},   {192, 534, 136, 70},  {666, 534, 136, 70}, {348, 592, 44, 22},
    {822, 592, 44, 22},   {446, 700, 108, 54},  {434, 378, 132, 66}, {0, 0, 1000, 800},
    {0, 0, 1000, 800},
  }};
  // The children are compared in stacking order, so a control added or reordered shows up here by
  // index. The last two are full-window overlays.
  const auto children = controls();
  ASSERT_EQ(children.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(children[i]->getBounds(), expected[i]) << "child " << i;

  // Each slot must hold the component type that the other tests cast it to.
  for (const auto which : {toneKnob, midKnob, shapeKnob, inputKnob, gateKnob, tightKnob, outputKnob, mixKnob})
    EXPECT_NO_THROW(control<juce::Slider>(which));
  for (const auto which : {pedalASwitch, pedalBSwitch, pedalALamp, pedalBLamp})
    EXPECT_NO_THROW(control<DuskrowAudioProcessorEditor::ImageToggleButton>(which));
  for (const auto which : {pedalAPrevButton, pedalANextButton, pedalBPrevButton, pedalBNextButton, infoButton})
    EXPECT_NO_THROW(control<juce::ImageButton>(which));
  EXPECT_NO_THROW(control<juce::ComboBox>(pedalACombo));
  EXPECT_NO_THROW(control<juce::ComboBox>(pedalBCombo));
  // Both full-window children start hidden, so at first they neither cover the artwork nor take
  // clicks.
  EXPECT_FALSE(control<DuskrowAudioProcessorEditor::AboutOverlay>(aboutOverlay).isVisible());
  EXPECT_NO_THROW(control<CabinetButton>(cabinetButton));
  EXPECT_NO_THROW(control<PresetControl>(presetControl));
  EXPECT_FALSE(control<CabinetPanel>(cabinetPanel).isVisible());
}

TEST_F(EditorLayout, ScalesUniformlyAndCentresAtEverySize)
{
  struct Case
  {
    int width, height;
    Rect tone, lampA, lampB, nextB, inputLeftMeter, inputReadout;
  };
  // Halves round away from zero and each size is rounded from its own scaled extent; the origin
  // centres the scaled artwork, truncating an odd leftover pixel.
  const Case cases[] = {
    {1000, 800, {369, 67, 56, 56}, {313, 429, 97, 93}, {585, 429, 97, 93}, {810, 546, 70, 40}, {32, 165, 14, 550},
     {16, 730, 66, 34}},
    {2000, 1600, {738, 134, 112, 112}, {626, 859, 194, 186}, {1170, 859, 194, 186}, {1620, 1092, 140, 80},
     {64, 330, 28, 1100}, {32, 1460, 132, 68}},
    {1500, 1000, {586, 84, 70, 70}, {516, 537, 121, 116}, {856, 537, 121, 116}, {1138, 683, 88, 50},
     {165, 206, 18, 688}, {145, 913, 83, 43}},
    {1250, 800, {494, 67, 56, 56}, {438, 429, 97, 93}, {710, 429, 97, 93}, {935, 546, 70, 40}, {157, 165, 14, 550},
     {141, 730, 66, 34}},
    {750, 700, {277, 100, 42, 42}, {235, 372, 73, 70}, {439, 372, 73, 70}, {608, 460, 53, 30}, {24, 174, 11, 413},
     {12, 598, 50, 26}},
    {1001, 800, {369, 67, 56, 56}, {313, 429, 97, 93}, {585, 429, 97, 93}, {810, 546, 70, 40}, {32, 165, 14, 550},
     {16, 730, 66, 34}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    // Each case resizes the one editor, so the layout is recomputed on every setSize rather than
    // fixed at construction.
    editor->setSize(c.width, c.height);
    EXPECT_EQ(control<juce::Slider>(toneKnob).getBounds(), c.tone);
    EXPECT_EQ(controls()[pedalALamp]->getBounds(), c.lampA);
    EXPECT_EQ(controls()[pedalBLamp]->getBounds(), c.lampB);
    EXPECT_EQ(controls()[pedalBNextButton]->getBounds(), c.nextB);
    // At 1001 x 800 the scale stays 1 and the leftover pixel gives an origin of 0.5, truncated to
    // 0. The results match 1000 x 800.
    EXPECT_EQ(editor->scaledRect(32.0f, 165.0f, 46.0f, 715.0f), c.inputLeftMeter);
    EXPECT_EQ(editor->scaledRect(16.0f, 730.0f, 82.0f, 764.0f), c.inputReadout);
    // The overlays cover the whole window, bars included.
    EXPECT_EQ(controls()[aboutOverlay]->getBounds(), Rect(0, 0, c.width, c.height));
    EXPECT_EQ(controls()[cabinetPanel]->getBounds(), Rect(0, 0, c.width, c.height));
  }
}

TEST_F(EditorLayout, ControlsStayInsideTheScaledArtwork)
{
  for (const auto& [width, height, artwork] : {std::tuple{1250, 800, Rect(125, 0, 1000, 800)},
                                               std::tuple{750, 700, Rect(0, 50, 750, 600)},
                                               std::tuple{2000, 1000, Rect(375, 0, 1250, 1000)}})
  {
    editor->setSize(width, height);
    const auto children = controls();
    // The loop stops before cabinetPanel, so the full-window children, which cover the bars, are
    // left out.
    for (int i = 0; i < cabinetPanel; ++i)
      EXPECT_TRUE(artwork.contains(children[static_cast<std::size_t>(i)]->getBounds()))
        << width << " x " << height << ", child " << i;
  }
}

TEST_F(EditorLayout, OffersResizingAtTheArtworksAspectRatioWithinLimits)
{
  EXPECT_EQ(editor->getWidth(), 1000);
  EXPECT_EQ(editor->getHeight(), 800);
  EXPECT_TRUE(editor->isResizable());
  auto* constrainer = editor->getConstrainer();
  ASSERT_NE(constrainer, nullptr);
  // 1.25 is 1000/800, the artwork's own ratio. The limits are 0.75 and 2 times the base size.
  EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1.25);
  EXPECT_EQ(constrainer->getMinimumWidth(), 750);
  EXPECT_EQ(constrainer->getMinimumHeight(), 600);
  EXPECT_EQ(constrainer->getMaximumWidth(), 2000);
  EXPECT_EQ(constrainer->getMaximumHeight(), 1600);
}

TEST_F(EditorLayout, PaintsBlackBarsBesideTheArtwork)
{
  const auto isBlack = [](const juce::Colour c) { return c == juce::Colour(0xFF000000); };
  // Each bar point lies outside the scaled artwork. At 1250 x 800 the origin is x = 125, at 750 x
  // 700 it is y = 50, and at 2000 x 1000 the artwork ends at x = 375 + 1250 = 1625.
  for (const auto& [width, height, bar, inside] :
       {std::tuple{1250, 800, juce::Point<int>(60, 400), juce::Point<int>(500, 120)},
        std::tuple{750, 700, juce::Point<int>(375, 20), juce::Point<int>(375, 110)},
        std::tuple{2000, 1000, juce::Point<int>(1800, 500), juce::Point<int>(1000, 150)}})
  {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    editor->setSize(width, height);
    const auto image = snapshot();
    ASSERT_EQ(image.getWidth(), width);
    EXPECT_TRUE(isBlack(image.getPixelAt(bar.x, bar.y)));
    EXPECT_FALSE(isBlack(image.getPixelAt(inside.x, inside.y)));
    // Inside the artwork the painting is opaque, not blended over black.
    EXPECT_EQ(image.getPixelAt(inside.x, inside.y).getAlpha(), 255);
  }
}

TEST_F(EditorLayout, AboutOverlayStaysOnTopWhenLaidOutWhileVisible)
{
  auto& overlay = control<DuskrowAudioProcessorEditor::AboutOverlay>(aboutOverlay);
  click(control<juce::ImageButton>(infoButton));
  ASSERT_TRUE(overlay.isVisible());
  // The tone knob is brought to the front first, so the check shows that layout itself restores
  // the visible overlay to the top.
  control<juce::Slider>(toneKnob).toFront(false);
  editor->setSize(1500, 1200);
  EXPECT_EQ(controls().back(), &overlay);
  EXPECT_EQ(overlay.getBounds(), Rect(0, 0, 1500, 1200));
}

} // namespace
} // namespace hollowgrit::test
