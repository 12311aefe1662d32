/*
 * Runs the editor's timer step. tickMeters reads the processor's atomic peak and RMS levels,
 * smooths them into the displayed values and repaints only the meter areas. followProcessor then
 * brings the load buttons, the playing models, the cabinet and the preset control up to date. The
 * drawing helpers map dB onto a two-part scale and draw segmented vertical meters with an RMS
 * marker, a dB readout, and each pedal's profile name sized to fit its area.
 */
#include <algorithm>

#include "PluginEditor.h"
#include "editor/BaseLayout.h"

using hollowgrit::editor::kAccent;

namespace
{
constexpr float kFloorDb = -60.0f;
constexpr float kPeakFallPerTickDb = 1.8f;
constexpr float kMarkerFallDbPerSecond = 40.0f;
// A late tick (a busy message thread, a hidden window) must not drop the marker to the floor.
constexpr double kMaxTickSeconds = 0.25;
constexpr int kSegments = 30;
} // namespace

void DuskrowAudioProcessorEditor::timerCallback()
{
  tickMeters(juce::Time::getMillisecondCounterHiRes());
  followProcessor();
}

void DuskrowAudioProcessorEditor::followProcessor()
{
  for (int pedal = 0; pedal < 2; ++pedal)
    getModelLoadButton(pedal).setLit(audioProcessor.isUserModelActive(pedal));
  followPlayingModels();
  followCabinet();
  presetControl.refresh();
}

void DuskrowAudioProcessorEditor::tickMeters(const double nowMs)
{
  // Seconds since the last tick, clamped to 0…0.25. A long gap moves the marker by at most 40 ×
  // 0.25 = 10 dB, and a negative gap moves it not at all.
  const auto dt = static_cast<float>(juce::jlimit(0.0, kMaxTickSeconds, (nowMs - lastTickMs) * 0.001));
  lastTickMs = nowMs;

  auto& p = audioProcessor;
  std::atomic<float>* const peaks[4] = {&p.inputPeakDb[0], &p.inputPeakDb[1], &p.outputPeakDb[0],
                                        &p.outputPeakDb[1]};
  const std::atomic<float>* const rms[4] = {&p.inputRmsDb[0], &p.inputRmsDb[1], &p.outputRmsDb[0],
                                            &p.outputRmsDb[1]};
  for (int i = 0; i < 4; ++i)
  {
    // Taking the peak resets it, so every peak since the last tick is shown exactly once.
    const float v = peaks[i]->exchange(kFloorDb);
    // An equal or higher peak is shown at once. Otherwise the shown level falls 1.8 dB per tick,
    // never below the floor: −6 followed by a new peak of −20 shows −7.8.
    displayLevelDb[i] = displayLevelDb[i] > v ? std::max(displayLevelDb[i] - kPeakFallPerTickDb, kFloorDb) : v;
  }
  for (int i = 0; i < 4; ++i)
  {
    const float r = rms[i]->load();
    // The marker rises instantly but falls at 40 dB per second, never below the current RMS. With
    // dt = 0.05 s it drops 2 dB.
    rmsMarkerDb[i] = r >= rmsMarkerDb[i] ? r : std::max(rmsMarkerDb[i] - kMarkerFallDbPerSecond * dt, r);
  }

  // Only these three base-unit areas are repainted, not the whole editor.
  repaint(scaledRect(16.0f, 158.0f, 82.0f, 768.0f));
  repaint(scaledRect(918.0f, 158.0f, 984.0f, 768.0f));
  repaint(scaledRect(120.0f, 518.0f, 880.0f, 748.0f));
}

float DuskrowAudioProcessorEditor::dbToMeterPosition(const float db)
{
  if (db <= -12.0f)
    return 0.5f * juce::jlimit(0.0f, 1.0f, (db + 60.0f) / 48.0f);
  return 0.5f + 0.5f * juce::jlimit(0.0f, 1.0f, (db + 12.0f) / 12.0f);
}

juce::String DuskrowAudioProcessorEditor::dbReadoutText(const float leftDb, const float rightDb)
{
  const float v = std::max(leftDb, rightDb);
  // Values this low would print with one decimal as "-60.0"; these and everything below read
  // "-60dB".
  if (v <= -59.95f)
    return "-60dB";
  return juce::String(v, 1) + "dB";
}

