#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_extra/juce_gui_extra.h>

// The files the board last played (the pedals' model files, or the cabinet's IR files),
// newest first, kept in a settings file that every instance of the plug-in shares, one list
// per kind under its own key.
class RecentModelFiles
{
public:
  // Where the settings file lives, and where an older version kept it (read while the
  // settings file does not exist yet, never changed).
  struct Location
  {
    juce::File folder;
    juce::File formerFile;
  };

  // This user's settings folder (user_folders::settings).
  static Location userLocation();

  explicit RecentModelFiles(Location location, const char* key = modelFilesKey);

  // Puts the file first and saves the list, merged with what other instances saved meanwhile.
  void add(const juce::File& file);
  const juce::RecentlyOpenedFilesList& list() const { return files; }
  // The menu's "Recent files" section (nothing when there are none): item firstId + i is
  // file i, ticked when it is the playing file.
  void addToMenu(juce::PopupMenu& menu, int firstId, const juce::String& playingPath) const;
  juce::File getSettingsFile() const { return settingsFile; }

  static constexpr int maxFiles = 8;
  static constexpr const char* modelFilesKey = "recentModelFiles";
  static constexpr const char* cabinetFilesKey = "recentCabinetFiles";

private:
  void restoreFrom(const juce::File& file);

  const juce::File settingsFile;
  const char* const key;
  juce::RecentlyOpenedFilesList files;
};
