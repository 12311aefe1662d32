/*
 * Builds the plugin window on a 1000 by 800 design whose rectangles are mapped to the current size
 * through BaseMapping. The constructor loads images and fonts before configuring the controls that
 * draw with them. It then binds the knobs, switches and profile boxes to processor parameters
 * through attachments, and starts a 24 Hz timer. resized recomputes scale and origin and places
 * every child from its base rectangle. paint draws the letterboxed background, meters, readouts,
 * profile names and load errors. Assets come from embedded data first and from resource folders on
 * disk otherwise.
 */
#include "PluginEditor.h"

#include <array>

#include <BinaryData.h>

#include "EmbeddedResources.h"
#include "editor/BaseLayout.h"

using hollowgrit::editor::BaseMapping;
using hollowgrit::editor::roundHalfAway;

namespace
{
// Pairs a file name with the embedded bytes and their size from BinaryData.
struct EmbeddedImage
{
  const char* fileName;
  const char* data;
  int size;
};

// The images the editor may take from the embedded resources; other names come only from disk.
const std::array<EmbeddedImage, 14> embeddedImages{{
  {"background.png", BinaryData::background_png, BinaryData::background_pngSize},
  {"background_new.png", BinaryData::background_new_png, BinaryData::background_new_pngSize},
  {"orangeknob101.png", BinaryData::orangeknob101_png, BinaryData::orangeknob101_pngSize},
  {"light.png", BinaryData::light_png, BinaryData::light_pngSize},
  {"pedal_toggle.png", BinaryData::pedal_toggle_png, BinaryData::pedal_toggle_pngSize},
  {"lefty.png", BinaryData::lefty_png, BinaryData::lefty_pngSize},
  {"lefty_hover.png", BinaryData::lefty_hover_png, BinaryData::lefty_hover_pngSize},
  {"lefty_clicked.png", BinaryData::lefty_clicked_png, BinaryData::lefty_clicked_pngSize},
  {"righty.png", BinaryData::righty_png, BinaryData::righty_pngSize},
  {"righty_hover.png", BinaryData::righty_hover_png, BinaryData::righty_hover_pngSize},
  {"righty_clicked.png", BinaryData::righty_clicked_png, BinaryData::righty_clicked_pngSize},
  {"info.png", BinaryData::info_png, BinaryData::info_pngSize},
  {"info_clicked.png", BinaryData::info_clicked_png, BinaryData::info_clicked_pngSize},
  {"about.png", BinaryData::about_png, BinaryData::about_pngSize},
}};

// Frame count of the knob film strip handed to filmStripLookAndFeel.
constexpr int kKnobStripFrames = 101;
// Frame count of the strips shared by the switches and the lamps.
constexpr int kToggleStripFrames = 2;
// 1000 / 800 = 1.25, the base design's width over height; the resize limits below keep the same
// ratio.
constexpr float kAspectRatio = 1.25f;
// Angles are in radians clockwise from twelve o'clock: 1.25π is 225 degrees and 2.75π is 495
// degrees. That gives a 270 degree sweep through the top.
constexpr float kRotaryStart = juce::MathConstants<float>::pi * 1.25f;
constexpr float kRotaryEnd = juce::MathConstants<float>::pi * 2.75f;
// Pixels of drag that cover a top knob's whole range.
constexpr int kTopKnobDragPixels = 180;

// Alpha zero; used to hide the stock text, tick, outline and tint drawing of controls.
const juce::Colour kTransparent{0x00000000};

// A rectangle in base design coordinates as left, top, width and height; toPixels scales it.
struct BaseRect
{
  float x, y, w, h;
};

constexpr BaseRect kToneKnob{369, 67, 56, 56};
constexpr BaseRect kMidKnob{472, 67, 56, 56};
constexpr BaseRect kShapeKnob{568, 67, 56, 56};
constexpr BaseRect kInfoButton{144, 150, 32, 32};
constexpr BaseRect kInputKnob{166, 186, 128, 128};
constexpr BaseRect kGateKnob{344, 186, 128, 128};
constexpr BaseRect kTightKnob{534, 186, 128, 128};
constexpr BaseRect kOutputKnob{708, 186, 128, 128};
constexpr BaseRect kMixKnob{198, 411, 128, 128};
// Fractional values are kept, since scaledRect takes floats and rounds only after scaling.
constexpr BaseRect kPedalALamp{313.05f, 429.45f, 96.9f, 93.1f};
constexpr BaseRect kPedalBLamp{585.05f, 429.45f, 96.9f, 93.1f};
constexpr BaseRect kPedalAName{182, 526, 156, 78};
constexpr BaseRect kPedalBName{656, 526, 156, 78};
constexpr BaseRect kPedalACombo{192, 534, 136, 70};
constexpr BaseRect kPedalBCombo{666, 534, 136, 70};
constexpr BaseRect kPedalAPrev{119, 545, 72, 41};
constexpr BaseRect kPedalANext{330, 546, 70, 40};
constexpr BaseRect kPedalBPrev{595, 545, 72, 41};
constexpr BaseRect kPedalBNext{810, 546, 70, 40};
constexpr BaseRect kPedalALoad{348, 592, 44, 22};
constexpr BaseRect kPedalBLoad{822, 592, 44, 22};
constexpr BaseRect kPedalAError{112, 606, 232, 18};
constexpr BaseRect kPedalBError{586, 606, 232, 18};
constexpr BaseRect kPedalASwitch{230, 643, 66, 71};
constexpr BaseRect kPedalBSwitch{703, 643, 66, 71};
// In the free space between the pedals, under the cable.
constexpr BaseRect kCabinetButton{446, 700, 108, 54};
// At the top of that space, above the cable's jacks.
constexpr BaseRect kPresetControl{434, 378, 132, 66};
// Meters 0 and 1 sit on the left and feed the input readout; 2 and 3 sit on the right and feed the
// output readout.
constexpr std::array<BaseRect, 4> kMeters{{{32, 165, 14, 550}, {52, 165, 14, 550}, {932, 165, 14, 550},
                                            {952, 165, 14, 550}}};
constexpr BaseRect kInputReadout{16, 730, 66, 34};
constexpr BaseRect kOutputReadout{918, 730, 66, 34};

juce::Rectangle<int> toPixels(const DuskrowAudioProcessorEditor& editor, const BaseRect& r)
{
  // Converts width and height to edges: kToneKnob (369, 67, 56, 56) becomes edges 369, 67, 425,
  // 123 before scaling.
  return editor.scaledRect(r.x, r.y, r.x + r.w, r.y + r.h);
}
} // namespace

