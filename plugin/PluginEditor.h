#pragma once

#include <array>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "PluginProcessor.h"
#include "UserFolders.h"
#include "editor/CabinetButton.h"
#include "editor/CabinetPanel.h"
#include "editor/ModelLoadButton.h"
#include "editor/PresetControl.h"
#include "editor/RecentModelFiles.h"

// The plug-in window. One fixed 1000 x 800 artwork with every control at a fixed place in
// its coordinates (base units); the whole layout scales uniformly with the window and stays
// centred, with black bars where the window is not 5 : 4.
class DuskrowAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
  // A knob drawn from a vertical strip of frames, one per position step.
  class FilmStripLookAndFeel : public juce::LookAndFeel_V4
  {
  public:
    void setImage(juce::Image image, int frames);
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

  private:
    juce::Image strip;
    int frameCount = 1;
  };

  // A small knob drawn with vector strokes: track, value arc, ring and pointer.
  class OutlineKnobLookAndFeel : public juce::LookAndFeel_V4
  {
  public:
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
  };

  // A toggle drawn from a strip of frames: frame 0 off, frame 1 on or held down.
  class ImageToggleButton : public juce::ToggleButton
  {
  public:
    void setStrip(juce::Image image, int frames);

  protected:
    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

  private:
    juce::Image strip;
    int frameCount = 1;
  };

  // Hides a combo box's face (the editor paints the profile name beneath it) and keeps a
  // plain pop-up menu that does not follow the editor's scale.
  class ProfileComboLookAndFeel : public juce::LookAndFeel_V4
  {
  public:
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options& options) override;
    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
  };

  // The about panel over the darkened editor. Any click closes it; a click on one of the
  // four link rows first hands that link to the system.
  class AboutOverlay : public juce::Component
  {
  public:
    using LinkLauncher = std::function<void(const juce::URL&)>;

    AboutOverlay();

    void setAssets(juce::Image panelImage, juce::Typeface::Ptr textTypeface);
    // Opens the links; the default hands them to the system's browser or mail program.
    void setLinkLauncher(LinkLauncher launcher);
    juce::Rectangle<int> scaledRect(float left, float top, float right, float bottom) const;
    juce::Font getFont(float baseHeight) const;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

  private:
    juce::Image image;
    juce::Typeface::Ptr typeface;
    LinkLauncher launchLink;
  };

  // The recent files live in `settings` and the user's presets in `presetFolder`: the user's
  // own folders unless a test gives others.
  explicit DuskrowAudioProcessorEditor(DuskrowAudioProcessor& p,
                                       RecentModelFiles::Location settings = RecentModelFiles::userLocation(),
                                       juce::File presetFolder = user_folders::presets());
  ~DuskrowAudioProcessorEditor() override;

  void paint(juce::Graphics& g) override;
  void resized() override;

  juce::Rectangle<int> scaledRect(float left, float top, float right, float bottom) const;
  juce::Font getFont(juce::Typeface::Ptr typeface, float baseHeight) const;

  juce::Image loadImageAsset(const juce::String& fileName) const;
  juce::Typeface::Ptr loadTypefaceAsset(const juce::String& fileName) const;
  juce::File findResourceFile(const juce::String& fileName) const;

  // Steps a profile choice by delta with wrap-around, as one host gesture.
  void stepChoice(const char* parameterID, int delta);
  int getProfileIndex(const char* parameterID) const;

  // One timer tick at the given time of juce::Time::getMillisecondCounterHiRes(): takes the
  // processor's levels, applies the meter ballistics and repaints the meter and name regions.
  void tickMeters(double nowMs);
  float getDisplayLevelDb(int meter) const { return displayLevelDb[meter]; }
  float getRmsMarkerDb(int meter) const { return rmsMarkerDb[meter]; }

  // 0 at -60 dB and below, 0.5 at -12 dB, 1 at 0 dB and above; the top 12 dB get half the meter.
  static float dbToMeterPosition(float db);
  static juce::String dbReadoutText(float leftDb, float rightDb);

  void drawVerticalMeter(juce::Graphics& g, juce::Rectangle<int> area, float levelDb, float markerDb) const;
  void drawDbReadout(juce::Graphics& g, juce::Rectangle<int> area, float leftDb, float rightDb) const;
  void drawProfileName(juce::Graphics& g, const char* parameterID, juce::Rectangle<int> area) const;
  // Below a pedal's display, in small print: why its last model file did not load.
  void drawLoadError(juce::Graphics& g, int pedal, juce::Rectangle<int> area) const;

  // The pedals' model files (pedal 0 = A, 1 = B). The LOAD tab beside each display opens
  // this menu: "Load model file...", the recent files and the way back to the profile.
  juce::PopupMenu buildModelMenu(int pedal) const;
  void handleModelMenuResult(int pedal, int result);
  // What a chosen file does: the pedal loads it (in the background).
  void loadModelFile(int pedal, const juce::File& file);
  // One step of the timer: a model file that has begun to play in a pedal joins the recent
  // files, so one that fails to load never does.
  void followPlayingModels();
  // What the pedal's display shows: its user model's name, else its profile code.
  juce::String getPedalDisplayName(int pedal) const;
  const juce::RecentlyOpenedFilesList& getRecentModelFiles() const { return recentModelFiles.list(); }
  ModelLoadButton& getModelLoadButton(int pedal) { return pedal == 0 ? pedalALoadButton : pedalBLoadButton; }
  CabinetButton& getCabinetButton() { return cabinetButton; }
  // One step of the timer: the CAB control and the cabinet panel follow the processor.
  void followCabinet();
  CabinetPanel& getCabinetPanel() { return cabinetPanel; }
  PresetControl& getPresetControl() { return presetControl; }
  // The timer's step besides the meters: the LOAD tabs, the recent files, the CAB control and
  // the preset control follow the processor (a host's automation, a session it restores).
  void followProcessor();

  // Menu item IDs of the model menu.
  static constexpr int loadModelItem = 1;
  static constexpr int builtInProfileItem = 2;
  static constexpr int firstRecentItem = 100;

