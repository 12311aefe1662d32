#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginEditor.h"
#include "plugin/processor_test_fixture.h"

namespace hollowgrit::test
{

// The editor's children in the order they are stacked, bottom first.
enum Control
{
  toneKnob,
  midKnob,
  shapeKnob,
  inputKnob,
  gateKnob,
  tightKnob,
  outputKnob,
  mixKnob,
  pedalASwitch,
  pedalBSwitch,
  pedalALamp,
  pedalBLamp,
  pedalAPrevButton,
  pedalANextButton,
  pedalBPrevButton,
  pedalBNextButton,
  infoButton,
  pedalACombo,
  pedalBCombo,
  pedalALoadButton,
  pedalBLoadButton,
  cabinetButton,
  presetControl,
  cabinetPanel,
  aboutOverlay,
  controlCount
};

// A home folder, a settings folder and a preset folder of the test's own, so that editors
// never read or write the user's files: HOME points at the first while the sandbox lives
// (XDG_CONFIG_HOME is unset), and editors are given the others for their recent files and
// presets.
class SettingsSandbox
{
public:
  SettingsSandbox()
  {
    home().createDirectory();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* value = std::getenv(name))
        saved.emplace_back(name, value);
    ::setenv("HOME", home().getFullPathName().toRawUTF8(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  ~SettingsSandbox()
  {
    ::unsetenv("HOME");
    for (const auto& [name, value] : saved)
      ::setenv(name.c_str(), value.c_str(), 1);
    root.deleteRecursively();
  }

  SettingsSandbox(const SettingsSandbox&) = delete;
  SettingsSandbox& operator=(const SettingsSandbox&) = delete;

  juce::File home() const { return root.getChildFile("home"); }
  RecentModelFiles::Location location() const { return {root.getChildFile("settings"), {}}; }
  juce::File presetFolder() const { return root.getChildFile("presets"); }

private:
  const juce::File root =
    juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("hollowgrit-settings-" + juce::Uuid().toString());
  std::vector<std::pair<std::string, std::string>> saved;
};

// A processor with an open editor, laid out at 1000 x 800 unless a test resizes it. No window
// is needed: layout, clicks delivered to components and painting into images all work headless.
class EditorTest : public ProcessorTest
{
protected:
  const SettingsSandbox sandbox;
  DuskrowAudioProcessor processor;
  std::unique_ptr<DuskrowAudioProcessorEditor> editor =
    std::make_unique<DuskrowAudioProcessorEditor>(processor, sandbox.location(), sandbox.presetFolder());

  // As in a host's window, so that clicks find their components.
  EditorTest() { editor->setVisible(true); }

  // The editor's own children in stacking order, without JUCE's corner resizer.
  std::vector<juce::Component*> controls() const
  {
    std::vector<juce::Component*> result;
    for (auto* child : editor->getChildren())
      if (dynamic_cast<juce::ResizableCornerComponent*>(child) == nullptr)
        result.push_back(child);
    return result;
  }

  template <typename Type>
  Type& control(const Control which) const
  {
    const auto all = controls();
    auto* result = dynamic_cast<Type*>(all.at(static_cast<std::size_t>(which)));
    if (result == nullptr)
      throw std::logic_error("control of another type");
    return *result;
  }

  juce::Image snapshot() const { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }
};

// A mouse event at a position in the component's own pixels, as the mouse would deliver it.
inline juce::MouseEvent mouseEventAt(juce::Component& component, const juce::Point<float> position)
{
  const auto now = juce::Time::getCurrentTime();
  return {juce::Desktop::getInstance().getMainMouseSource(),
          position,
          {},
          juce::MouseInputSource::defaultPressure,
          juce::MouseInputSource::defaultOrientation,
          juce::MouseInputSource::defaultRotation,
          juce::MouseInputSource::defaultTiltX,
          juce::MouseInputSource::defaultTiltY,
          &component,
          &component,
          now,
          position,
          now,
          1,
          false};
}

// A press and release in the middle of a component.
inline void click(juce::Component& component)
{
  const auto e = mouseEventAt(component, component.getLocalBounds().getCentre().toFloat());
  component.mouseDown(e);
  component.mouseUp(e);
}

} // namespace hollowgrit::test
