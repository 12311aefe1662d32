#pragma once

#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "PluginProcessor.h"
#include "PresetLibrary.h"

// What the preset control does, without a component or a dialog: it plays the library's
// presets (the arrows' steps among them), and saves, renames, deletes, imports and exports
// them. An action either completes or throws std::runtime_error with one line for the user,
// and then has changed neither the board nor a file.
class PresetBrowser
{
public:
  using Entry = PresetLibrary::Entry;

  PresetBrowser(DuskrowAudioProcessor& processor, juce::File userFolder);

  const PresetLibrary& library() const { return presets; }
  // The preset the board came from, while the library has it.
  std::optional<Entry> current() const;
  // The current preset when it is one of the user's: what Save, Rename and Delete act on.
  std::optional<Entry> currentUser() const;

  void play(const Entry& entry);
  // Plays the preset `delta` places from the board's, wrapping around; from the default
  // board (or a preset no longer there) the first one forward, the last one back. After a
  // refused preset the next step starts from it, so the arrows move past it.
  void step(int delta);
  // Saves the board as the user preset `name` (an existing one only with `replace`); the
  // board is that preset from then on.
  Entry save(const juce::String& name, bool replace);
  void rename(const juce::String& newName);
  void remove();
  // Copies a preset file into the user's folder and plays it.
  Entry import(const juce::File& file);
  void exportTo(const juce::File& file);

  // The file an export writes for a chosen one: the preset extension added when it lacks it.
  static juce::File exportTarget(const juce::File& chosen);
  // The same preset: the same name, both factory or both the user's.
  static bool sameEntry(const Entry& a, const Entry& b);

private:
  // The board's preset as the processor names it (no file; an empty name for the default board).
  Entry boardPreset() const;
  static std::optional<Entry> findIn(const std::vector<Entry>& list, const Entry& preset);
  std::optional<Entry> stepOrigin(const std::vector<Entry>& list) const;

  DuskrowAudioProcessor& processor;
  PresetLibrary presets;
  // The preset the last step refused, and the board's preset at the time: the next step
  // starts from it while the board still comes from that preset.
  std::optional<Entry> refusedStep;
  Entry refusedWhile;
};
