#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small "LOAD" tab beside a pedal's display that opens its model-file menu: a dark
// plate with an accent outline, lit while the pedal plays a user model.
class ModelLoadButton : public juce::Button
{
public:
  ModelLoadButton();

  void setTypeface(juce::Typeface::Ptr typeface) { labelTypeface = std::move(typeface); }
  // Lit: the pedal plays a model file rather than a built-in profile.
  void setLit(bool shouldBeLit);
  bool isLit() const { return lit; }

protected:
  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
  juce::Typeface::Ptr labelTypeface;
  bool lit = false;
};
