/*
 * Turns a window size into one uniform scale and a centred origin, and builds fonts at a given
 * pixel height.
 */
#include "editor/BaseLayout.h"

#include <algorithm>
#include <cmath>

namespace hollowgrit::editor
{

int roundHalfAway(const float value)
{
  return static_cast<int>(std::round(value));
}

BaseMapping BaseMapping::forSize(const int width, const int height)
{
  const float s = std::min(static_cast<float>(width) / kBaseWidth, static_cast<float>(height) / kBaseHeight);
  // Example for 1500×800: s = min(1.5, 1.0) = 1, originX = (1500 − 1000) / 2 = 250 and originY =
  // 0.
  return {s, (width - roundHalfAway(kBaseWidth * s)) / 2, (height - roundHalfAway(kBaseHeight * s)) / 2};
}

juce::Rectangle<int> BaseMapping::map(const float left, const float top, const float right, const float bottom) const
{
  return {x(left), y(top), length(right - left), length(bottom - top)};
}

juce::Font makeFont(const juce::Typeface::Ptr& typeface, const float height)
{
  if (typeface != nullptr)
    return juce::Font(typeface).withHeight(height);
  return juce::Font(height);
}

} // namespace hollowgrit::editor
