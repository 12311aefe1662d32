#pragma once

#include <juce_graphics/juce_graphics.h>

namespace hollowgrit::editor
{

// Width and height of the artwork's coordinate space, in which every position is given.
constexpr float kBaseWidth = 1000.0f;
constexpr float kBaseHeight = 800.0f;

// The editor's accent colour.
const juce::Colour kAccent{0xFFD9828B};

// Nearest integer, halves away from zero.
int roundHalfAway(float value);

// How base units map to pixels in a window: one uniform scale and the pixel position of the
// base origin, which centres the scaled artwork between bars on the longer side.
struct BaseMapping
{
  float scale = 1.0f;
  int originX = 0;
  int originY = 0;

  static BaseMapping forSize(int width, int height);

  // The base rectangle with the given edges in pixels. The size is rounded from the scaled
  // extent, not taken as the difference of rounded edges, so equal base sizes stay equal.
  juce::Rectangle<int> map(float left, float top, float right, float bottom) const;
  int x(float baseX) const { return roundHalfAway(baseX * scale) + originX; }
  int y(float baseY) const { return roundHalfAway(baseY * scale) + originY; }
  int length(float baseLength) const { return roundHalfAway(baseLength * scale); }
};

// JUCE 7 has no FontOptions: a font of the typeface at a pixel height, or of the default
// typeface when there is none.
juce::Font makeFont(const juce::Typeface::Ptr& typeface, float height);

} // namespace hollowgrit::editor
