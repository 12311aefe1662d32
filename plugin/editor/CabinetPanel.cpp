/*
 * Builds the cabinet plate. Parameter attachments tie the switch, the choice and both knobs to the
 * processor's parameters. The LOAD tab's menu and the file chooser call into the processor to load
 * IR files. Both run asynchronously and reach the panel through a SafePointer, so their results
 * are dropped if the panel has been deleted. refresh compares the processor's path, name and
 * status with what it last saw, adds newly playing files to the recent list and repaints only on
 * change. All geometry is in base units, mapped to the panel's current size.
 */
#include "editor/CabinetPanel.h"

#include "BuiltInCabinets.h"
#include "editor/BaseLayout.h"

using hollowgrit::editor::BaseMapping;
using hollowgrit::editor::kAccent;

namespace
{
// The plate and its contents, in the board's base units.
constexpr float kPlateLeft = 290.0f, kPlateTop = 196.0f, kPlateWidth = 420.0f, kPlateHeight = 340.0f;
const juce::Colour kCream{0xFFE8E0D0};
// The IR files the file chooser offers (anything else libsndfile reads can be chosen too).
constexpr const char* kSoundFilePatterns = "*.wav;*.aif;*.aiff;*.flac;*.w64;*.caf;*.ogg";
} // namespace

CabinetPanel::CabinetPanel(DuskrowAudioProcessor& processor, RecentModelFiles::Location settings)
: audioProcessor(processor)
, onAttachment(processor.parameters, "cabActive", onSwitch)
, choiceAttachment(processor.parameters, "cabModel", cabinetChoice)
, lowCutAttachment(processor.parameters, "cabLowCut", lowCutKnob)
, highCutAttachment(processor.parameters, "cabHighCut", highCutKnob)
, recentFiles(std::move(settings), RecentModelFiles::cabinetFilesKey)
{
  // The attachments fill the choice's items only when it has some.
  cabinetChoice.addItemList(BuiltInCabinets::names(), 1);
  // The raw parameter value is used as an item index; the cast truncates it to the matching
  // built-in cabinet.
  cabinetChoice.setSelectedItemIndex(static_cast<int>(processor.parameters.getRawParameterValue("cabModel")->load()),
                                     juce::dontSendNotification);
  for (auto* knob : {&lowCutKnob, &highCutKnob})
  {
    knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    // This box size is provisional; resized replaces it with one based on the knob's width.
    knob->setTextBoxStyle(juce::Slider::TextBoxBelow, true, 70, 18);
    knob->setColour(juce::Slider::textBoxTextColourId, kCream);
    knob->setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob->setTextValueSuffix(" Hz");
    addAndMakeVisible(*knob);
  }
  onSwitch.setColour(juce::ToggleButton::textColourId, kCream);
  onSwitch.setColour(juce::ToggleButton::tickColourId, kAccent);
  cabinetChoice.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF0E0D0D));
  cabinetChoice.setColour(juce::ComboBox::textColourId, kCream);
  cabinetChoice.setColour(juce::ComboBox::outlineColourId, kAccent.withAlpha(0.6f));
  cabinetChoice.setColour(juce::ComboBox::arrowColourId, kAccent);
  loadButton.setTooltip("Load IR file...");
  loadButton.onClick = [this] { showMenu(); };
  addAndMakeVisible(onSwitch);
  addAndMakeVisible(cabinetChoice);
  addAndMakeVisible(loadButton);
  setInterceptsMouseClicks(true, true);
  // What already plays when the panel opens is not news to the recent files.
  playingPath = audioProcessor.getCabinetPath();
}

CabinetPanel::~CabinetPanel()
{
  // Resets only the components that setLooks gave borrowed looks, so none of them keeps a pointer
  // to a look that may be destroyed after the panel.
  for (juce::Component* c : std::initializer_list<juce::Component*>{&lowCutKnob, &highCutKnob, &loadButton})
    c->setLookAndFeel(nullptr);
}

void CabinetPanel::setLooks(juce::Typeface::Ptr textTypeface, juce::LookAndFeel* knobLook, juce::LookAndFeel* menuLook)
{
  typeface = std::move(textTypeface);
  loadButton.setTypeface(typeface);
  lowCutKnob.setLookAndFeel(knobLook);
  highCutKnob.setLookAndFeel(knobLook);
  loadButton.setLookAndFeel(menuLook);
}

juce::Rectangle<int> CabinetPanel::scaled(const float left, const float top, const float width, const float height) const
{
  // Takes a width and height, not right and bottom edges, and converts them for BaseMapping::map.
  return BaseMapping::forSize(getWidth(), getHeight()).map(left, top, left + width, top + height);
}

juce::Font CabinetPanel::font(const float baseHeight) const
{
  return hollowgrit::editor::makeFont(typeface, baseHeight * BaseMapping::forSize(getWidth(), getHeight()).scale);
}

juce::Rectangle<int> CabinetPanel::getPlateBounds() const
{
  return scaled(kPlateLeft, kPlateTop, kPlateWidth, kPlateHeight);
}

void CabinetPanel::resized()
{
  onSwitch.setBounds(scaled(620, 210, 76, 28));
  cabinetChoice.setBounds(scaled(310, 262, 230, 32));
  loadButton.setBounds(scaled(556, 266, 60, 24));
  lowCutKnob.setBounds(scaled(336, 336, 110, 120));
  highCutKnob.setBounds(scaled(554, 336, 110, 120));
  // Text boxes are at least 12 pixels high, so the values stay readable in a small window.
  const int textHeight = juce::jmax(12, scaled(0, 0, 0, 18).getHeight());
  for (auto* knob : {&lowCutKnob, &highCutKnob})
    knob->setTextBoxStyle(juce::Slider::TextBoxBelow, true, knob->getWidth(), textHeight);
}