DuskrowAudioProcessorEditor::DuskrowAudioProcessorEditor(DuskrowAudioProcessor& p, RecentModelFiles::Location settings,
                                                         juce::File presetFolder)
: juce::AudioProcessorEditor(p)
, audioProcessor(p)
, cabinetPanel(p, settings)
, presetControl(p, std::move(presetFolder), std::make_unique<AsyncPresetDialogs>(*this))
, recentModelFiles(std::move(settings))
{
  // paint fills every pixel, black first, so the component can be marked opaque.
  setOpaque(true);
  // Images and fonts must exist before the look-and-feels, strips and buttons below take them.
  loadImages();
  loadFonts();
  filmStripLookAndFeel.setImage(knobStripImage, kKnobStripFrames);

  // The base size; the limits of 750 by 600 and 2000 by 1600 are 0.75 and 2 times it, both at the
  // 1.25 ratio.
  setSize(1000, 800);
  setResizable(true, true);
  if (auto* sizeConstrainer = getConstrainer())
    sizeConstrainer->setFixedAspectRatio(kAspectRatio);
  setResizeLimits(750, 600, 2000, 1600);

  // The three small top knobs use the outline look and their own drag sensitivity; the five large
  // knobs use the film strip.
  for (auto* knob : {&toneKnob, &midKnob, &shapeKnob})
  {
    configureTopKnob(*knob);
    addAndMakeVisible(*knob);
  }
  for (auto* knob : {&inputKnob, &gateKnob, &tightKnob, &outputKnob, &mixKnob})
  {
    configureSlider(*knob);
    addAndMakeVisible(*knob);
  }

  // Each switch and lamp shows a two-frame strip; button text and tick are made transparent so
  // only the strip is seen.
  pedalASwitch.setStrip(pedalToggleImage, kToggleStripFrames);
  pedalBSwitch.setStrip(pedalToggleImage, kToggleStripFrames);
  pedalALamp.setStrip(lampImage, kToggleStripFrames);
  pedalBLamp.setStrip(lampImage, kToggleStripFrames);
  for (auto* toggle : {&pedalASwitch, &pedalBSwitch, &pedalALamp, &pedalBLamp})
  {
    toggle->setButtonText({});
    toggle->setClickingTogglesState(true);
    toggle->setColour(juce::ToggleButton::tickColourId, kTransparent);
    toggle->setColour(juce::ToggleButton::textColourId, kTransparent);
    addAndMakeVisible(*toggle);
  }
  // The lamps only show the bypass state; clicks on them reach the mix knob beneath.
  pedalALamp.setInterceptsMouseClicks(false, false);
  pedalBLamp.setInterceptsMouseClicks(false, false);

  configureArrowButton(pedalAPrevButton, leftArrowImage, leftArrowHoverImage, leftArrowClickedImage);
  configureArrowButton(pedalANextButton, rightArrowImage, rightArrowHoverImage, rightArrowClickedImage);
  configureArrowButton(pedalBPrevButton, leftArrowImage, leftArrowHoverImage, leftArrowClickedImage);
  configureArrowButton(pedalBNextButton, rightArrowImage, rightArrowHoverImage, rightArrowClickedImage);
  // The info button has no hover image of its own, so its normal image serves for hover too.
  configureArrowButton(infoButton, infoImage, infoImage, infoClickedImage);
  for (auto* button : {&pedalAPrevButton, &pedalANextButton, &pedalBPrevButton, &pedalBNextButton, &infoButton})
    addAndMakeVisible(*button);

  const auto profileNames = DuskrowAudioProcessor::getProfileNames();
  for (int i = 0; i < profileNames.size(); ++i)
  {
    // Item IDs start at 1 because a ComboBox treats ID 0 as nothing selected; profile index i is
    // item i + 1.
    pedalACombo.addItem(profileNames[i], i + 1);
    pedalBCombo.addItem(profileNames[i], i + 1);
  }
  configureComboBox(pedalACombo);
  configureComboBox(pedalBCombo);
  addAndMakeVisible(pedalACombo);
  addAndMakeVisible(pedalBCombo);

  // JUCE 7 takes a pop-up menu's colours from its look-and-feel, not from the component
  // that opens it: the profile menus and the model menus share these.
  profileComboLookAndFeel.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFFFFFFFF));
  profileComboLookAndFeel.setColour(juce::PopupMenu::textColourId, juce::Colour(0xFF000000));
  profileComboLookAndFeel.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF0078D7));
  profileComboLookAndFeel.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFFFFFFF));
  profileComboLookAndFeel.setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xFF000000));
  for (int pedal = 0; pedal < 2; ++pedal)
  {
    // pedal is captured by value, so each load button opens the menu for its own pedal.
    auto& button = getModelLoadButton(pedal);
    button.setTypeface(robotoTypeface);
    button.setLookAndFeel(&profileComboLookAndFeel);
    button.onClick = [this, pedal] { showModelMenu(pedal); };
    addAndMakeVisible(button);
  }
  // What already plays when the editor opens is not news to the recent files.
  for (int pedal = 0; pedal < 2; ++pedal)
    playingModelPaths[static_cast<std::size_t>(pedal)] = playingModelPath(pedal);

  // Arrows step the profile parameter by one, wrapping at both ends.
  pedalAPrevButton.onClick = [this] { stepChoice("pedalAProfile", -1); };
  pedalANextButton.onClick = [this] { stepChoice("pedalAProfile", 1); };
  pedalBPrevButton.onClick = [this] { stepChoice("pedalBProfile", -1); };
  pedalBNextButton.onClick = [this] { stepChoice("pedalBProfile", 1); };
  infoButton.onClick = [this] {
    // Brought to front when shown so it covers controls added after it.
    aboutOverlay.setVisible(!aboutOverlay.isVisible());
    if (aboutOverlay.isVisible())
      aboutOverlay.toFront(false);
  };

  cabinetButton.setTypeface(robotoTypeface);
  cabinetButton.onClick = [this] {
    cabinetPanel.setVisible(!cabinetPanel.isVisible());
    if (cabinetPanel.isVisible())
      cabinetPanel.toFront(false);
  };
  addAndMakeVisible(cabinetButton);
  presetControl.setTypeface(robotoTypeface);
  presetControl.setLookAndFeel(&profileComboLookAndFeel);
  addAndMakeVisible(presetControl);
  cabinetPanel.setLooks(robotoTypeface, &outlineKnobLookAndFeel, &profileComboLookAndFeel);
  // Added hidden with addChildComponent; the cabinet button toggles it, and it covers the whole
  // window.
  cabinetPanel.setVisible(false);
  cabinetPanel.setBounds(getLocalBounds());
  addChildComponent(cabinetPanel);

  aboutOverlay.setAssets(aboutImage, robotoTypeface);
  aboutOverlay.setVisible(false);
  aboutOverlay.setBounds(getLocalBounds());
  addChildComponent(aboutOverlay);

  auto& state = audioProcessor.parameters;
  toneAttachment = std::make_unique<SliderAttachment>(state, "tone", toneKnob);
  midAttachment = std::make_unique<SliderAttachment>(state, "mid", midKnob);
  shapeAttachment = std::make_unique<SliderAttachment>(state, "shape", shapeKnob);
  inputAttachment = std::make_unique<SliderAttachment>(state, "input", inputKnob);
  mixAttachment = std::make_unique<SliderAttachment>(state, "pedalAMix", mixKnob);
  gateAttachment = std::make_unique<SliderAttachment>(state, "gateThreshold", gateKnob);
  tightAttachment = std::make_unique<SliderAttachment>(state, "tight", tightKnob);
  outputAttachment = std::make_unique<SliderAttachment>(state, "output", outputKnob);
  // Switch and lamp of a pedal are bound to the same bypass parameter, so both always show its
  // state.
  pedalASwitchAttachment = std::make_unique<ButtonAttachment>(state, "pedalABypass", pedalASwitch);
  pedalBSwitchAttachment = std::make_unique<ButtonAttachment>(state, "pedalBBypass", pedalBSwitch);
  pedalALampAttachment = std::make_unique<ButtonAttachment>(state, "pedalABypass", pedalALamp);
  pedalBLampAttachment = std::make_unique<ButtonAttachment>(state, "pedalBBypass", pedalBLamp);
  pedalAComboAttachment = std::make_unique<ComboBoxAttachment>(state, "pedalAProfile", pedalACombo);
  pedalBComboAttachment = std::make_unique<ComboBoxAttachment>(state, "pedalBProfile", pedalBCombo);

  lastTickMs = juce::Time::getMillisecondCounterHiRes();
  // Shows the cabinet state once before the first timer tick.
  followCabinet();
  startTimerHz(24);
}

