#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"
#include "editor/PresetBrowser.h"
#include "editor/PresetDialogs.h"

// The preset control at the top of the column between the pedals: a plate with the board's
// preset ("Default" for the default board, an accent dot beside the name while the board
// differs from it) between arrows that step through the presets. A click on the plate opens
// the preset menu: the factory and user presets, then Save, Save As, Rename, Delete, Import
// and Export. Names, confirmations and files are asked through the dialogs; a failed action
// changes nothing and the dialogs tell why in one line.
class PresetControl : public juce::Component
{
public:
  PresetControl(DuskrowAudioProcessor& processor, juce::File userFolder, std::unique_ptr<PresetDialogs> dialogs);

  void setTypeface(juce::Typeface::Ptr typeface) { labelTypeface = std::move(typeface); }
  // One step of the editor's timer: the name and the mark follow the processor (a preset
  // played, a parameter moved, a session restored by the host). Repaints only on a change.
  void refresh();
  const juce::String& getShownName() const { return shownName; }
  bool isModifiedShown() const { return modifiedShown; }
  juce::Button& getPreviousButton() { return previousButton; }
  juce::Button& getNextButton() { return nextButton; }

  // The menu as the plate opens it; the presets' items stand for the entries listed now.
  juce::PopupMenu buildMenu();
  void handleMenuResult(int result);

  // The actions behind the arrows and the menu, as the dialogs' answers call them.
  void step(int delta);
  void saveAs(const juce::String& name, bool replace);
  void rename(const juce::String& newName);
  void remove();
  void importFile(const juce::File& file);
  void exportTo(const juce::File& file);

  void paint(juce::Graphics& g) override;
  void resized() override;
  void mouseDown(const juce::MouseEvent& e) override;
  void mouseEnter(const juce::MouseEvent& e) override;
  void mouseExit(const juce::MouseEvent& e) override;

  static constexpr int saveItem = 1;
  static constexpr int saveAsItem = 2;
  static constexpr int renameItem = 3;
  static constexpr int deleteItem = 4;
  static constexpr int importItem = 5;
  static constexpr int exportItem = 6;
  static constexpr int firstPresetItem = 100;
  static constexpr const char* defaultName = "Default";

private:
  // Runs an action; a failure is told as "`failure`: reason". Then the display follows.
  void attempt(const char* failure, const std::function<void()>& action);
  void play(const PresetBrowser::Entry& entry);
  void save();
  void askSaveAs();
  void saveAsNamed(const juce::String& name);
  void askRename();
  void askRemove();
  void askImport();
  void askExport();
  void exportChosen(const juce::File& chosen);
  // The board's preset's name, "Default" for the default board.
  juce::String displayName() const;
  // The folder the file choosers open in: the last one used, else the user's documents.
  juce::File chooserFolder() const;

  DuskrowAudioProcessor& audioProcessor;
  PresetBrowser browser;
  std::unique_ptr<PresetDialogs> dialogs;
  juce::Typeface::Ptr labelTypeface;
  juce::ArrowButton previousButton;
  juce::ArrowButton nextButton;
  std::vector<PresetBrowser::Entry> menuEntries;
  juce::File lastFolder;
  juce::String shownName;
  bool modifiedShown = false;
};
