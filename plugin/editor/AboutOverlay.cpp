/*
 * Draws a darkened overlay over the whole window, with a text panel whose link rows can be
 * clicked. Every position is given in the artwork's base units and turned into pixels through
 * BaseMapping for the component's current size, so paint and mouseDown hit the same places at any
 * window size. paint lays the text out one row per line, from a fixed top and line height.
 * mouseDown tests the close box and then the rows in linkRows, which must stay in step with those
 * painted rows. Any click hides the overlay, after opening a link if one was hit.
 */
#include <array>

#include "PluginEditor.h"
#include "editor/BaseLayout.h"

using hollowgrit::editor::BaseMapping;
using hollowgrit::editor::kAccent;

namespace
{
// One line per row of the panel; the trailing line break ends the last row.
const char* const aboutText = "HOLLOWGRIT\n"
                              "By Tallowmere Sound\n"
                              "https://tallowmere.example/\n"
                              "https://social.example/@tallowmere\n"
                              "\n"
                              "Development and GUI\n"
                              "https://dev@tallowmere.example\n"
                              "Developed by The HOLLOWGRIT developers\n"
                              "Artwork by Tallowmere Sound art department\n"
                              "https://tallowmere.example/art\n"
                              "VST is a trademark of Steinberg Media Technologies GmbH\n"
                              "\n"
                              "\n"
                              "Copyright (c) 2026 Tallowmere Sound. HOLLOWGRIT.\n";

const juce::Colour kCream{0xB4FFF5EC};

// The text column's edges, the first row's top and the row pitch, in base units. The tops in
// linkRows follow from them: line index 2 starts at 317 + 2 × 18 = 353.
constexpr float kTextLeft = 206.0f;
constexpr float kTextRight = 782.0f;
constexpr float kTextTop = 317.0f;
constexpr float kLineHeight = 18.0f;
// The clickable width of a link row is narrower than the text column, so a click to the right of a
// link only closes the panel.
constexpr float kLinkWidth = 287.0f;

struct LinkRow
{
  float top;
  const char* url;
};

// The rows of text lines 2, 3, 6 and 9 and what each opens.
const std::array<LinkRow, 4> linkRows{{
  {353.0f, "https://tallowmere.example/"},
  {371.0f, "https://social.example/@tallowmere"},
  {425.0f, "mailto:dev@tallowmere.example"},
  {479.0f, "https://tallowmere.example/art"},
}};

bool isLinkLine(const juce::String& line)
{
  // This only picks the colour: a line containing "http" or an '@' is drawn in the accent colour.
  // Whether a row can be clicked depends on linkRows alone.
  return line.containsIgnoreCase("http") || line.containsChar('@');
}
} // namespace

DuskrowAudioProcessorEditor::AboutOverlay::AboutOverlay()
: launchLink([](const juce::URL& url) { url.launchInDefaultBrowser(); })
{
}

void DuskrowAudioProcessorEditor::AboutOverlay::setAssets(juce::Image panelImage, juce::Typeface::Ptr textTypeface)
{
  image = std::move(panelImage);
  typeface = std::move(textTypeface);
  setInterceptsMouseClicks(true, true);
}

void DuskrowAudioProcessorEditor::AboutOverlay::setLinkLauncher(LinkLauncher launcher)
{
  launchLink = std::move(launcher);
}

juce::Rectangle<int> DuskrowAudioProcessorEditor::AboutOverlay::scaledRect(const float left, const float top,
                                                                           const float right,
                                                                           const float bottom) const
{
  // The mapping is rebuilt from the current size on every call, so nothing goes stale after a
  // resize.
  return BaseMapping::forSize(getWidth(), getHeight()).map(left, top, right, bottom);
}

juce::Font DuskrowAudioProcessorEditor::AboutOverlay::getFont(const float baseHeight) const
{
  return hollowgrit::editor::makeFont(typeface, baseHeight * BaseMapping::forSize(getWidth(), getHeight()).scale);
}

void DuskrowAudioProcessorEditor::AboutOverlay::paint(juce::Graphics& g)
{
  const auto mapping = BaseMapping::forSize(getWidth(), getHeight());

  g.setColour(juce::Colours::black.withAlpha(0.7f));
  g.fillRect(getLocalBounds());
  const auto panel = scaledRect(176.0f, 282.0f, 811.0f, 640.0f);
  g.setColour(juce::Colours::black.withAlpha(0.45f));
  // When there is no image, the else branch fills the panel a second time, which darkens it
  // further.
  g.fillRect(panel);
  if (image.isValid())
  {
    // Images take the opacity of the current colour: the picture itself is drawn opaque.
    g.setOpacity(1.0f);
    g.drawImage(image, panel.toFloat(), juce::RectanglePlacement::stretchToFit);
  }
  else
    g.fillRect(panel);

  // The line height is at least one pixel, so rows still step down in a tiny window.
  const int lineHeight = std::max(1, mapping.length(kLineHeight));
  const auto font = getFont(18.0f);
  const int x0 = mapping.x(kTextLeft);
  const int x1 = mapping.x(kTextRight);
  int y = mapping.y(kTextTop);
  for (const auto& line : juce::StringArray::fromLines(aboutText))
  {
    if (line.isNotEmpty())
    {
      g.setColour(isLinkLine(line) ? kAccent : kCream);
      g.setFont(font);
      g.drawText(line, x0, y, x1 - x0, lineHeight, juce::Justification::topLeft, false);
    }
    // Empty lines advance y as well, which keeps blank rows as spacing and keeps the painted rows
    // aligned with linkRows.
    y += lineHeight;
  }

  g.setColour(kAccent);
  g.setFont(getFont(20.0f));
  g.drawText("3.2", scaledRect(746.0f, 610.0f, 781.0f, 620.0f), juce::Justification::centredLeft, false);
  g.setFont(getFont(22.0f));
  // This is the same base box as closeBox in mouseDown: both become x(771), y(292) and a square of
  // length(30).
  g.drawText("X", scaledRect(771.0f, 292.0f, 801.0f, 322.0f), juce::Justification::centred, false);
}

void DuskrowAudioProcessorEditor::AboutOverlay::mouseDown(const juce::MouseEvent& e)
{
  const auto mapping = BaseMapping::forSize(getWidth(), getHeight());
  const auto p = e.getPosition();

  const juce::Rectangle<int> closeBox(mapping.x(771.0f), mapping.y(292.0f), mapping.length(30.0f),
                                      mapping.length(30.0f));
  if (closeBox.contains(p))
  {
    // The close box takes priority: link rows are checked only when it was missed.
    setVisible(false);
    return;
  }

  const int x0 = mapping.x(kTextLeft);
  const int w = mapping.length(kLinkWidth);
  const int lh = mapping.length(kLineHeight);
  for (const auto& row : linkRows)
  {
    const int top = mapping.y(row.top);
    // The bounds are half-open, so a click on a row's lower edge belongs to the next row and never
    // to both.
    if (p.x >= x0 && p.x < x0 + w && p.y >= top && p.y < top + lh)
    {
      if (launchLink)
        launchLink(juce::URL(row.url));
      // The row pitch equals the row height, so rows never overlap and at most one link is
      // launched.
      break;
    }
  }
  // Every click outside the close box reaches this line, whether or not it hit a link.
  setVisible(false);
}
