/*
 * Carries out the preset actions on a PresetLibrary and the processor. Any std::exception raised
 * while applying or exporting is rethrown through refuse as std::runtime_error carrying one line
 * for the user. The board's preset is matched to library entries by name and factory flag. A
 * refused step is recorded together with the board's preset at that moment, so the next step moves
 * on from it, and any successful play clears that record.
 */
#include "editor/PresetBrowser.h"

#include <stdexcept>

namespace
{
[[noreturn]] void refuse(const juce::String& line)
{
  throw std::runtime_error(line.toStdString());
}
} // namespace

PresetBrowser::PresetBrowser(DuskrowAudioProcessor& audioProcessor, juce::File userFolder)
: processor(audioProcessor)
, presets(std::move(userFolder))
{
}

PresetBrowser::Entry PresetBrowser::boardPreset() const
{
  return {processor.getPresetName(), processor.isPresetFactory(), {}};
}

std::optional<PresetBrowser::Entry> PresetBrowser::findIn(const std::vector<Entry>& list, const Entry& preset)
{
  for (const auto& entry : list)
    if (sameEntry(entry, preset))
      return entry;
  return std::nullopt;
}

std::optional<PresetBrowser::Entry> PresetBrowser::current() const
{
  const auto preset = boardPreset();
  // The default board has an empty name and is never looked up.
  return preset.name.isEmpty() ? std::nullopt : findIn(presets.entries(), preset);
}

std::optional<PresetBrowser::Entry> PresetBrowser::currentUser() const
{
  const auto entry = current();
  return entry && !entry->factory ? entry : std::nullopt;
}

void PresetBrowser::play(const Entry& entry)
{
  const auto preset = presets.load(entry);
  try
  {
    processor.applyPreset(preset, entry.factory);
  }
  catch (const std::exception& e)
  {
    // The reason gets the quoted entry name in front, for example "Crunch" followed by the
    // processor's message.
    refuse("\"" + entry.name + "\" " + e.what());
  }
  // Reached only after a successful apply, so playing any preset ends a refused-step detour.
  refusedStep.reset();
}

std::optional<PresetBrowser::Entry> PresetBrowser::stepOrigin(const std::vector<Entry>& list) const
{
  const auto preset = boardPreset();
  // The refused target counts only while the board still shows the preset it showed at the
  // refusal.
  if (refusedStep && sameEntry(refusedWhile, preset))
    return refusedStep;
  return findIn(list, preset);
}

void PresetBrowser::step(const int delta)
{
  const auto list = presets.entries();
  if (list.empty())
    return;
  const int count = static_cast<int>(list.size());
  // Outside the list the origin sits just before its start (forward) or after its end (back).
  int index = delta > 0 ? -1 : count;
  if (const auto origin = stepOrigin(list))
    for (int i = 0; i < count; ++i)
      if (sameEntry(list[static_cast<std::size_t>(i)], *origin))
        index = i;
  // Wraps in both directions. With count 5, index 0 and delta -1 give ((-1 % 5) + 5) % 5 = 4. With
  // no origin, forward starts at -1 and gives 0, and back starts at 5 and gives 4.
  const auto& target = list[static_cast<std::size_t>(((index + delta) % count + count) % count)];
  try
  {
    play(target);
  }
  catch (const std::exception&)
  {
    // The refusal is recorded so the next step starts past the target, and the exception still
    // reaches the caller.
    refusedWhile = boardPreset();
    refusedStep = target;
    throw;
  }
}

PresetBrowser::Entry PresetBrowser::save(const juce::String& name, const bool replace)
{
  const auto entry = presets.save(name, *processor.boardForPreset(), replace);
  processor.presetSaved(entry.name);
  return entry;
}

void PresetBrowser::rename(const juce::String& newName)
{
  const auto entry = currentUser();
  if (!entry)
    refuse("the board plays no preset of yours");
  const auto renamed = presets.rename(*entry, newName);
  processor.presetRenamed(entry->name, renamed.name);
}

void PresetBrowser::remove()
{
  const auto entry = currentUser();
  if (!entry)
    refuse("the board plays no preset of yours");
  presets.remove(*entry);
  processor.presetDeleted(entry->name);
}

PresetBrowser::Entry PresetBrowser::import(const juce::File& file)
{
  const auto entry = presets.import(file, processor.parameters);
  play(entry);
  return entry;
}

void PresetBrowser::exportTo(const juce::File& file)
{
  try
  {
    preset_file::write(*processor.boardForPreset(), file);
  }
  catch (const std::exception& e)
  {
    refuse(juce::String("the preset ") + e.what());
  }
}

juce::File PresetBrowser::exportTarget(const juce::File& chosen)
{
  if (chosen.hasFileExtension(preset_file::extension))
    return chosen;
  return chosen.getSiblingFile(chosen.getFileName() + preset_file::extension);
}

bool PresetBrowser::sameEntry(const Entry& a, const Entry& b)
{
  return a.factory == b.factory && a.name == b.name;
}