void DuskrowAudioProcessorEditor::drawVerticalMeter(juce::Graphics& g, const juce::Rectangle<int> area,
                                                    const float levelDb, const float markerDb) const
{
  // An empty area draws nothing, which also keeps the segment height positive.
  if (area.getWidth() <= 0 || area.getHeight() <= 0)
    return;

  const float s = uiScale;
  const float pLevel = dbToMeterPosition(levelDb);
  const float pMarker = dbToMeterPosition(markerDb);
  const auto x = static_cast<float>(area.getX());
  const auto y = static_cast<float>(area.getY());
  const auto w = static_cast<float>(area.getWidth());
  const auto h = static_cast<float>(area.getHeight());
  const float bottom = y + h;

  g.setColour(juce::Colours::black.withAlpha(0.78f));
  g.fillRoundedRectangle(x - 3.0f, y - 3.0f, w + 6.0f, h + 6.0f, 3.0f);
  g.setColour(juce::Colour(0xFF606060));
  g.drawRoundedRectangle(x - 2.5f, y - 2.5f, std::max(0.0f, w + 5.0f), std::max(0.0f, h + 5.0f), 3.0f, 1.0f);

  const auto centreX = static_cast<float>(area.getX() + area.getWidth() / 2);
  g.setGradientFill(
    juce::ColourGradient(juce::Colour(0xFFB8B8B8), centreX, y, juce::Colour(0xFF707070), centreX, bottom, false));
  g.fillRect(area);

  const float segH = h / static_cast<float>(kSegments);
  const float gap = std::max(1.0f, 1.35f * s);
  for (int i = 1; i <= kSegments; ++i)
  {
    const juce::Rectangle<float> segment(x, bottom - static_cast<float>(i) * segH + gap / 2.0f, w,
                                         std::max(1.0f, segH - gap));
    // Segment i is lit once the level reaches i/30; the epsilon stops rounding from leaving the
    // top segment dark at 1.0. A level of 0.5 lights 15 segments.
    if (pLevel + 0.0001f >= static_cast<float>(i) / static_cast<float>(kSegments))
    {
      // From a dark rose at the bottom to the accent colour at the top.
      const int step = i - 1;
      // Integer steps over 0…29, so segment 1 gets the first colour and segment 30 the last.
      g.setColour(juce::Colour(static_cast<juce::uint8>(158 + 59 * step / 29),
                               static_cast<juce::uint8>(93 + 37 * step / 29),
                               static_cast<juce::uint8>(100 + 39 * step / 29)));
      g.fillRoundedRectangle(segment, 0.8f);
    }
    else
    {
      g.setColour(juce::Colours::black.withAlpha(0.22f));
      g.fillRect(segment);
    }
  }

  // The marker overhangs the meter by this many whole pixels on each side, at least one.
  const auto ext = static_cast<float>(std::max(1, static_cast<int>(2.0f * s)));
  const float markerY = bottom - pMarker * h;
  g.setColour(juce::Colours::white.withAlpha(0.72f));
  g.drawLine(x - ext, markerY, x + w + ext, markerY, std::max(1.0f, s));

  // No level line is drawn at or below −60 dB, where the meter is empty.
  if (pLevel > 0.0f)
  {
    const float levelY = bottom - pLevel * h;
    g.setColour(kAccent);
    g.drawLine(x, levelY, x + w, levelY, std::max(1.0f, 1.4f * s));
  }
}

void DuskrowAudioProcessorEditor::drawDbReadout(juce::Graphics& g, const juce::Rectangle<int> area,
                                                const float leftDb, const float rightDb) const
{
  const float s = uiScale;
  const auto bounds = area.toFloat();
  const juce::Rectangle<float> box(bounds.getX() + s, bounds.getY() + 4.0f * s,
                                   std::max(0.0f, bounds.getWidth() - 2.0f * s),
                                   std::max(0.0f, bounds.getHeight() - 8.0f * s));
  g.setColour(juce::Colours::black.withAlpha(0.68f));
  g.fillRoundedRectangle(box, 4.0f * s);
  g.setColour(juce::Colour(0xFF707070).withAlpha(0.72f));
  g.drawRoundedRectangle(box, 4.0f * s, std::max(1.0f, s));

  g.setColour(juce::Colours::white.withAlpha(0.94f));
  g.setFont(getFont(robotoTypeface, 15.0f));
  // A minimum horizontal scale of 0 lets the text shrink as far as needed to stay on one line.
  g.drawFittedText(dbReadoutText(leftDb, rightDb), area, juce::Justification::centred, 1, 0.0f);
}

void DuskrowAudioProcessorEditor::drawProfileName(juce::Graphics& g, const char* parameterID,
                                                  const juce::Rectangle<int> area) const
{
  // "pedalBProfile" selects pedal 1; any other ID falls back to pedal 0.
  const auto text = getPedalDisplayName(juce::String(parameterID) == "pedalBProfile" ? 1 : 0);

  // The largest size from 50 down to 18 base units whose text fits 95 % of the width.
  const float maxWidth = 0.95f * static_cast<float>(area.getWidth());
  float size = 50.0f;
  auto font = getFont(braindeadTypeface, size);
  // The size drops one unit per step, so there are at most 32 steps. Text still too wide at 18 is
  // left to drawFittedText to shrink.
  while (size > 18.0f && font.getStringWidthFloat(text) > maxWidth)
  {
    size -= 1.0f;
    font = getFont(braindeadTypeface, size);
  }
  g.setColour(juce::Colours::white);
  g.setFont(font);
  g.drawFittedText(text, area, juce::Justification::centred, 1, 0.0f);

  // A chevron under the name shows that it opens a menu.
  const float s = uiScale;
  const auto cx = static_cast<float>(area.getX() + area.getWidth() / 2);
  // The chevron's sizes have pixel minimums, so it stays visible at small scales.
  const float tipY = static_cast<float>(area.getBottom()) - std::max(4.0f * s, 2.0f);
  const float half = std::max(6.0f * s, 4.0f);
  const float topY = tipY - std::max(5.0f * s, 3.0f);
  juce::Path chevron;
  chevron.startNewSubPath(cx - half, topY);
  chevron.lineTo(cx, tipY);
  chevron.lineTo(cx + half, topY);
  g.setColour(kAccent);
  g.strokePath(chevron, juce::PathStrokeType(std::max(1.5f * s, 1.0f), juce::PathStrokeType::curved,
                                             juce::PathStrokeType::rounded));
}