private:
  void timerCallback() override;

  void loadImages();
  void loadFonts();
  void configureTopKnob(juce::Slider& slider);
  void configureSlider(juce::Slider& slider);
  void configureArrowButton(juce::ImageButton& button, const juce::Image& normal, const juce::Image& hover,
                            const juce::Image& clicked);
  void configureComboBox(juce::ComboBox& box);
  void showModelMenu(int pedal);
  void chooseModelFile(int pedal);
  // The pedal's playing model file; empty while it plays a profile.
  juce::String playingModelPath(int pedal) const;

  using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
  using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
  using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

  DuskrowAudioProcessor& audioProcessor;
  float uiScale = 1.0f;
  int originX = 0;
  int originY = 0;

  juce::Image backgroundImage;
  juce::Image knobStripImage;
  juce::Image pedalToggleImage;
  juce::Image lampImage;
  juce::Image leftArrowImage;
  juce::Image leftArrowHoverImage;
  juce::Image leftArrowClickedImage;
  juce::Image rightArrowImage;
  juce::Image rightArrowHoverImage;
  juce::Image rightArrowClickedImage;
  juce::Image infoImage;
  juce::Image infoClickedImage;
  juce::Image aboutImage;
  juce::Typeface::Ptr robotoTypeface;
  juce::Typeface::Ptr braindeadTypeface;

  FilmStripLookAndFeel filmStripLookAndFeel;
  OutlineKnobLookAndFeel outlineKnobLookAndFeel;
  ProfileComboLookAndFeel profileComboLookAndFeel;

  juce::Slider toneKnob;
  juce::Slider midKnob;
  juce::Slider shapeKnob;
  juce::Slider inputKnob;
  juce::Slider mixKnob;
  juce::Slider gateKnob;
  juce::Slider tightKnob;
  juce::Slider outputKnob;
  ImageToggleButton pedalASwitch;
  ImageToggleButton pedalBSwitch;
  ImageToggleButton pedalALamp;
  ImageToggleButton pedalBLamp;
  juce::ImageButton pedalAPrevButton;
  juce::ImageButton pedalANextButton;
  juce::ImageButton pedalBPrevButton;
  juce::ImageButton pedalBNextButton;
  juce::ImageButton infoButton;
  juce::ComboBox pedalACombo;
  juce::ComboBox pedalBCombo;
  ModelLoadButton pedalALoadButton;
  ModelLoadButton pedalBLoadButton;
  AboutOverlay aboutOverlay;
  CabinetButton cabinetButton;
  CabinetPanel cabinetPanel;
  PresetControl presetControl;

  // Declared after the controls so that they go first even without the destructor's resets.
  std::unique_ptr<SliderAttachment> toneAttachment;
  std::unique_ptr<SliderAttachment> midAttachment;
  std::unique_ptr<SliderAttachment> shapeAttachment;
  std::unique_ptr<SliderAttachment> inputAttachment;
  std::unique_ptr<SliderAttachment> mixAttachment;
  std::unique_ptr<SliderAttachment> gateAttachment;
  std::unique_ptr<SliderAttachment> tightAttachment;
  std::unique_ptr<SliderAttachment> outputAttachment;
  std::unique_ptr<ButtonAttachment> pedalASwitchAttachment;
  std::unique_ptr<ButtonAttachment> pedalBSwitchAttachment;
  std::unique_ptr<ButtonAttachment> pedalALampAttachment;
  std::unique_ptr<ButtonAttachment> pedalBLampAttachment;
  std::unique_ptr<ComboBoxAttachment> pedalAComboAttachment;
  std::unique_ptr<ComboBoxAttachment> pedalBComboAttachment;

  // Index 0 input left, 1 input right, 2 output left, 3 output right.
  float displayLevelDb[4] = {-60.0f, -60.0f, -60.0f, -60.0f};
  float rmsMarkerDb[4] = {-60.0f, -60.0f, -60.0f, -60.0f};
  double lastTickMs = 0.0;

  std::unique_ptr<juce::FileChooser> modelFileChooser;
  RecentModelFiles recentModelFiles;
  // Each pedal's playing model file as the last timer step saw it; empty for a profile.
  std::array<juce::String, 2> playingModelPaths;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DuskrowAudioProcessorEditor)
};
