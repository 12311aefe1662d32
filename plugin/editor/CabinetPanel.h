#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"
#include "editor/ModelLoadButton.h"
#include "editor/RecentModelFiles.h"

// The cabinet's controls, on a plate over the darkened board (opened by the CAB control, as
// the about panel is by its button): the stage's on switch, the built-in cabinet, the low
// and high cuts, and a LOAD tab whose menu loads the user's IR files ("Load IR file...",
// the recent ones, the way back to the built-in cabinet), with the line that says why a file
// did not load. A click beside the plate closes it.
class CabinetPanel : public juce::Component
{
public:
  CabinetPanel(DuskrowAudioProcessor& processor, RecentModelFiles::Location settings);
  ~CabinetPanel() override;

  // The editor's typeface, its small knobs' look and its menus' look.
  void setLooks(juce::Typeface::Ptr typeface, juce::LookAndFeel* knobLook, juce::LookAndFeel* menuLook);

  juce::PopupMenu buildMenu() const;
  void handleMenuResult(int result);
  // What a chosen file does: the cabinet loads it (in the background).
  void loadFile(const juce::File& file);
  // One step of the editor's timer: an IR file that has begun to play joins the recent
  // files (one that fails never does), and the status line follows the processor.
  void refresh();

  const juce::RecentlyOpenedFilesList& getRecentFiles() const { return recentFiles.list(); }
  juce::String getStatusLine() const { return shownStatus; }
  ModelLoadButton& getLoadButton() { return loadButton; }
  // The plate, in the panel's pixels.
  juce::Rectangle<int> getPlateBounds() const;

  void paint(juce::Graphics& g) override;
  void resized() override;
  void mouseDown(const juce::MouseEvent& e) override;

  static constexpr int loadItem = 1;
  static constexpr int builtInItem = 2;
  static constexpr int firstRecentItem = 100;

private:
  juce::Rectangle<int> scaled(float left, float top, float width, float height) const;
  juce::Font font(float baseHeight) const;
  void showMenu();
  void chooseFile();

  DuskrowAudioProcessor& audioProcessor;
  juce::Typeface::Ptr typeface;
  juce::ToggleButton onSwitch{"ON"};
  juce::ComboBox cabinetChoice;
  juce::Slider lowCutKnob;
  juce::Slider highCutKnob;
  ModelLoadButton loadButton;

  juce::AudioProcessorValueTreeState::ButtonAttachment onAttachment;
  juce::AudioProcessorValueTreeState::ComboBoxAttachment choiceAttachment;
  juce::AudioProcessorValueTreeState::SliderAttachment lowCutAttachment;
  juce::AudioProcessorValueTreeState::SliderAttachment highCutAttachment;

  std::unique_ptr<juce::FileChooser> fileChooser;
  RecentModelFiles recentFiles;
  juce::String playingPath;
  juce::String shownName;
  juce::String shownStatus;
};