DuskrowAudioProcessorEditor::~DuskrowAudioProcessorEditor()
{
  // Stopped first so no tick runs while members are torn down.
  stopTimer();
  // Look-and-feels are detached from every control that was given one, so none is left pointing at
  // a look-and-feel member when it is destroyed.
  for (auto* knob : {&toneKnob, &midKnob, &shapeKnob, &inputKnob, &gateKnob, &tightKnob, &outputKnob, &mixKnob})
    knob->setLookAndFeel(nullptr);
  pedalACombo.setLookAndFeel(nullptr);
  pedalBCombo.setLookAndFeel(nullptr);
  pedalALoadButton.setLookAndFeel(nullptr);
  pedalBLoadButton.setLookAndFeel(nullptr);
  presetControl.setLookAndFeel(nullptr);

  // Attachments hold their controls and parameters; they are released here, in reverse order of
  // creation, before any control goes.
  pedalBComboAttachment.reset();
  pedalAComboAttachment.reset();
  pedalBLampAttachment.reset();
  pedalALampAttachment.reset();
  pedalBSwitchAttachment.reset();
  pedalASwitchAttachment.reset();
  outputAttachment.reset();
  tightAttachment.reset();
  gateAttachment.reset();
  mixAttachment.reset();
  inputAttachment.reset();
  shapeAttachment.reset();
  midAttachment.reset();
  toneAttachment.reset();
}

