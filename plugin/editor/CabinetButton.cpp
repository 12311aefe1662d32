/*
 * Paints the cabinet control from the state that show stores. show repaints only when the lamp
 * state or the name actually changed.
 */
#include "editor/CabinetButton.h"

#include "editor/BaseLayout.h"

using hollowgrit::editor::kAccent;

CabinetButton::CabinetButton()
: juce::Button("Cabinet")
{
  setTooltip("Cabinet...");
}

void CabinetButton::show(const bool cabinetOn, const juce::String& cabinetName)
{
  if (on == cabinetOn && name == cabinetName)
    return;
  on = cabinetOn;
  name = cabinetName;
  repaint();
}

void CabinetButton::paintButton(juce::Graphics& g, const bool highlighted, const bool down)
{
  // The one-pixel inset keeps the stroked outline inside the bounds.
  const auto bounds = getLocalBounds().toFloat().reduced(1.0f);
  const float corner = bounds.getHeight() * 0.18f;
  g.setColour(juce::Colour(0xFF0E0D0D).withAlpha(down ? 0.95f : 0.8f));
  g.fillRoundedRectangle(bounds, corner);
  // The outline is full accent while the cabinet is on or the control is hovered, and faded
  // otherwise.
  g.setColour(on || highlighted ? kAccent : kAccent.withAlpha(0.6f));
  g.drawRoundedRectangle(bounds, corner, std::max(1.0f, bounds.getHeight() * 0.04f));

  const float h = bounds.getHeight();
  // The top half holds the "CAB" label, with the lamp cut from its right end. The bottom half
  // shows the name.
  auto top = bounds.withHeight(h * 0.5f).reduced(h * 0.12f, h * 0.06f);
  const float lampSize = top.getHeight() * 0.55f;
  const auto lamp = top.removeFromRight(lampSize).withSizeKeepingCentre(lampSize, lampSize);
  g.setColour(on ? juce::Colour(0xFFFF4B3A) : juce::Colour(0xFF3A1613));
  g.fillEllipse(lamp);
  g.setFont(hollowgrit::editor::makeFont(labelTypeface, h * 0.3f));
  g.setColour(juce::Colour(0xFFE8E0D0));
  g.drawText("CAB", top.toNearestInt(), juce::Justification::centredLeft);
  g.setFont(hollowgrit::editor::makeFont(labelTypeface, h * 0.24f));
  g.setColour(on ? kAccent : juce::Colour(0xFF8A8078));
  // The name stays on one line and is squeezed to as little as 60 % width before it is truncated.
  g.drawFittedText(name, bounds.withTrimmedTop(h * 0.5f).reduced(h * 0.1f, h * 0.04f).toNearestInt(),
                   juce::Justification::centred, 1, 0.6f);
}
