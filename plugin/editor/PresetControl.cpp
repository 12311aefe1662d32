/*
 * Puts a PresetBrowser behind a component: a painted plate with the preset name and a modified
 * dot, two arrow buttons that step through presets, and a popup menu of presets and actions. Every
 * action runs through attempt, which calls the browser, reports any exception's text through the
 * dialogs, then calls refresh so the display follows the processor. Actions that need a name, a
 * confirmation or a file ask the dialogs first. Their answers arrive later through SafePointer
 * callbacks, which do nothing once the control is deleted.
 */
#include "editor/PresetControl.h"

#include "editor/BaseLayout.h"

using hollowgrit::editor::kAccent;

namespace
{
const juce::Colour kCream{0xFFE8E0D0};
const juce::Colour kPlate{0xFF0E0D0D};
// juce::ArrowButton's directions, in turns from pointing right.
constexpr float kLeft = 0.5f;
constexpr float kRight = 0.0f;
} // namespace

PresetControl::PresetControl(DuskrowAudioProcessor& processor, juce::File userFolder,
                             std::unique_ptr<PresetDialogs> presetDialogs)
: audioProcessor(processor)
, browser(processor, std::move(userFolder))
, dialogs(std::move(presetDialogs))
, previousButton("Previous preset", kLeft, kAccent)
, nextButton("Next preset", kRight, kAccent)
{
  previousButton.onClick = [this] { step(-1); };
  nextButton.onClick = [this] { step(1); };
  addAndMakeVisible(previousButton);
  addAndMakeVisible(nextButton);
  // Fills shownName and modifiedShown before the first paint.
  refresh();
}

void PresetControl::refresh()
{
  const auto shown = displayName();
  const bool modified = audioProcessor.isPresetModified();
  // Only a change in the name or the mark repaints, so calling this on every timer tick draws
  // nothing new.
  if (shown == shownName && modified == modifiedShown)
    return;
  shownName = shown;
  modifiedShown = modified;
  repaint();
}

void PresetControl::resized()
{
  const float h = static_cast<float>(getHeight());
  const auto arrow = [h](const float x) {
    // Each arrow is 0.2h wide and 0.32h tall, starting 0.45h down; for h = 50 that is 10 by 16
    // from y 22.5, then rounded. The right arrow starts 0.28h from the right edge, which leaves
    // the same 0.08h margin as the left.
    return juce::Rectangle<float>(x, h * 0.45f, h * 0.2f, h * 0.32f).toNearestInt();
  };
  previousButton.setBounds(arrow(h * 0.08f));
  nextButton.setBounds(arrow(static_cast<float>(getWidth()) - h * 0.28f));
}

void PresetControl::paint(juce::Graphics& g)
{
  const auto bounds = getLocalBounds().toFloat().reduced(1.0f);
  const float h = bounds.getHeight();
  const float corner = h * 0.18f;
  g.setColour(kPlate.withAlpha(0.8f));
  g.fillRoundedRectangle(bounds, corner);
  // isMouseOver(true) also counts the arrow buttons, so the outline stays bright while the pointer
  // is over them.
  g.setColour(kAccent.withAlpha(isMouseOver(true) ? 1.0f : 0.6f));
  g.drawRoundedRectangle(bounds, corner, std::max(1.0f, h * 0.04f));

  g.setFont(hollowgrit::editor::makeFont(labelTypeface, h * 0.2f));
  g.setColour(kCream.withAlpha(0.7f));
  g.drawText("PRESET", bounds.withHeight(h * 0.4f).toNearestInt(), juce::Justification::centred);

  // The name between the arrows, with room kept on its right for the mark (so that the name
  // does not move when the mark comes and goes), which sits just after the text.
  const float dot = h * 0.1f;
  const float gap = h * 0.05f;
  // The row spans the space between the arrows, from 0.38h to 0.84h below the plate's top, inset
  // by one gap on each side.
  const auto row = juce::Rectangle<float>(static_cast<float>(previousButton.getRight()), bounds.getY() + h * 0.38f,
                                          static_cast<float>(nextButton.getX() - previousButton.getRight()), h * 0.46f)
                     .reduced(gap, 0.0f);
  const auto nameArea = row.withTrimmedRight(dot + gap);
  const auto font = hollowgrit::editor::makeFont(labelTypeface, h * 0.25f);
  g.setFont(font);
  g.setColour(kCream);
  g.drawFittedText(shownName, nameArea.toNearestInt(), juce::Justification::centred, 1, 0.6f);
  if (modifiedShown)
  {
    // The width is capped at the area because drawFittedText squeezes a longer name into it. For a
    // 60-pixel name in an area centred at x 50, the text ends at 80 and the dot centre sits at 80
    // + gap + dot/2.
    const float textWidth = std::min(font.getStringWidthFloat(shownName), nameArea.getWidth());
    const float x = nameArea.getCentreX() + textWidth * 0.5f + gap + dot * 0.5f;
    const auto centre = juce::Point<float>(x, nameArea.getCentreY());
    g.setColour(kAccent);
    g.fillEllipse(juce::Rectangle<float>(dot, dot).withCentre(centre));
  }
}