void CabinetPanel::paint(juce::Graphics& g)
{
  g.fillAll(juce::Colour(0xB0000000));
  const auto plate = getPlateBounds().toFloat();
  const float corner = plate.getWidth() * 0.02f;
  g.setColour(juce::Colour(0xF01A1817));
  g.fillRoundedRectangle(plate, corner);
  g.setColour(kAccent.withAlpha(0.7f));
  g.drawRoundedRectangle(plate, corner, juce::jmax(1.0f, plate.getWidth() * 0.004f));

  g.setColour(kCream);
  g.setFont(font(22.0f));
  g.drawText("CABINET", scaled(310, 210, 200, 30), juce::Justification::centredLeft);
  g.setFont(font(13.0f));
  g.setColour(kAccent);
  g.drawFittedText(shownName, scaled(310, 300, 380, 22), juce::Justification::centredLeft, 1, 0.7f);
  g.setColour(kCream);
  g.drawText("LOW CUT", scaled(336, 458, 110, 18), juce::Justification::centred);
  g.drawText("HIGH CUT", scaled(554, 458, 110, 18), juce::Justification::centred);
  g.setFont(font(12.0f));
  g.setColour(kAccent);
  g.drawFittedText(shownStatus, scaled(310, 486, 380, 40), juce::Justification::centredLeft, 2, 0.7f);
}

void CabinetPanel::mouseDown(const juce::MouseEvent& e)
{
  // Child controls take their own clicks. A click on the bare plate does nothing; a click anywhere
  // outside the plate closes the panel.
  if (!getPlateBounds().contains(e.getPosition()))
    setVisible(false);
}

juce::PopupMenu CabinetPanel::buildMenu() const
{
  juce::PopupMenu menu;
  menu.addItem(loadItem, "Load IR file...");
  // Recent files take item IDs counting up from firstRecentItem, well above the two fixed items.
  recentFiles.addToMenu(menu, firstRecentItem, audioProcessor.getCabinetPath());
  menu.addSeparator();
  const auto name = audioProcessor.parameters.getParameter("cabModel")->getCurrentValueAsText();
  const bool user = audioProcessor.isUserCabinetActive();
  // This item is enabled only while a user IR plays and is ticked otherwise, so choosing it always
  // switches something.
  menu.addItem(builtInItem, "Built-in cabinet " + name, user, !user);
  return menu;
}

void CabinetPanel::showMenu()
{
  const auto options = juce::PopupMenu::Options().withTargetComponent(&loadButton);
  // The menu can close after the panel has been deleted; the SafePointer check turns that case
  // into a no-op.
  buildMenu().showMenuAsync(options, [safe = juce::Component::SafePointer(this)](const int result) {
    if (safe != nullptr)
      safe->handleMenuResult(result);
  });
}

void CabinetPanel::handleMenuResult(const int result)
{
  if (result == loadItem)
    chooseFile();
  else if (result == builtInItem)
    audioProcessor.useBuiltInCabinet();
  else if (result >= firstRecentItem && result < firstRecentItem + recentFiles.list().getNumFiles())
    loadFile(recentFiles.list().getFile(result - firstRecentItem));
  // Runs for every result, including a dismissed menu, so the lit state and the status catch up at
  // once.
  refresh();
}

void CabinetPanel::chooseFile()
{
  const auto& files = recentFiles.list();
  // The dialog starts in the folder of the first recent file, or in the home folder when the list
  // is empty.
  const auto folder = files.getNumFiles() > 0 ? files.getFile(0).getParentDirectory()
                                              : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  // Kept as a member because the asynchronous dialog must outlive this call.
  fileChooser = std::make_unique<juce::FileChooser>("Load a cabinet impulse response", folder, kSoundFilePatterns);
  fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                           [safe = juce::Component::SafePointer(this)](const juce::FileChooser& chooser) {
                             // A cancelled dialog yields the default File, so nothing is loaded.
                             if (safe != nullptr && chooser.getResult() != juce::File())
                               safe->loadFile(chooser.getResult());
                           });
}

void CabinetPanel::loadFile(const juce::File& file)
{
  audioProcessor.loadCabinetFile(file);
  // Refreshing here shows the status at once. Because the load runs in the background, later timer
  // refreshes pick up the new path once it starts playing.
  refresh();
}

void CabinetPanel::refresh()
{
  const auto path = audioProcessor.getCabinetPath();
  // Only a change of path counts, so a file joins the recent list once, when it starts playing,
  // and not on every timer step.
  if (path != playingPath)
  {
    playingPath = path;
    // An empty path adds nothing to the recent list.
    if (path.isNotEmpty())
      recentFiles.add(juce::File(path));
  }
  const bool user = audioProcessor.isUserCabinetActive();
  loadButton.setLit(user);
  // The name line stays blank unless a user IR is active.
  const auto name = user ? "IR: " + audioProcessor.getCabinetName() : juce::String();
  const auto status = audioProcessor.getCabinetStatus();
  if (name != shownName || status != shownStatus)
  {
    shownName = name;
    shownStatus = status;
    repaint();
  }
}