void DuskrowAudioProcessorEditor::followCabinet()
{
  // The raw cabActive value counts as on above 0.5.
  cabinetButton.show(audioProcessor.parameters.getRawParameterValue("cabActive")->load() > 0.5f,
                     audioProcessor.getCabinetName());
  cabinetPanel.refresh();
}

juce::Rectangle<int> DuskrowAudioProcessorEditor::scaledRect(const float left, const float top, const float right,
                                                             const float bottom) const
{
  // uiScale and the origin come from resized, so rectangles follow the current window size.
  return BaseMapping{uiScale, originX, originY}.map(left, top, right, bottom);
}

juce::Font DuskrowAudioProcessorEditor::getFont(const juce::Typeface::Ptr typeface, const float baseHeight) const
{
  // Example: base height 14 at uiScale 1.5 gives a 21 pixel font.
  return hollowgrit::editor::makeFont(typeface, baseHeight * uiScale);
}

void DuskrowAudioProcessorEditor::paint(juce::Graphics& g)
{
  // Black fills the bars left around the scaled design when the window's shape differs from 1.25.
  g.fillAll(juce::Colour(0xFF000000));
  if (backgroundImage.isValid())
  {
    // Example: uiScale 0.75 gives a 750 by 600 area placed at the origin.
    const auto area = juce::Rectangle<int>(originX, originY, roundHalfAway(1000.0f * uiScale),
                                           roundHalfAway(800.0f * uiScale));
    g.drawImage(backgroundImage, area.toFloat(), juce::RectanglePlacement::stretchToFit);
  }
  else
  {
    // Without a background image the whole window, bars included, gets a dark fill.
    g.fillAll(juce::Colour(0xFF181716));
  }

  for (int i = 0; i < 4; ++i)
    drawVerticalMeter(g, toPixels(*this, kMeters[static_cast<std::size_t>(i)]), displayLevelDb[i], rmsMarkerDb[i]);
  drawDbReadout(g, toPixels(*this, kInputReadout), displayLevelDb[0], displayLevelDb[1]);
  drawDbReadout(g, toPixels(*this, kOutputReadout), displayLevelDb[2], displayLevelDb[3]);
  drawProfileName(g, "pedalAProfile", toPixels(*this, kPedalAName));
  drawProfileName(g, "pedalBProfile", toPixels(*this, kPedalBName));
  drawLoadError(g, 0, toPixels(*this, kPedalAError));
  drawLoadError(g, 1, toPixels(*this, kPedalBError));
}

