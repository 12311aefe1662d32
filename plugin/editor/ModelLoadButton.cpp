/*
 * Draws a juce::Button as a rounded dark plate with an accent outline and a centred "LOAD" label.
 * It also keeps a lit flag that setLit changes, and paintButton reads that flag along with the
 * hover and press states on each repaint.
 */
#include "editor/ModelLoadButton.h"

#include "editor/BaseLayout.h"

using hollowgrit::editor::kAccent;

ModelLoadButton::ModelLoadButton()
: juce::Button("Load model file")
{
  setTooltip("Load model file...");
}

void ModelLoadButton::setLit(const bool shouldBeLit)
{
  // Setting the flag to its current value returns early, so it triggers no repaint.
  if (lit == shouldBeLit)
    return;
  lit = shouldBeLit;
  repaint();
}

void ModelLoadButton::paintButton(juce::Graphics& g, const bool highlighted, const bool down)
{
  const auto bounds = getLocalBounds().toFloat().reduced(1.0f);
  const float corner = bounds.getHeight() * 0.3f;
  g.setColour(juce::Colour(0xFF0E0D0D).withAlpha(down ? 0.95f : 0.8f));
  g.fillRoundedRectangle(bounds, corner);
  g.setColour(lit || highlighted ? kAccent : kAccent.withAlpha(0.6f));
  g.drawRoundedRectangle(bounds, corner, std::max(1.0f, bounds.getHeight() * 0.07f));
  g.setFont(hollowgrit::editor::makeFont(labelTypeface, bounds.getHeight() * 0.55f));
  g.setColour(lit ? kAccent : juce::Colour(0xFFE8E0D0));
  g.drawFittedText("LOAD", bounds.toNearestInt(), juce::Justification::centred, 1, 0.5f);
}
