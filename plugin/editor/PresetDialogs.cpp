/*
 * Provides preset dialogs built from JUCE alert windows and file choosers that never block. Each
 * window is allocated, entered modally with deletion on dismissal, and calls its callback only
 * when the confirming button was pressed. File choices go through one member FileChooser, which
 * stays alive until it answers, and its callback runs only for a non-empty result.
 */
#include "editor/PresetDialogs.h"

#include "PresetFile.h"

namespace
{
constexpr const char* kNameField = "name";
constexpr const char* kTitle = "HOLLOWGRIT preset";
constexpr int kOk = 1;
constexpr int kCancel = 0;

// Shown without a modal loop; the window deletes itself once answered.
void open(juce::AlertWindow* window, std::function<void(int)> answered)
{
  // The last argument lets the modal manager delete the window after the callback has run.
  window->enterModalState(true, juce::ModalCallbackFunction::create(std::move(answered)), true);
}
} // namespace

AsyncPresetDialogs::AsyncPresetDialogs(juce::Component& ownerComponent)
: owner(ownerComponent)
{
}

void AsyncPresetDialogs::askName(const juce::String& title, const juce::String& initial,
                                 std::function<void(const juce::String&)> then)
{
  // The window is tied to the owner component, which places it over the editor.
  auto* window = new juce::AlertWindow(title, {}, juce::MessageBoxIconType::NoIcon, &owner);
  window->addTextEditor(kNameField, initial, "Name:");
  window->addButton("OK", kOk, juce::KeyPress(juce::KeyPress::returnKey));
  window->addButton("Cancel", kCancel, juce::KeyPress(juce::KeyPress::escapeKey));
  // Called before the window is deleted, so its text is still there.
  open(window, [window, then = std::move(then)](const int result) {
    if (result == kOk)
      then(window->getTextEditorContents(kNameField));
  });
}

void AsyncPresetDialogs::confirm(const juce::String& title, const juce::String& message, const juce::String& okText,
                                 std::function<void()> then)
{
  auto* window = new juce::AlertWindow(title, message, juce::MessageBoxIconType::QuestionIcon, &owner);
  window->addButton(okText, kOk);
  window->addButton("Cancel", kCancel, juce::KeyPress(juce::KeyPress::escapeKey));
  open(window, [then = std::move(then)](const int result) {
    if (result == kOk)
      then();
  });
}

void AsyncPresetDialogs::tell(const juce::String& problem)
{
  auto* window = new juce::AlertWindow(kTitle, problem, juce::MessageBoxIconType::WarningIcon, &owner);
  window->addButton("OK", kOk, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
  // The callback is empty: OK, Return or Escape only close the warning.
  open(window, [](int) {});
}

void AsyncPresetDialogs::chooseImport(const juce::File& folder, std::function<void(const juce::File&)> then)
{
  launch("Import a preset", folder, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
         std::move(then));
}

void AsyncPresetDialogs::chooseExport(const juce::File& suggested, std::function<void(const juce::File&)> then)
{
  launch("Export the preset", suggested,
         juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
           | juce::FileBrowserComponent::warnAboutOverwriting,
         std::move(then));
}

void AsyncPresetDialogs::launch(const juce::String& title, const juce::File& start, const int flags,
                                std::function<void(const juce::File&)> then)
{
  // Each launch replaces the member chooser, so one chooser is held at a time.
  chooser = std::make_unique<juce::FileChooser>(title, start, juce::String("*") + preset_file::extension);
  chooser->launchAsync(flags, [then = std::move(then)](const juce::FileChooser& finished) {
    // Cancelling gives an empty File, and then nothing is called.
    if (finished.getResult() != juce::File())
      then(finished.getResult());
  });
}
