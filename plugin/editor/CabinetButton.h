#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The small "CAB" control between the pedals that opens the cabinet panel: a dark plate
// with the board's accent outline, a lamp lit while the cabinet is on, and the playing
// cabinet's name (a built-in's or the IR file's).
class CabinetButton : public juce::Button
{
public:
  CabinetButton();

  void setTypeface(juce::Typeface::Ptr typeface) { labelTypeface = std::move(typeface); }
  // Repaints only when something shown changed.
  void show(bool cabinetOn, const juce::String& cabinetName);
  bool isOnShown() const { return on; }
  const juce::String& getShownName() const { return name; }

protected:
  void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

private:
  juce::Typeface::Ptr labelTypeface;
  bool on = false;
  juce::String name;
};
