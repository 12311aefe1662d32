// The level meters, their ballistics driven tick by tick, the decibel readouts and the
// profile names.

#include <algorithm>
#include <utility>

#include "plugin/editor/editor_test_fixture.h"

namespace hollowgrit::test
{
namespace
{
class EditorMeters : public EditorTest
{
protected:
  // Ticks of the 24 Hz timer, after the given pause; the clock starts well after construction.
  double now = juce::Time::getMillisecondCounterHiRes() + 1000.0;
  void tick(const double afterMs = 1000.0 / 24.0)
  {
    now += afterMs;
    editor->tickMeters(now);
  }
  std::atomic<float>* peak(const int meter)
  {
    return meter < 2 ? &processor.inputPeakDb[meter] : &processor.outputPeakDb[meter - 2];
  }
  std::atomic<float>* rms(const int meter)
  {
    return meter < 2 ? &processor.inputRmsDb[meter] : &processor.outputRmsDb[meter - 2];
  }
  juce::String inputReadout() const
  {
    return DuskrowAudioProcessorEditor::dbReadoutText(editor->getDisplayLevelDb(0), editor->getDisplayLevelDb(1));
  }
};

TEST(MeterScale, TopTwelveDecibelsTakeTheUpperHalf)
{
  const std::pair<float, float> cases[] = {{-80.0f, 0.0f},  {-60.0f, 0.0f}, {-36.0f, 0.25f}, {-12.0f, 0.5f},
                                           {-6.0f, 0.75f},  {0.0f, 1.0f},   {6.0f, 1.0f},    {-48.0f, 0.125f},
                                           {-11.0f, 0.5f + 0.5f / 12.0f}};
  for (const auto& [db, position] : cases)
    EXPECT_NEAR(DuskrowAudioProcessorEditor::dbToMeterPosition(db), position, 1e-6f) << db;
}

TEST(MeterReadout, ShowsTheLouderChannelWithOneDecimal)
{
  struct Case
  {
    float left, right;
    const char* text;
  };
  const Case cases[] = {{-12.34f, -70.0f, "-12.3dB"}, {-60.0f, 2.5f, "2.5dB"},     {-20.0f, -6.0f, "-6.0dB"},
                        {-59.9f, -60.0f, "-59.9dB"},  {-59.95f, -80.0f, "-60dB"}, {-60.0f, -60.0f, "-60dB"},
                        {0.0f, -60.0f, "0.0dB"}};
  for (const auto& c : cases)
    EXPECT_EQ(DuskrowAudioProcessorEditor::dbReadoutText(c.left, c.right), juce::String(c.text))
      << c.left << ", " << c.right;
}

TEST_F(EditorMeters, APeakFallsByAFixedStepPerTick)
{
  processor.inputPeakDb[1] = 0.0f;
  tick();
  EXPECT_EQ(editor->getDisplayLevelDb(1), 0.0f);
  EXPECT_EQ(processor.inputPeakDb[1].load(), -60.0f) << "the peak is taken, not copied";
  EXPECT_EQ(inputReadout(), "0.0dB");

  // The step is per tick whatever the pause: a late tick still falls 1.8 dB.
  tick(5000.0);
  EXPECT_NEAR(editor->getDisplayLevelDb(1), -1.8f, 1e-4f);
  for (int n = 2; n <= 33; ++n)
  {
    tick();
    EXPECT_NEAR(editor->getDisplayLevelDb(1), -1.8f * static_cast<float>(n), 1e-3f) << n;
  }
  EXPECT_EQ(inputReadout(), "-59.4dB");
  tick();
  EXPECT_EQ(editor->getDisplayLevelDb(1), -60.0f);
  EXPECT_EQ(inputReadout(), "-60dB");
  EXPECT_EQ(editor->getDisplayLevelDb(0), -60.0f);
}

TEST_F(EditorMeters, EachMeterTakesItsOwnChannel)
{
  for (int meter = 0; meter < 4; ++meter)
  {
    peak(meter)->store(-6.0f - static_cast<float>(meter));
    tick();
    for (int other = 0; other < 4; ++other)
      EXPECT_EQ(editor->getDisplayLevelDb(other), other == meter ? -6.0f - static_cast<float>(meter) : -60.0f)
        << "peak on " << meter << ", meter " << other;

    rms(meter)->store(-20.0f);
    tick();
    for (int other = 0; other < 4; ++other)
      EXPECT_EQ(editor->getRmsMarkerDb(other), other == meter ? -20.0f : -60.0f)
        << "rms on " << meter << ", marker " << other;
    // Let everything fall back before the next channel.
    rms(meter)->store(-60.0f);
    for (int n = 0; n < 50; ++n)
      tick(250.0);
  }
}

TEST_F(EditorMeters, AHigherPeakShowsAtOnceAndEachPeakCountsOnce)
{
  processor.outputPeakDb[0] = -30.0f;
  tick();
  processor.outputPeakDb[0] = -10.0f;
  tick();
  EXPECT_EQ(editor->getDisplayLevelDb(2), -10.0f);
  tick();
  EXPECT_NEAR(editor->getDisplayLevelDb(2), -11.8f, 1e-4f);
  // A peak between the display and the step below it does not hold the display up.
  processor.outputPeakDb[0] = -12.0f;
  tick();
  EXPECT_NEAR(editor->getDisplayLevelDb(2), -13.6f, 1e-4f);
}

TEST_F(EditorMeters, RmsMarkerRisesAtOnceAndFallsAtMostFortyDecibelsPerSecond)
{
  processor.outputRmsDb[1] = 0.0f;
  tick();
  EXPECT_EQ(editor->getRmsMarkerDb(3), 0.0f);

  processor.outputRmsDb[1] = -60.0f;
  tick(100.0);
  EXPECT_NEAR(editor->getRmsMarkerDb(3), -4.0f, 1e-3f);
  // A pause of seconds counts as a quarter of a second.
  tick(5000.0);
  EXPECT_NEAR(editor->getRmsMarkerDb(3), -14.0f, 1e-3f);
  // A clock that runs backwards counts as no time.
  tick(-500.0);
  EXPECT_NEAR(editor->getRmsMarkerDb(3), -14.0f, 1e-3f);
  // The fall stops at the current level.
  processor.outputRmsDb[1] = -16.0f;
  tick(250.0);
  EXPECT_EQ(editor->getRmsMarkerDb(3), -16.0f);
  // RMS levels are read, not taken.
  EXPECT_EQ(processor.outputRmsDb[1].load(), -16.0f);
}

// A meter drawn at scale 1 into (20, 20, 14, 550) of a transparent image.
juce::Image drawMeter(const DuskrowAudioProcessorEditor& editor, const float levelDb, const float markerDb)
{
  juce::Image image(juce::Image::ARGB, 60, 600, true);
  juce::Graphics g(image);
  editor.drawVerticalMeter(g, {20, 20, 14, 550}, levelDb, markerDb);
  return image;
}

bool isLitColour(const juce::Colour c)
{
  return c.getRed() - c.getGreen() > 40;
}

TEST_F(EditorMeters, SegmentsLightUpToTheLevel)
{
  const float bottom = 570.0f;
  const float segH = 550.0f / 30.0f;
  const auto segmentCentre = [&](const int i) {
    return static_cast<int>(bottom - (static_cast<float>(i) - 0.5f) * segH);
  };

  // -12 dB is exactly half way: 15 of 30 segments, within the lighting tolerance.
  const auto half = drawMeter(*editor, -12.0f, -60.0f);
  for (int i = 1; i <= 30; ++i)
    EXPECT_EQ(isLitColour(half.getPixelAt(27, segmentCentre(i))), i <= 15) << "segment " << i;
  // The lit colours run from dark rose at the bottom to the accent colour at the top.
  const auto full = drawMeter(*editor, 0.0f, -60.0f);
  EXPECT_EQ(full.getPixelAt(27, segmentCentre(1)), juce::Colour(0xFF9E5D64));
  EXPECT_EQ(full.getPixelAt(27, segmentCentre(30)), juce::Colour(0xFFD9828B));

  // At the floor nothing is lit and the level line is gone; the white marker lies on the bottom edge.
  const auto silent = drawMeter(*editor, -60.0f, -60.0f);
  for (int y = 0; y < 600; ++y)
    EXPECT_FALSE(isLitColour(silent.getPixelAt(27, y))) << y;
  const auto brightness = [&](const int x, const int y) { return silent.getPixelAt(x, y).getBrightness(); };
  EXPECT_GT(std::max(brightness(18, 569), brightness(18, 570)), 0.3f);
  EXPECT_LT(brightness(18, 300), 0.1f);
}

TEST_F(EditorMeters, MarkerAndLevelLinesSitAtTheirPositions)
{
  // Marker at -36 dB (a quarter up), level at -6 dB (three quarters up).
  const auto image = drawMeter(*editor, -6.0f, -36.0f);
  const int markerY = static_cast<int>(570.0f - 0.25f * 550.0f);
  const int levelY = static_cast<int>(570.0f - 0.75f * 550.0f);
  // The marker reaches two pixels beyond the meter on both sides, over the dark well.
  EXPECT_GT(image.getPixelAt(18, markerY).getBrightness(), 0.4f);
  EXPECT_GT(image.getPixelAt(35, markerY).getBrightness(), 0.4f);
  EXPECT_LT(image.getPixelAt(18, markerY - 10).getBrightness(), 0.1f);
  const auto level = image.getPixelAt(27, levelY);
  EXPECT_TRUE(isLitColour(level));
}

TEST_F(EditorMeters, ProfileNameShowsTheSelectedProfile)
{
  const auto nameA = editor->scaledRect(182.0f, 526.0f, 338.0f, 604.0f);
  const auto nameB = editor->scaledRect(656.0f, 526.0f, 812.0f, 604.0f);
  const auto before = snapshot();
  set(processor, "pedalAProfile", 0.0f);
  const auto after = snapshot();

  const auto differs = [&](const juce::Rectangle<int> area) {
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        if (before.getPixelAt(x, y) != after.getPixelAt(x, y))
          return true;
    return false;
  };
  EXPECT_TRUE(differs(nameA));
  EXPECT_FALSE(differs(nameB));

  // The name is drawn in white over the artwork.
  int white = 0;
  for (int y = nameA.getY(); y < nameA.getBottom(); ++y)
    for (int x = nameA.getX(); x < nameA.getRight(); ++x)
      white += after.getPixelAt(x, y) == juce::Colours::white ? 1 : 0;
  EXPECT_GT(white, 50);
}

TEST_F(EditorMeters, EditorPaintsTheMetersFromTheirDisplayedLevels)
{
  processor.inputPeakDb[0] = 0.0f;
  processor.outputPeakDb[1] = -60.0f;
  tick();
  for (const auto& [width, height] : {std::pair{1000, 800}, std::pair{750, 700}, std::pair{2000, 1600}})
  {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    editor->setSize(width, height);
    const auto image = snapshot();
    const auto inputLeft = editor->scaledRect(32.0f, 165.0f, 46.0f, 715.0f);
    const auto outputRight = editor->scaledRect(952.0f, 165.0f, 966.0f, 715.0f);
    const int nearTop = inputLeft.getY() + inputLeft.getHeight() / 60;
    EXPECT_TRUE(isLitColour(image.getPixelAt(inputLeft.getCentreX(), nearTop)));
    EXPECT_FALSE(isLitColour(image.getPixelAt(outputRight.getCentreX(), nearTop)));
  }
}

} // namespace
} // namespace hollowgrit::test