void DuskrowAudioProcessorEditor::resized()
{
  const auto mapping = BaseMapping::forSize(getWidth(), getHeight());
  // Scale and origin are stored before placing anything, since toPixels reads them.
  uiScale = mapping.scale;
  originX = mapping.originX;
  originY = mapping.originY;

  const auto place = [this](juce::Component& component, const BaseRect& r) { component.setBounds(toPixels(*this, r)); };
  place(toneKnob, kToneKnob);
  place(midKnob, kMidKnob);
  place(shapeKnob, kShapeKnob);
  place(infoButton, kInfoButton);
  place(inputKnob, kInputKnob);
  place(gateKnob, kGateKnob);
  place(tightKnob, kTightKnob);
  place(outputKnob, kOutputKnob);
  place(mixKnob, kMixKnob);
  place(pedalALamp, kPedalALamp);
  place(pedalBLamp, kPedalBLamp);
  place(pedalACombo, kPedalACombo);
  place(pedalBCombo, kPedalBCombo);
  place(pedalALoadButton, kPedalALoad);
  place(pedalBLoadButton, kPedalBLoad);
  place(pedalAPrevButton, kPedalAPrev);
  place(pedalANextButton, kPedalANext);
  place(pedalBPrevButton, kPedalBPrev);
  place(pedalBNextButton, kPedalBNext);
  place(pedalASwitch, kPedalASwitch);
  place(pedalBSwitch, kPedalBSwitch);
  place(cabinetButton, kCabinetButton);
  place(presetControl, kPresetControl);
  // The full-window panels are resized too, and the about overlay is kept in front.
  cabinetPanel.setBounds(getLocalBounds());

  aboutOverlay.setBounds(getLocalBounds());
  if (aboutOverlay.isVisible())
    aboutOverlay.toFront(false);
}

