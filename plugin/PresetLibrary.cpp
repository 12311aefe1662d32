/*
 * Manages the preset list: factory presets parsed once from an embedded resource, and user presets
 * stored as one file each in the folder. entries rescans the folder on every call, listing factory
 * presets first and then user files in natural order; find, findUser and load look presets up by
 * trimmed, case-insensitive name. save, rename and import change the folder only after nameProblem
 * and a duplicate check pass. Every refusal throws std::runtime_error through refuse, with one
 * line naming the preset or file.
 */
#include "PresetLibrary.h"

#include <algorithm>
#include <stdexcept>

#include "BoardState.h"
#include "EmbeddedResources.h"

namespace
{
constexpr const char* kForbiddenCharacters = "/\\:*?\"<>|";
constexpr int kMaxNumberedCopies = 999;

[[noreturn]] void refuse(const juce::String& line)
{
  throw std::runtime_error(line.toStdString());
}

juce::String quoted(const juce::String& name)
{
  return "\"" + name + "\"";
}

// Both names are trimmed and compared ignoring case, so " lead " and "Lead" name the same preset.
bool sameName(const juce::String& a, const juce::String& b)
{
  return a.trim().equalsIgnoreCase(b.trim());
}
} // namespace

PresetLibrary::PresetLibrary(juce::File folder) : userFolder(std::move(folder)) {}

const std::vector<Preset>& PresetLibrary::factory()
{
  // This is initialised once, on first call. If the resource is missing, the list stays empty for
  // the process's lifetime.
  static const std::vector<Preset> presets = [] {
    int size = 0;
    const char* data = getNamedResourceByOriginalFilename(factoryPresetsResource, size);
    // The document is the build's own; its tests read it, so a broken one never ships.
    return data != nullptr ? preset_file::readCollection(data, static_cast<std::size_t>(size)) : std::vector<Preset>{};
  }();
  return presets;
}

std::vector<PresetLibrary::Entry> PresetLibrary::entries() const
{
  std::vector<Entry> list;
  for (const auto& preset : factory())
    list.push_back({preset.name, true, {}});
  // Only files directly in the folder with the preset extension are listed; subfolders are not
  // searched.
  auto files = userFolder.findChildFiles(juce::File::findFiles, false, juce::String("*") + preset_file::extension);
  std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
    // compareNatural orders embedded numbers by value, so "Lead 2" comes before "Lead 10".
    return a.getFileNameWithoutExtension().compareNatural(b.getFileNameWithoutExtension()) < 0;
  });
  for (const auto& file : files)
    list.push_back({file.getFileNameWithoutExtension(), false, file});
  return list;
}

std::optional<PresetLibrary::Entry> PresetLibrary::find(const juce::String& name) const
{
  // Factory entries come first in entries, so on a name clash find returns the factory preset.
  for (const auto& entry : entries())
    if (sameName(entry.name, name))
      return entry;
  return std::nullopt;
}

std::optional<PresetLibrary::Entry> PresetLibrary::findUser(const juce::String& name) const
{
  for (const auto& entry : entries())
    if (!entry.factory && sameName(entry.name, name))
      return entry;
  return std::nullopt;
}

Preset PresetLibrary::load(const Entry& entry) const
{
  if (entry.factory)
  {
    // An exact comparison is enough here, because factory entries carry the names from factory()
    // unchanged.
    for (const auto& preset : factory())
      if (preset.name == entry.name)
        return preset;
    refuse("there is no factory preset " + quoted(entry.name));
  }
  try
  {
    return preset_file::read(entry.file);
  }
  catch (const std::exception& e)
  {
    // The file name is prefixed to read's reason, for example "Doom.hgpreset is damaged: it holds
    // no board".
    refuse(entry.file.getFileName() + " " + e.what());
  }
}

juce::String PresetLibrary::nameProblem(const juce::String& name)
{
  const auto trimmed = name.trim();
  if (trimmed.isEmpty())
    return "a preset needs a name";
  if (trimmed.length() > maxNameLength)
    return "a preset's name has at most " + juce::String(maxNameLength) + " characters";
  bool control = false;
  // The loop checks every character, flagging codes below 32 and 127.
  for (const auto c : trimmed)
    control = control || c < 32 || c == 127;
  if (control || trimmed.startsWithChar('.') || trimmed.containsAnyOf(kForbiddenCharacters))
    return "a preset's name cannot start with . or hold any of " + juce::String(kForbiddenCharacters);
  // Factory names are reserved, so a user preset can never be hidden behind a factory one in find.
  for (const auto& preset : factory())
    if (sameName(preset.name, trimmed))
      return quoted(preset.name) + " is a factory preset's name";
  return {};
}

