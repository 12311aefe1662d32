/*
 * Custom drawing for the editor's knobs, toggle buttons and profile combo boxes. Film-strip knobs
 * and image toggles pick one frame of a strip image from the control's value or state, and fall
 * back to plain drawing when no image is set. The outline knob draws arcs and a pointer from the
 * rotary angles. The combo look sizes popup menu items and leaves the box itself undrawn.
 */
#include <algorithm>
#include <cmath>

#include "PluginEditor.h"
#include "editor/BaseLayout.h"

using hollowgrit::editor::kAccent;
using hollowgrit::editor::makeFont;
using hollowgrit::editor::roundHalfAway;

namespace
{
const juce::Colour kTrackGrey{0xFFA6A6A6};

int frameCountAtLeastOne(const int frames)
{
  // Zero, negative and single counts all become one frame, so a count below one never reaches the
  // divisions and index ranges that follow.
  return frames < 2 ? 1 : frames;
}
} // namespace

void DuskrowAudioProcessorEditor::FilmStripLookAndFeel::setImage(juce::Image image, const int frames)
{
  strip = std::move(image);
  frameCount = frameCountAtLeastOne(frames);
}

void DuskrowAudioProcessorEditor::FilmStripLookAndFeel::drawRotarySlider(juce::Graphics& g, const int x, const int y,
                                                                         const int width, const int height,
                                                                         const float sliderPos, float, float,
                                                                         juce::Slider&)
{
  if (!strip.isValid())
  {
    g.setColour(kAccent);
    g.fillEllipse(juce::Rectangle<int>(x, y, width, height).toFloat());
    return;
  }
  // Frames are stacked vertically; integer division leaves any spare rows at the bottom unused.
  const int frameHeight = strip.getHeight() / frameCount;
  // Example with 64 frames at sliderPos 0.5: round(63 × 0.5) = round(31.5) = 32.
  const int index = juce::jlimit(0, frameCount - 1, roundHalfAway(static_cast<float>(frameCount - 1) * sliderPos));
  g.drawImage(strip, x, y, width, height, 0, index * frameHeight, strip.getWidth(), frameHeight, false);
}

void DuskrowAudioProcessorEditor::OutlineKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, const int x,
                                                                           const int y, const int width,
                                                                           const int height, const float sliderPos,
                                                                           const float rotaryStartAngle,
                                                                           const float rotaryEndAngle, juce::Slider&)
{
  const float cx = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
  const float cy = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
  // The radius of the arcs. The backdrop disc, the inner ring and the pointer are all sized as
  // fractions of it.
  const float r = static_cast<float>(std::min(width, height)) * 0.43f;

  g.setColour(juce::Colours::black.withAlpha(0.58f));
  g.fillEllipse(cx - 0.73f * r, cy - 0.73f * r, 1.46f * r, 1.46f * r);

  // Strokes keep their pixel widths at every scale: the knob stays a fine line drawing.
  const juce::PathStrokeType stroke(3.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
  juce::Path track;
  track.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
  g.setColour(kTrackGrey);
  g.strokePath(track, stroke);

  // The angle of the current value. The accent arc runs from the start angle to it, on top of the
  // grey full-range track.
  const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
  juce::Path valueArc;
  valueArc.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, angle, true);
  g.setColour(kAccent);
  g.strokePath(valueArc, stroke);

  g.setColour(kTrackGrey);
  g.drawEllipse(cx - 0.64f * r, cy - 0.64f * r, 1.28f * r, 1.28f * r, 1.25f);

  const float sine = std::sin(angle);
  const float cosine = std::cos(angle);
  g.setColour(kAccent);
  // The pointer runs from 0.18 r to 0.65 r along the angle. x uses the sine and y the negative
  // cosine, so angle zero points straight up and angles grow clockwise.
  g.drawLine(cx + 0.18f * r * sine, cy - 0.18f * r * cosine, cx + 0.65f * r * sine, cy - 0.65f * r * cosine, 2.0f);
}

void DuskrowAudioProcessorEditor::ImageToggleButton::setStrip(juce::Image image, const int frames)
{
  strip = std::move(image);
  frameCount = frameCountAtLeastOne(frames);
}

void DuskrowAudioProcessorEditor::ImageToggleButton::paintButton(juce::Graphics& g,
                                                                 const bool shouldDrawButtonAsHighlighted,
                                                                 const bool shouldDrawButtonAsDown)
{
  if (!strip.isValid())
  {
    juce::ToggleButton::paintButton(g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    return;
  }
  if (frameCount < 2)
  {
    g.drawImage(strip, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    return;
  }

  // A press shows the next frame, so a footswitch visibly moves even when it is already on.
  int index = getToggleState() ? std::min(frameCount, 2) - 1 : 0;
  if (shouldDrawButtonAsDown)
    index = std::min(index + 1, frameCount - 1);

  // A strip at least as wide as it is tall holds its frames side by side, otherwise top to bottom.
  // For example, 300×100 with 3 frames gives frames 100 pixels wide.
  const bool sideBySide = strip.getWidth() >= strip.getHeight();
  const int frameWidth = sideBySide ? strip.getWidth() / frameCount : strip.getWidth();
  const int frameHeight = sideBySide ? strip.getHeight() : strip.getHeight() / frameCount;
  const int sourceX = sideBySide ? index * frameWidth : 0;
  const int sourceY = sideBySide ? 0 : index * frameHeight;
  g.drawImage(strip, 0, 0, getWidth(), getHeight(), sourceX, sourceY, frameWidth, frameHeight);
}

juce::Font DuskrowAudioProcessorEditor::ProfileComboLookAndFeel::getPopupMenuFont()
{
  return makeFont(nullptr, 13.0f);
}

void DuskrowAudioProcessorEditor::ProfileComboLookAndFeel::getIdealPopupMenuItemSize(
  const juce::String& text, const bool isSeparator, const int standardMenuItemHeight, int& idealWidth,
  int& idealHeight)
{
  juce::LookAndFeel_V4::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth,
                                                  idealHeight);
  idealWidth = std::max(idealWidth, 96);
  // The heights are fixed whatever the base class computed; only the width is kept, raised to at
  // least 96.
  idealHeight = isSeparator ? 4 : 18;
}

bool DuskrowAudioProcessorEditor::ProfileComboLookAndFeel::shouldPopupMenuScaleWithTargetComponent(
  const juce::PopupMenu::Options&)
{
  // The popup keeps its own size rather than following the combo box's scaling.
  return false;
}

// Draws nothing, so the box shows no background, outline or arrow of its own.
void DuskrowAudioProcessorEditor::ProfileComboLookAndFeel::drawComboBox(juce::Graphics&, int, int, bool, int, int,
                                                                        int, int, juce::ComboBox&)
{
}

juce::Font DuskrowAudioProcessorEditor::ProfileComboLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
  // A 1-pixel font leaves the box's own label too small to read.
  return makeFont(nullptr, 1.0f);
}