void DuskrowAudioProcessorEditor::loadImages()
{
  // Only names listed in embeddedImages can come from memory; any other name is read from disk.
  backgroundImage = loadImageAsset("background_new.png");
  knobStripImage = loadImageAsset("orangeknob101.png");
  pedalToggleImage = loadImageAsset("pedal_toggle.png");
  lampImage = loadImageAsset("light.png");
  leftArrowImage = loadImageAsset("lefty.png");
  leftArrowHoverImage = loadImageAsset("lefty_hover.png");
  leftArrowClickedImage = loadImageAsset("lefty_clicked.png");
  rightArrowImage = loadImageAsset("righty.png");
  rightArrowHoverImage = loadImageAsset("righty_hover.png");
  rightArrowClickedImage = loadImageAsset("righty_clicked.png");
  infoImage = loadImageAsset("info.png");
  infoClickedImage = loadImageAsset("info_clicked.png");
  aboutImage = loadImageAsset("about.png");
}

void DuskrowAudioProcessorEditor::loadFonts()
{
  // A missing font leaves a null typeface.
  robotoTypeface = loadTypefaceAsset("Roboto-Regular.ttf");
  braindeadTypeface = loadTypefaceAsset("braindead.ttf");
}

juce::Image DuskrowAudioProcessorEditor::loadImageAsset(const juce::String& fileName) const
{
  for (const auto& embedded : embeddedImages)
  {
    if (fileName == embedded.fileName)
    {
      // The first entry with a matching name is used; if its bytes do not decode, the loop stops
      // and the disk copy is tried.
      const auto image = juce::ImageCache::getFromMemory(embedded.data, embedded.size);
      if (image.isValid())
        return image;
      break;
    }
  }
  // With no file found, findResourceFile returns an empty File and this yields an invalid image,
  // which paint and configureArrowButton check for.
  return juce::ImageFileFormat::loadFrom(findResourceFile(fileName));
}

juce::Typeface::Ptr DuskrowAudioProcessorEditor::loadTypefaceAsset(const juce::String& fileName) const
{
  int size = 0;
  // getNamedResourceByOriginalFilename writes the byte count into size when it finds the resource.
  if (const char* data = getNamedResourceByOriginalFilename(fileName, size); data != nullptr)
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<std::size_t>(size));

  const auto file = findResourceFile(fileName);
  juce::MemoryBlock block;
  if (file.existsAsFile() && file.loadFileAsData(block))
    return juce::Typeface::createSystemTypefaceFor(block.getData(), block.getSize());
  // Neither embedded nor readable on disk.
  return nullptr;
}

juce::File DuskrowAudioProcessorEditor::findResourceFile(const juce::String& fileName) const
{
  const auto executable = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
  const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
  // Beside the executable, beside its folder (a macOS bundle's Contents/Resources), then
  // folders of the working directory for builds run in place.
  const juce::File candidates[] = {
    executable.getSiblingFile("Resources").getChildFile(fileName),
    executable.getParentDirectory().getSiblingFile("Resources").getChildFile(fileName),
    workingDirectory.getChildFile("Resources").getChildFile(fileName),
    workingDirectory.getChildFile("HOLLOWGRIT_JUCE").getChildFile("Resources").getChildFile(fileName),
  };
  for (const auto& candidate : candidates)
    if (candidate.existsAsFile())
      return candidate;
  // An empty File when no candidate exists.
  return {};
}

