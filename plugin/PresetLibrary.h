#pragma once

#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PresetFile.h"
#include "UserFolders.h"

// The presets the board offers: the factory presets compiled into the plug-in, then the
// user's own, one file each in a folder (user_folders::presets by default). It never
// changes or removes a user's file except when asked to by save (with replace), rename or
// remove, and every write is whole or not at all.
//
// Errors are std::runtime_error with one line that names the preset ("Doom.hgpreset is
// damaged: ...", "a preset named "Lead" exists already").
class PresetLibrary
{
public:
  struct Entry
  {
    juce::String name;
    bool factory = false;
    juce::File file; // a user preset's
  };

  explicit PresetLibrary(juce::File userFolder = user_folders::presets());
  const juce::File& folder() const { return userFolder; }

  // The factory presets in menu order, read once from the embedded document.
  static const std::vector<Preset>& factory();
  // The factory presets, then the user's by name (case-insensitive, numbers in order).
  std::vector<Entry> entries() const;
  // A preset by name, in any letter case; a factory preset first.
  std::optional<Entry> find(const juce::String& name) const;
  // The preset's content (a user preset's file is read now).
  Preset load(const Entry& entry) const;

  // Why `name` cannot name a new user preset (empty, too long, characters a file name cannot
  // hold, a factory preset's name), or an empty string when it can.
  static juce::String nameProblem(const juce::String& name);
  std::optional<Entry> findUser(const juce::String& name) const;

  // Saves `board` as the user preset `name`. An existing preset of that name is replaced only
  // when `replace` says so; otherwise it is refused.
  Entry save(const juce::String& name, const juce::XmlElement& board, bool replace);
  // Refused when another preset has the new name.
  Entry rename(const Entry& entry, const juce::String& newName);
  // Into the system's trash where there is one.
  void remove(const Entry& entry);
  // Copies a preset file (checked whole first: `parameters` is the board it must suit) into
  // the folder, under its own name or, when that is taken, the first free "NAME (2)", ...
  Entry import(const juce::File& file, const juce::AudioProcessorValueTreeState& parameters);

  static constexpr int maxNameLength = 64;

private:
  juce::File fileFor(const juce::String& name) const;
  void ensureFolder() const;

  juce::File userFolder;
};