void PresetControl::mouseDown(const juce::MouseEvent&)
{
  const auto options = juce::PopupMenu::Options().withTargetComponent(this);
  buildMenu().showMenuAsync(options, [safe = juce::Component::SafePointer(this)](const int result) {
    if (safe != nullptr)
      safe->handleMenuResult(result);
  });
}

void PresetControl::mouseEnter(const juce::MouseEvent&)
{
  repaint();
}

void PresetControl::mouseExit(const juce::MouseEvent&)
{
  repaint();
}

juce::PopupMenu PresetControl::buildMenu()
{
  // The entries are stored so handleMenuResult resolves ids against the list this menu showed,
  // even if the library changes while it is open.
  menuEntries = browser.library().entries();
  const auto current = browser.current();
  juce::PopupMenu menu;
  for (std::size_t i = 0; i < menuEntries.size(); ++i)
  {
    const auto& entry = menuEntries[i];
    // A header starts each run of entries that share a factory flag, with a separator before every
    // run but the first.
    if (i == 0 || entry.factory != menuEntries[i - 1].factory)
    {
      if (i > 0)
        menu.addSeparator();
      menu.addSectionHeader(entry.factory ? "Factory" : "User");
    }
    // Preset ids start at 100, above the six action ids, and the board's current preset is ticked.
    menu.addItem(firstPresetItem + static_cast<int>(i), entry.name, true,
                 current && PresetBrowser::sameEntry(*current, entry));
  }
  const bool user = browser.currentUser().has_value();
  menu.addSeparator();
  menu.addItem(saveItem, "Save");
  menu.addItem(saveAsItem, "Save As...");
  // Rename and Delete are enabled only while a user preset plays, the same check askRename and
  // askRemove repeat.
  menu.addItem(renameItem, "Rename...", user);
  menu.addItem(deleteItem, "Delete...", user);
  menu.addSeparator();
  menu.addItem(importItem, "Import...");
  menu.addItem(exportItem, "Export...");
  return menu;
}

void PresetControl::handleMenuResult(const int result)
{
  // Action results 1 to 6 give negative indices and fall through to the action branches, while 0
  // from a dismissed menu matches nothing.
  if (const auto index = result - firstPresetItem; index >= 0 && index < static_cast<int>(menuEntries.size()))
    play(menuEntries[static_cast<std::size_t>(index)]);
  else if (result == saveItem)
    save();
  else if (result == saveAsItem)
    askSaveAs();
  else if (result == renameItem)
    askRename();
  else if (result == deleteItem)
    askRemove();
  else if (result == importItem)
    askImport();
  else if (result == exportItem)
    askExport();
}

void PresetControl::attempt(const char* failure, const std::function<void()>& action)
{
  try
  {
    action();
  }
  catch (const std::exception& e)
  {
    dialogs->tell(juce::String(failure) + ": " + e.what());
  }
  // Runs after success and failure alike, so the display catches up without waiting for the timer.
  refresh();
}

void PresetControl::step(const int delta)
{
  attempt("Not played", [this, delta] { browser.step(delta); });
}

void PresetControl::play(const PresetBrowser::Entry& entry)
{
  // entry is captured by reference, which holds because attempt calls the lambda before returning.
  attempt("Not played", [this, &entry] { browser.play(entry); });
}

void PresetControl::saveAs(const juce::String& name, const bool replace)
{
  attempt("Not saved", [this, &name, replace] { browser.save(name, replace); });
}

