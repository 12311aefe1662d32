/*
 * Keeps the board's recently played files in a properties file shared by every plug-in instance.
 * The constructor reads the list once, from the former file while the settings file does not exist
 * yet; add() rereads the shared file before adding and saving, so entries other instances wrote
 * are kept.
 */
#include "editor/RecentModelFiles.h"

#include "UserFolders.h"

namespace
{
// Saved only when asked, so no timer and no message thread are involved.
juce::PropertiesFile::Options fileOptions()
{
  juce::PropertiesFile::Options options;
  options.applicationName = user_folders::applicationName;
  options.filenameSuffix = ".settings";
  options.osxLibrarySubFolder = "Application Support";
  // With -1 nothing is written on its own; add() calls save() itself.
  options.millisecondsBeforeSaving = -1;
  return options;
}
} // namespace

RecentModelFiles::Location RecentModelFiles::userLocation()
{
  // Earlier versions kept the list in a "Tallowmere Sound" folder, straight under the home
  // folder on Linux.
  auto former = fileOptions();
  former.folderName = "Tallowmere Sound";
  return {user_folders::settings(), former.getDefaultFile()};
}

RecentModelFiles::RecentModelFiles(const Location location, const char* listKey)
: settingsFile(location.folder.getChildFile(juce::String(user_folders::applicationName) + fileOptions().filenameSuffix))
, key(listKey)
{
  files.setMaxNumberOfItems(maxFiles);
  // The former file is only ever read; the first add() creates settingsFile, after which it is the
  // only source.
  restoreFrom(settingsFile.existsAsFile() ? settingsFile : location.formerFile);
  files.removeNonExistentFiles();
}

void RecentModelFiles::add(const juce::File& file)
{
  // Rereading first merges entries other instances saved since this one last read.
  restoreFrom(settingsFile);
  files.addFile(file);
  juce::PropertiesFile settings(settingsFile, fileOptions());
  settings.setValue(key, files.toString());
  settings.save();
}

void RecentModelFiles::addToMenu(juce::PopupMenu& menu, const int firstId, const juce::String& playingPath) const
{
  if (files.getNumFiles() == 0)
    return;
  menu.addSeparator();
  menu.addSectionHeader("Recent files");
  for (int i = 0; i < files.getNumFiles(); ++i)
  {
    const auto file = files.getFile(i);
    // Ids run from firstId to at most firstId + maxFiles - 1.
    menu.addItem(firstId + i, file.getFileName(), true, file.getFullPathName() == playingPath);
  }
}

void RecentModelFiles::restoreFrom(const juce::File& file)
{
  // A missing file leaves the list as it is.
  if (!file.existsAsFile())
    return;
  const juce::PropertiesFile settings(file, fileOptions());
  files.restoreFromString(settings.getValue(key));
}
