#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

// How the preset control asks the user and tells them what went wrong. Every question is
// asynchronous (a plug-in must never run a modal loop): the answer arrives in `then`, which
// is never called when the user cancels.
class PresetDialogs
{
public:
  virtual ~PresetDialogs() = default;

  // A preset's name, typed into a text field that starts with `initial`.
  virtual void askName(const juce::String& title, const juce::String& initial,
                       std::function<void(const juce::String&)> then) = 0;
  // A yes to something that cannot be taken back (replacing or deleting a user's file).
  virtual void confirm(const juce::String& title, const juce::String& message, const juce::String& okText,
                       std::function<void()> then) = 0;
  // A preset file to import.
  virtual void chooseImport(const juce::File& folder, std::function<void(const juce::File&)> then) = 0;
  // Where to export, `suggested` first; the chooser has asked before naming an existing file.
  virtual void chooseExport(const juce::File& suggested, std::function<void(const juce::File&)> then) = 0;
  // One line saying what failed.
  virtual void tell(const juce::String& problem) = 0;
};

// The board's dialogs: alert windows centred over `owner` and the system's file choosers.
class AsyncPresetDialogs : public PresetDialogs
{
public:
  explicit AsyncPresetDialogs(juce::Component& owner);

  void askName(const juce::String& title, const juce::String& initial,
               std::function<void(const juce::String&)> then) override;
  void confirm(const juce::String& title, const juce::String& message, const juce::String& okText,
               std::function<void()> then) override;
  void chooseImport(const juce::File& folder, std::function<void(const juce::File&)> then) override;
  void chooseExport(const juce::File& suggested, std::function<void(const juce::File&)> then) override;
  void tell(const juce::String& problem) override;

private:
  void launch(const juce::String& title, const juce::File& start, int flags,
              std::function<void(const juce::File&)> then);

  juce::Component& owner;
  std::unique_ptr<juce::FileChooser> chooser;
};