void PresetControl::rename(const juce::String& newName)
{
  attempt("Not renamed", [this, &newName] { browser.rename(newName); });
}

void PresetControl::remove()
{
  attempt("Not deleted", [this] { browser.remove(); });
}

void PresetControl::importFile(const juce::File& file)
{
  // The folder is remembered even if the import then fails, so the next chooser opens there.
  lastFolder = file.getParentDirectory();
  attempt("Not imported", [this, &file] { browser.import(file); });
}

void PresetControl::exportTo(const juce::File& file)
{
  lastFolder = file.getParentDirectory();
  attempt("Not exported", [this, &file] { browser.exportTo(file); });
}

void PresetControl::save()
{
  // Only a preset of the user's is saved over; a factory preset or the default board asks
  // for a name.
  if (const auto current = browser.currentUser())
    saveAs(current->name, true);
  else
    askSaveAs();
}

void PresetControl::askSaveAs()
{
  // For a factory preset the field starts empty; otherwise it starts with the board's preset name.
  const auto suggestion = audioProcessor.isPresetFactory() ? juce::String() : audioProcessor.getPresetName();
  dialogs->askName("Save the preset as", suggestion,
                   [safe = juce::Component::SafePointer(this)](const juce::String& name) {
                     if (safe != nullptr)
                       safe->saveAsNamed(name);
                   });
}

void PresetControl::saveAsNamed(const juce::String& name)
{
  // An invalid name is refused before any replacement question is asked.
  if (const auto problem = PresetLibrary::nameProblem(name); problem.isNotEmpty())
  {
    dialogs->tell("Not saved: " + problem);
    return;
  }
  const auto existing = browser.library().findUser(name);
  if (!existing)
  {
    saveAs(name, false);
    return;
  }
  dialogs->confirm("Replace?", "A preset named \"" + existing->name + "\" exists already. Replace it?", "Replace",
                   [safe = juce::Component::SafePointer(this), name] {
                     if (safe != nullptr)
                       safe->saveAs(name, true);
                   });
}

void PresetControl::askRename()
{
  const auto current = browser.currentUser();
  if (!current)
    return;
  dialogs->askName("Rename the preset", current->name,
                   [safe = juce::Component::SafePointer(this)](const juce::String& name) {
                     if (safe != nullptr)
                       safe->rename(name);
                   });
}

void PresetControl::askRemove()
{
  const auto current = browser.currentUser();
  if (!current)
    return;
  dialogs->confirm("Delete?", "Delete the preset \"" + current->name + "\"? Its file goes to the trash.", "Delete",
                   [safe = juce::Component::SafePointer(this)] {
                     if (safe != nullptr)
                       safe->remove();
                   });
}

void PresetControl::askImport()
{
  dialogs->chooseImport(chooserFolder(), [safe = juce::Component::SafePointer(this)](const juce::File& file) {
    if (safe != nullptr)
      safe->importFile(file);
  });
}

void PresetControl::askExport()
{
  const auto suggested =
    chooserFolder().getChildFile(juce::File::createLegalFileName(displayName()) + preset_file::extension);
  dialogs->chooseExport(suggested, [safe = juce::Component::SafePointer(this)](const juce::File& file) {
    if (safe != nullptr)
      safe->exportChosen(file);
  });
}

void PresetControl::exportChosen(const juce::File& chosen)
{
  // The chooser asked about the file it was given; one the extension names anew is asked about here.
  const auto target = PresetBrowser::exportTarget(chosen);
  // No question is asked when the chooser returned the file unchanged, since its own overwrite
  // warning covered it, or when the extended name does not exist yet.
  if (target == chosen || !target.exists())
  {
    exportTo(target);
    return;
  }
  dialogs->confirm("Replace?", target.getFileName() + " exists already. Replace it?", "Replace",
                   [safe = juce::Component::SafePointer(this), target] {
                     if (safe != nullptr)
                       safe->exportTo(target);
                   });
}

juce::String PresetControl::displayName() const
{
  const auto name = audioProcessor.getPresetName();
  return name.isEmpty() ? juce::String(defaultName) : name;
}

juce::File PresetControl::chooserFolder() const
{
  // A remembered folder that is no longer a directory falls back to the documents folder.
  return lastFolder.isDirectory() ? lastFolder : juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}
