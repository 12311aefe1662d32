// The pedals' model-file menu, the file chooser behind it, and the files that join the recent
// list once they play.

#include "PluginEditor.h"
#include "editor/BaseLayout.h"

namespace
{
// Maps pedal 0 to pedalAProfile and any other index to pedalBProfile, the parameters whose value
// picks a pedal's built-in profile.
const char* profileParameter(const int pedal)
{
  return pedal == 0 ? "pedalAProfile" : "pedalBProfile";
}
} // namespace

juce::PopupMenu DuskrowAudioProcessorEditor::buildModelMenu(const int pedal) const
{
  juce::PopupMenu menu;
  menu.addItem(loadModelItem, "Load model file...");
  // The recent files take ids from firstRecentItem upward in list order, and handleMenuResult maps
  // an id back to its file by subtracting firstRecentItem.
  recentModelFiles.addToMenu(menu, firstRecentItem, audioProcessor.getUserModelPath(pedal));
  menu.addSeparator();
  const auto code = DuskrowAudioProcessor::getProfileNames()[getProfileIndex(profileParameter(pedal))];
  // The built-in item is enabled only while a user model plays and ticked only while none does, so
  // choosing it always changes something.
  menu.addItem(builtInProfileItem, "Built-in profile " + code, audioProcessor.isUserModelActive(pedal),
               !audioProcessor.isUserModelActive(pedal));
  return menu;
}

void DuskrowAudioProcessorEditor::showModelMenu(const int pedal)
{
  auto& button = getModelLoadButton(pedal);
  const auto options = juce::PopupMenu::Options().withTargetComponent(&button);
  // The menu answers asynchronously, and the SafePointer makes the callback do nothing if the
  // editor was deleted while the menu was open.
  buildModelMenu(pedal).showMenuAsync(options, [safe = juce::Component::SafePointer(this), pedal](const int result) {
    if (safe != nullptr)
      safe->handleModelMenuResult(pedal, result);
  });
}

void DuskrowAudioProcessorEditor::handleModelMenuResult(const int pedal, const int result)
{
  if (result == loadModelItem)
    chooseModelFile(pedal);
  else if (result == builtInProfileItem)
    audioProcessor.useBuiltInProfile(pedal);
  else if (result >= firstRecentItem && result < firstRecentItem + recentModelFiles.list().getNumFiles())
    loadModelFile(pedal, recentModelFiles.list().getFile(result - firstRecentItem));
  repaint();
}

void DuskrowAudioProcessorEditor::chooseModelFile(const int pedal)
{
  const auto& files = recentModelFiles.list();
  const auto recent = files.getNumFiles() > 0 ? files.getFile(0).getParentDirectory()
                                              : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
  // The chooser is held in a member so it stays alive while its asynchronous dialog is open, and a
  // new request replaces it.
  modelFileChooser = std::make_unique<juce::FileChooser>("Load a model file into Pedal " + juce::String(pedal == 0 ? "A" : "B"),
                                                         recent, "*.nam");
  modelFileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [safe = juce::Component::SafePointer(this), pedal](const juce::FileChooser& chooser) {
                                  // A cancelled chooser gives an empty juce::File, which is
                                  // skipped.
                                  if (safe != nullptr && chooser.getResult() != juce::File())
                                    safe->loadModelFile(pedal, chooser.getResult());
                                });
}

void DuskrowAudioProcessorEditor::loadModelFile(const int pedal, const juce::File& file)
{
  audioProcessor.loadUserModelFile(pedal, file);
  repaint();
}

juce::String DuskrowAudioProcessorEditor::playingModelPath(const int pedal) const
{
  return audioProcessor.isUserModelActive(pedal) ? audioProcessor.getUserModelPath(pedal) : juce::String();
}

void DuskrowAudioProcessorEditor::followPlayingModels()
{
  // Meant to be called repeatedly: each pedal keeps the last path seen, and a file joins the
  // recent list only when that path changes. For example, a pedal switching to a.nam adds it once,
  // not on every call, while switching to a built-in profile gives an empty path and adds nothing.
  for (int pedal = 0; pedal < 2; ++pedal)
  {
    auto& seen = playingModelPaths[static_cast<std::size_t>(pedal)];
    const auto path = playingModelPath(pedal);
    if (path == seen)
      continue;
    seen = path;
    // A session from another machine can name a file that is not here.
    if (juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile())
      recentModelFiles.add(juce::File(path));
  }
}

juce::String DuskrowAudioProcessorEditor::getPedalDisplayName(const int pedal) const
{
  const auto name = audioProcessor.getUserModelName(pedal);
  // The user model's name wins, and with none the pedal shows its built-in profile's name.
  return name.isNotEmpty() ? name : DuskrowAudioProcessor::getProfileNames()[getProfileIndex(profileParameter(pedal))];
}

void DuskrowAudioProcessorEditor::drawLoadError(juce::Graphics& g, const int pedal, const juce::Rectangle<int> area) const
{
  const auto error = audioProcessor.getPedalStatus(pedal);
  // An empty status means no error, so nothing is drawn.
  if (error.isEmpty())
    return;
  g.setColour(hollowgrit::editor::kAccent);
  g.setFont(getFont(robotoTypeface, 11.0f));
  g.drawFittedText(error, area, juce::Justification::centred, 1, 1.0f);
}