void DuskrowAudioProcessorEditor::configureTopKnob(juce::Slider& slider)
{
  slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
  slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  // true stops the knob at both ends instead of wrapping round.
  slider.setRotaryParameters(kRotaryStart, kRotaryEnd, true);
  slider.setMouseDragSensitivity(kTopKnobDragPixels);
  slider.setLookAndFeel(&outlineKnobLookAndFeel);
}

void DuskrowAudioProcessorEditor::configureSlider(juce::Slider& slider)
{
  slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
  slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  slider.setRotaryParameters(kRotaryStart, kRotaryEnd, true);
  // No drag sensitivity is set here, so the large knobs keep the slider's default.
  slider.setLookAndFeel(&filmStripLookAndFeel);
}

void DuskrowAudioProcessorEditor::configureArrowButton(juce::ImageButton& button, const juce::Image& normal,
                                                       const juce::Image& hover, const juce::Image& clicked)
{
  // Missing hover or clicked images fall back to the normal one; transparent overlays add no tint.
  // The last argument 0.0f is the hit-test alpha threshold, so the whole bounds take clicks.
  button.setImages(false, true, true, normal, 1.0f, kTransparent, hover.isValid() ? hover : normal, 1.0f,
                   kTransparent, clicked.isValid() ? clicked : normal, 1.0f, kTransparent, 0.0f);
}

void DuskrowAudioProcessorEditor::configureComboBox(juce::ComboBox& box)
{
  box.setLookAndFeel(&profileComboLookAndFeel);
  box.setJustificationType(juce::Justification::centred);
  // With the body and text transparent, the box shows nothing itself; drawProfileName paints the
  // name over it and the box only opens the menu.
  box.setTextWhenNothingSelected({});
  // Scrolling over the pedal therefore never changes its profile.
  box.setScrollWheelEnabled(false);

  box.setColour(juce::ComboBox::backgroundColourId, kTransparent);
  box.setColour(juce::ComboBox::textColourId, kTransparent);
  box.setColour(juce::ComboBox::outlineColourId, kTransparent);
  box.setColour(juce::ComboBox::buttonColourId, kTransparent);
  box.setColour(juce::ComboBox::arrowColourId, hollowgrit::editor::kAccent.withAlpha(0.75f));

  // Set on the box as well as on the shared look-and-feel.
  box.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFFFFFFFF));
  box.setColour(juce::PopupMenu::textColourId, juce::Colour(0xFF000000));
  box.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF0078D7));
  box.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFFFFFFF));
}

void DuskrowAudioProcessorEditor::stepChoice(const char* parameterID, const int delta)
{
  auto* parameter = audioProcessor.parameters.getParameter(parameterID);
  if (parameter == nullptr)
    return;
  const int n = DuskrowAudioProcessor::getProfileNames().size();
  // The normalised value maps back to an index: with n = 10 a value of 1.0 gives 9.
  const int index = roundHalfAway(parameter->getValue() * static_cast<float>(n - 1));
  // Adding n keeps the sum non-negative: index 0 with delta -1 gives (-1 + 10 + 0) % 10 = 9.
  const int newIndex = (delta + n + index) % n;
  // The gesture brackets the change so a host records one edit.
  parameter->beginChangeGesture();
  parameter->setValueNotifyingHost(static_cast<float>(newIndex) / static_cast<float>(n - 1));
  parameter->endChangeGesture();
  repaint();
}

int DuskrowAudioProcessorEditor::getProfileIndex(const char* parameterID) const
{
  const int n = DuskrowAudioProcessor::getProfileNames().size();
  const auto* value = audioProcessor.parameters.getRawParameterValue(parameterID);
  if (value == nullptr)
    return 0;
  // The raw value is the unnormalised index; it is rounded and clamped to 0 through n - 1, and a
  // missing parameter reads as 0.
  return juce::jlimit(0, n - 1, roundHalfAway(value->load()));
}