juce::File PresetLibrary::fileFor(const juce::String& name) const
{
  return userFolder.getChildFile(name.trim() + preset_file::extension);
}

void PresetLibrary::ensureFolder() const
{
  if (!userFolder.isDirectory() && !userFolder.createDirectory())
    refuse("the preset folder " + userFolder.getFullPathName() + " cannot be made");
}

PresetLibrary::Entry PresetLibrary::save(const juce::String& name, const juce::XmlElement& board, const bool replace)
{
  if (const auto problem = nameProblem(name); problem.isNotEmpty())
    refuse(problem);
  auto file = fileFor(name);
  // A match in another letter case is overwritten at its own file. Saving "lead" over
  // "Lead.hgpreset" therefore makes no second file, and the returned entry keeps the name "Lead".
  if (const auto existing = findUser(name))
  {
    if (!replace)
      refuse("a preset named " + quoted(existing->name) + " exists already");
    file = existing->file;
  }
  ensureFolder();
  try
  {
    preset_file::write(board, file);
  }
  catch (const std::exception& e)
  {
    refuse(quoted(name.trim()) + " " + e.what());
  }
  return {file.getFileNameWithoutExtension(), false, file};
}

PresetLibrary::Entry PresetLibrary::rename(const Entry& entry, const juce::String& newName)
{
  if (entry.factory)
    refuse("a factory preset cannot be renamed");
  if (const auto problem = nameProblem(newName); problem.isNotEmpty())
    refuse(problem);
  // A match whose file is this preset's own is allowed, so a rename may change only the letter
  // case.
  if (const auto other = findUser(newName); other && other->file != entry.file)
    refuse("a preset named " + quoted(other->name) + " exists already");
  if (!entry.file.existsAsFile())
    refuse(entry.file.getFileName() + " no longer exists");
  const auto target = fileFor(newName);
  // Checked above: the target is this preset (another letter case) or no file at all.
  if (!entry.file.moveFileTo(target))
    refuse(entry.file.getFileName() + " cannot be renamed");
  return {target.getFileNameWithoutExtension(), false, target};
}

void PresetLibrary::remove(const Entry& entry)
{
  if (entry.factory)
    refuse("a factory preset cannot be deleted");
  // A file that is already gone counts as removed, with no error.
  if (!entry.file.existsAsFile())
    return;
  // Asked for (the editor confirms first); the trash keeps a way back where there is one.
  if (!entry.file.moveToTrash() && !entry.file.deleteFile())
    refuse(entry.file.getFileName() + " cannot be deleted");
}

PresetLibrary::Entry PresetLibrary::import(const juce::File& file, const juce::AudioProcessorValueTreeState& parameters)
{
  Preset preset;
  try
  {
    preset = preset_file::read(file);
    // The board is checked against these parameters before anything is written, so a preset that
    // does not suit this board is refused whole.
    board_state::fromPreset(*preset.board, parameters);
  }
  catch (const std::exception& e)
  {
    refuse(file.getFileName() + " " + e.what());
  }
  // A name the folder can hold, with room for a number after it.
  juce::String name;
  // Control and forbidden characters are dropped, not replaced.
  for (const auto c : preset.name)
    if (c >= 32 && c != 127 && !juce::String(kForbiddenCharacters).containsChar(c))
      name += juce::String::charToString(c);
  // Leading dots go because nameProblem refuses them. Cutting to maxNameLength - 8 = 56 characters
  // leaves room for a suffix such as " (999)" within 64.
  name = name.trim().trimCharactersAtStart(".").substring(0, maxNameLength - 8).trim();
  if (name.isEmpty())
    name = "Imported";
  auto candidate = name;
  // A name is skipped when it is taken or refused, factory names included. For example, with
  // "Lead" taken the candidates run "Lead (2)", "Lead (3)", and so on, and stop with an error
  // after 999.
  for (int n = 2; nameProblem(candidate).isNotEmpty() || findUser(candidate); ++n)
  {
    if (n > kMaxNumberedCopies)
      refuse("there are too many presets named " + quoted(name));
    candidate = name + " (" + juce::String(n) + ")";
  }
  ensureFolder();
  const auto target = fileFor(candidate);
  // The file's own bytes, copied whole or not at all.
  juce::TemporaryFile temporary(target);
  // The source's own bytes are copied rather than re-serialised. The target appears only once the
  // copy has fully succeeded.
  if (!file.copyFileTo(temporary.getFile()) || !temporary.overwriteTargetFileWithTemporary())
    refuse(file.getFileName() + " cannot be copied to " + userFolder.getFullPathName());
  return {candidate, false, target};
}
