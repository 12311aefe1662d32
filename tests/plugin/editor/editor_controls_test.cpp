// The editor's controls: their attachments to the parameters, the footswitches and lamps, the
// profile selectors and arrow buttons, and the drawing of film strips and toggle frames.

#include <cmath>
#include <utility>
#include <vector>

#include "plugin/editor/editor_test_fixture.h"

namespace hollowgrit::test
{
namespace
{
class EditorControls : public EditorTest
{
protected:
  // Reads the raw atomic value from the parameter tree, which is in the parameter's own units
  // rather than normalised 0..1, so a profile compares as 11.0 and a bypass as 0.0 or 1.0.
  float plain(const char* id) const { return processor.parameters.getRawParameterValue(id)->load(); }
};

// What the host hears while it lives: every value change and gesture edge, in order.
class HostRecorder : public juce::AudioProcessorListener
{
public:
  // Registers with the processor for as long as the recorder lives; the destructor removes it
  // again, so the processor is left with no listener pointing at a destroyed recorder.
  explicit HostRecorder(juce::AudioProcessor& p)
  : processor(p)
  {
    processor.addListener(this);
  }
  ~HostRecorder() override { processor.removeListener(this); }
  // Copying is deleted because the registration belongs to this object's address: a copy would get
  // no callbacks, yet its destructor would still call removeListener.
  HostRecorder(const HostRecorder&) = delete;
  HostRecorder& operator=(const HostRecorder&) = delete;

  struct Event
  {
    char kind; // 'b' begin, 'v' value, 'e' end
    int index;
    float value;
  };
  std::vector<Event> events;

  // The value JUCE hands a listener here is normalised, so a profile stepped to the top of its
  // range is recorded as 1.0.
  void audioProcessorParameterChanged(juce::AudioProcessor*, const int index, const float value) override
  {
    events.push_back({'v', index, value});
  }
  // Whole-processor changes are dropped, so the event list holds only per-parameter value and
  // gesture traffic.
  void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
  void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, const int index) override
  {
    events.push_back({'b', index, 0.0f});
  }
  void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, const int index) override
  {
    events.push_back({'e', index, 0.0f});
  }

private:
  juce::AudioProcessor& processor;
};

// Lets recorded events be matched to one parameter, since the listener callbacks report indices,
// not IDs.
int parameterIndex(DuskrowAudioProcessor& p, const char* id)
{
  return p.parameters.getParameter(id)->getParameterIndex();
}

TEST_F(EditorControls, EachKnobIsBoundToItsOwnParameterInBothDirections)
{
  struct Binding
  {
    Control knob;
    const char* id;
    float normalised;
  };
  // Distinct values everywhere, so a knob bound to another parameter shows the wrong one.
  const Binding bindings[] = {{toneKnob, "tone", 0.10f},         {midKnob, "mid", 0.20f},
                              {shapeKnob, "shape", 0.30f},       {inputKnob, "input", 0.40f},
                              {mixKnob, "pedalAMix", 0.55f},     {gateKnob, "gateThreshold", 0.65f},
                              {tightKnob, "tight", 0.75f},       {outputKnob, "output", 0.85f}};
  // Every parameter is written before any knob is checked. A knob attached to the wrong parameter
  // would then show that parameter's distinct value rather than a leftover default.
  for (const auto& b : bindings)
    processor.parameters.getParameter(b.id)->setValueNotifyingHost(b.normalised);

  for (const auto& b : bindings)
  {
    SCOPED_TRACE(b.id);
    auto& knob = control<juce::Slider>(b.knob);
    // The knob shows plain units, so it is compared with plain(), not with the normalised value
    // that was written.
    EXPECT_NEAR(knob.getValue(), plain(b.id), 1e-3);
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    const auto rotary = knob.getRotaryParameters();
    // The angles are 1.25π and 2.75π radians: travel runs clockwise from 225° to 495° past twelve
    // o'clock and leaves a 90° gap at the bottom.
    EXPECT_FLOAT_EQ(rotary.startAngleRadians, 3.9269910f);
    EXPECT_FLOAT_EQ(rotary.endAngleRadians, 8.6393805f);
    EXPECT_TRUE(rotary.stopAtEnd);

    // The midpoint of the slider's own range is sent with a synchronous notification, so the
    // attachment writes it to the parameter before the next line reads it back.
    const auto target = static_cast<double>(knob.getMinimum() + 0.5 * (knob.getMaximum() - knob.getMinimum()));
    knob.setValue(target, juce::sendNotificationSync);
    EXPECT_NEAR(plain(b.id), target, 1e-2);
  }
}

TEST_F(EditorControls, FootswitchClickFlipsBypassAndTheLampFollows)
{
  auto& switchA = control<juce::Button>(pedalASwitch);
  auto& lampA = control<juce::Button>(pedalALamp);
  auto& lampB = control<juce::Button>(pedalBLamp);
  // Defaults are Pedal A engaged and Pedal B bypassed. Each lamp's toggle state equals its pedal's
  // bypass value, so lamp A starts off and lamp B on.
  ASSERT_EQ(plain("pedalABypass"), 0.0f);
  ASSERT_EQ(plain("pedalBBypass"), 1.0f);
  EXPECT_FALSE(lampA.getToggleState());
  EXPECT_TRUE(lampB.getToggleState());

  // One click flips only Pedal A's bypass. The switch and its lamp both take the new state, and
  // Pedal B stays bypassed.
  click(switchA);
  EXPECT_EQ(plain("pedalABypass"), 1.0f);
  EXPECT_TRUE(switchA.getToggleState());
  EXPECT_TRUE(lampA.getToggleState());
  EXPECT_EQ(plain("pedalBBypass"), 1.0f);

  click(control<juce::Button>(pedalBSwitch));
  EXPECT_EQ(plain("pedalBBypass"), 0.0f);
  EXPECT_FALSE(lampB.getToggleState());

  click(switchA);
  EXPECT_EQ(plain("pedalABypass"), 0.0f);
  EXPECT_FALSE(lampA.getToggleState());

  // Host automation moves both the switch and the lamp.
  set(processor, "pedalBBypass", 1.0f);
  // The parameter was changed from the processor side, not through the button, yet the switch and
  // lamp both update, so the binding works in both directions.
  EXPECT_TRUE(control<juce::Button>(pedalBSwitch).getToggleState());
  EXPECT_TRUE(lampB.getToggleState());
}

TEST_F(EditorControls, LampsLetClicksThroughToWhatLiesBeneath)
{
  // The Pedal A lamp overlaps the mix knob's right edge: a click there turns the knob.
  const auto overlap = editor->scaledRect(318.0f, 470.0f, 319.0f, 471.0f).getPosition();
  // The lamp lets clicks through, so the hit test falls to the knob drawn beneath it.
  EXPECT_EQ(editor->getComponentAt(overlap), controls()[mixKnob]);
  const auto lampOnly = editor->scaledRect(360.0f, 470.0f, 361.0f, 471.0f).getPosition();
  // Where nothing but the lamp lies, the hit test reaches the editor itself, which shows the lamp
  // never takes a click.
  EXPECT_EQ(editor->getComponentAt(lampOnly), editor.get());
  const auto lampB = controls()[pedalBLamp]->getBounds().getCentre();
  EXPECT_EQ(editor->getComponentAt(lampB), editor.get());
  // The footswitch itself takes its clicks.
  const auto footswitch = controls()[pedalASwitch]->getBounds().getCentre();
  EXPECT_EQ(editor->getComponentAt(footswitch), controls()[pedalASwitch]);
}

TEST_F(EditorControls, ProfileSelectorsListTheCataloguesCodesAndFollowTheParameters)
{
  const auto names = DuskrowAudioProcessor::getProfileNames();
  for (const auto which : {pedalACombo, pedalBCombo})
  {
    auto& box = control<juce::ComboBox>(which);
    // Item IDs are index + 1 because a JUCE ComboBox keeps ID 0 for "nothing selected". For
    // example, item 0 carries ID 1.
    ASSERT_EQ(box.getNumItems(), 20);
    for (int i = 0; i < 20; ++i)
    {
      EXPECT_EQ(box.getItemId(i), i + 1);
      EXPECT_EQ(box.getItemText(i), names[i]);
    }
  }
  // Defaults: TOAD on Pedal A, FANG on Pedal B.
  EXPECT_EQ(control<juce::ComboBox>(pedalACombo).getSelectedId(), 17);
  EXPECT_EQ(control<juce::ComboBox>(pedalBCombo).getSelectedId(), 4);

  // Picking ID 12 on Pedal B writes profile 11 to pedalBProfile only. Pedal A keeps its default
  // 16.
  control<juce::ComboBox>(pedalBCombo).setSelectedId(12, juce::sendNotificationSync);
  EXPECT_EQ(plain("pedalBProfile"), 11.0f);
  EXPECT_EQ(plain("pedalAProfile"), 16.0f);

  set(processor, "pedalAProfile", 2.0f);
  // The reverse path is that parameter value 2 selects ID 3.
  EXPECT_EQ(control<juce::ComboBox>(pedalACombo).getSelectedId(), 3);
}

TEST_F(EditorControls, ArrowButtonsStepTheProfileWithWrapAround)
{
  struct Case
  {
    Control button;
    const char* id;
    float start;
    float expected;
  };
  // Both ends wrap: previous from 0 gives 19, and next from 19 gives 0. The other cases step by
  // one without wrapping.
  const Case cases[] = {
    {pedalAPrevButton, "pedalAProfile", 0.0f, 19.0f}, {pedalANextButton, "pedalAProfile", 19.0f, 0.0f},
    {pedalANextButton, "pedalAProfile", 7.0f, 8.0f},  {pedalBPrevButton, "pedalBProfile", 3.0f, 2.0f},
    {pedalBNextButton, "pedalBProfile", 3.0f, 4.0f},  {pedalBPrevButton, "pedalBProfile", 0.0f, 19.0f},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.id << " from " << c.start);
    set(processor, c.id, c.start);
    // Each case sets its start value first, so no case depends on where the one before it left the
    // parameter.
    click(control<juce::Button>(c.button));
    EXPECT_EQ(plain(c.id), c.expected);
  }
  // Pedal A's buttons leave Pedal B alone and the other way round.
  set(processor, "pedalBProfile", 5.0f);
  // Pedal B was set to 5 after the loop, so any change here could only come from Pedal A's button
  // touching the wrong parameter.
  click(control<juce::Button>(pedalANextButton));
  EXPECT_EQ(plain("pedalBProfile"), 5.0f);
}

TEST_F(EditorControls, OneArrowClickIsOneHostGestureWithOneValue)
{
  set(processor, "pedalAProfile", 0.0f);
  // The recorder is attached after the parameter is set to 0, so only the traffic from the click
  // itself is captured.
  HostRecorder host(processor);
  click(control<juce::Button>(pedalAPrevButton));

  const int index = parameterIndex(processor, "pedalAProfile");
  // Exactly three events are expected: begin, one value, end. A click must not send intermediate
  // values or leave a gesture open.
  ASSERT_EQ(host.events.size(), 3u);
  EXPECT_EQ(host.events[0].kind, 'b');
  EXPECT_EQ(host.events[1].kind, 'v');
  EXPECT_EQ(host.events[2].kind, 'e');
  for (const auto& e : host.events)
    EXPECT_EQ(e.index, index);
  // Stepping back from 0 wraps to profile 19, the top of the range, which the host sees as
  // normalised 1.0.
  EXPECT_EQ(host.events[1].value, 1.0f);
}

TEST_F(EditorControls, StepChoiceIgnoresUnknownParameters)
{
  HostRecorder host(processor);
  // An ID not found in the tree produces no gesture and no value at all.
  editor->stepChoice("noSuchParameter", 1);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(EditorControls, ProfileIndexRoundsAndClampsTheRawValue)
{
  auto* raw = processor.parameters.getRawParameterValue("pedalBProfile");
  const std::pair<float, int> cases[] = {{3.0f, 3}, {3.4f, 3}, {3.5f, 4}, {19.0f, 19}, {25.0f, 19}, {-2.0f, 0}};
  for (const auto& [value, expected] : cases)
  {
    // Storing into the raw atomic skips the parameter's own range and notifications, so values
    // such as 25 or -2 reach getProfileIndex unclamped.
    raw->store(value);
    // The raw value is rounded half up and then clamped to 0..19. For example, 3.4 gives 3, 3.5
    // gives 4, 25 gives 19 and -2 gives 0.
    EXPECT_EQ(editor->getProfileIndex("pedalBProfile"), expected) << value;
  }
  // An unknown parameter gives index 0 rather than failing.
  EXPECT_EQ(editor->getProfileIndex("noSuchParameter"), 0);
}

TEST_F(EditorControls, InfoButtonOpensTheOverlayOnTopAndAClickOnItClosesIt)
{
  auto& overlay = control<DuskrowAudioProcessorEditor::AboutOverlay>(aboutOverlay);
  // The launcher fails the test if called, proving that a click on the overlay body closes it
  // without opening a link.
  overlay.setLinkLauncher([](const juce::URL&) { FAIL() << "no link was clicked"; });
  click(control<juce::Button>(infoButton));
  EXPECT_TRUE(overlay.isVisible());
  // The last child is the topmost one, so opening the overlay must bring it to the front.
  EXPECT_EQ(controls().back(), &overlay);
  // While open, the overlay takes the clicks meant for the controls beneath.
  EXPECT_EQ(editor->getComponentAt(controls()[toneKnob]->getBounds().getCentre()), &overlay);

  // After the overlay closes, the same point hits the tone knob again, so the overlay stops taking
  // clicks once hidden.
  click(overlay);
  EXPECT_FALSE(overlay.isVisible());
  EXPECT_EQ(editor->getComponentAt(controls()[toneKnob]->getBounds().getCentre()), controls()[toneKnob]);
}

// A strip of equal square frames of side `side`, frame k filled with red 2k.
juce::Image numberedStrip(const int frames, const int side, const bool vertical)
{
  // The strip is laid out horizontally or vertically: side·frames wide or tall, and side across.
  juce::Image strip(juce::Image::ARGB, vertical ? side : side * frames, vertical ? side * frames : side, true);
  juce::Graphics g(strip);
  for (int k = 0; k < frames; ++k)
  {
    // The red channel is a uint8, so 2k fits only up to k = 127. The 101-frame strip used below
    // reaches red 200.
    g.setColour(juce::Colour(static_cast<juce::uint8>(2 * k), 0, 0));
    g.fillRect(vertical ? 0 : k * side, vertical ? k * side : 0, side, side);
  }
  return strip;
}

int frameShown(const juce::Image& image)
{
  // Reads the centre pixel's red value and halves it. For example, red 100 gives frame 50.
  return image.getPixelAt(image.getWidth() / 2, image.getHeight() / 2).getRed() / 2;
}

TEST_F(EditorControls, FilmStripKnobShowsTheNearestFrame)
{
  DuskrowAudioProcessorEditor::FilmStripLookAndFeel look;
  // 101 frames span positions 0..1 in steps of 0.01, so the frame number is position·100 rounded.
  look.setImage(numberedStrip(101, 4, true), 101);
  juce::Slider slider;
  // 0.504 gives 50.4, which shows frame 50, and 0.506 gives 50.6, which shows frame 51. Both ends
  // clamp to frames 0 and 100.
  const std::pair<float, int> cases[] = {{0.0f, 0}, {0.5f, 50}, {0.504f, 50}, {0.506f, 51}, {0.995f, 100}, {1.0f, 100}};
  for (const auto& [position, frame] : cases)
  {
    juce::Image out(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(out);
    look.drawRotarySlider(g, 0, 0, 4, 4, position, 0.0f, 1.0f, slider);
    // Full alpha at the centre shows a frame was drawn over the transparent target, not just a
    // faint blend.
    EXPECT_EQ(out.getPixelAt(2, 2).getAlpha(), 255) << position;
    EXPECT_EQ(frameShown(out), frame) << position;
  }
}

TEST_F(EditorControls, OneFrameStripIsDrawnWholeAndAMissingStripIsAnAccentDisc)
{
  juce::Slider slider;
  juce::Image twoColours(juce::Image::ARGB, 4, 8, true);
  twoColours.clear({0, 0, 4, 4}, juce::Colours::red);
  twoColours.clear({0, 4, 4, 4}, juce::Colours::blue);

  for (const int frames : {0, 1})
  {
    DuskrowAudioProcessorEditor::FilmStripLookAndFeel look;
    // A count of 0 is treated like 1: the whole 4 x 8 image is drawn as one frame, red over blue,
    // whatever the position.
    look.setImage(twoColours, frames);
    juce::Image out(juce::Image::ARGB, 4, 8, true);
    juce::Graphics g(out);
    look.drawRotarySlider(g, 0, 0, 4, 8, 0.7f, 0.0f, 1.0f, slider);
    EXPECT_EQ(out.getPixelAt(2, 1), juce::Colours::red) << frames;
    EXPECT_EQ(out.getPixelAt(2, 6), juce::Colours::blue) << frames;
  }

  DuskrowAudioProcessorEditor::FilmStripLookAndFeel missing;
  juce::Image out(juce::Image::ARGB, 40, 40, true);
  juce::Graphics g(out);
  // With no image set at all, the knob falls back to a disc in the accent colour, centred and
  // leaving the corners transparent.
  missing.drawRotarySlider(g, 0, 0, 40, 40, 0.3f, 0.0f, 1.0f, slider);
  EXPECT_EQ(out.getPixelAt(20, 20), juce::Colour(0xFFD9828B));
  EXPECT_EQ(out.getPixelAt(1, 1).getAlpha(), 0);
}

juce::Image paintToggle(DuskrowAudioProcessorEditor::ImageToggleButton& button, const bool on, const bool down)
{
  // The toggle is set without notification and the button state is forced directly, so the
  // snapshot shows one exact state with no click involved.
  button.setToggleState(on, juce::dontSendNotification);
  button.setState(down ? juce::Button::buttonDown : juce::Button::buttonNormal);
  return button.createComponentSnapshot(button.getLocalBounds());
}

TEST_F(EditorControls, ToggleShowsFrameOneWhenOnOrHeldDown)
{
  struct Case
  {
    bool on, down;
    int frame;
  };
  // Frame 1 shows whenever the button is on or held down. Only off-and-released shows frame 0.
  const Case cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
  for (const bool vertical : {false, true})
  {
    DuskrowAudioProcessorEditor::ImageToggleButton button;
    button.setSize(4, 4);
    // Two 4 x 4 frames in either orientation. The orientation check runs on both, since setStrip
    // must work out the layout itself.
    button.setStrip(numberedStrip(2, 4, vertical), 2);
    for (const auto& c : cases)
    {
      const auto image = paintToggle(button, c.on, c.down);
      EXPECT_EQ(image.getPixelAt(2, 2).getAlpha(), 255);
      EXPECT_EQ(frameShown(image), c.frame) << "on " << c.on << " down " << c.down << " vertical " << vertical;
    }
  }
}

TEST_F(EditorControls, OneFrameToggleIsStretchedOverTheButtonInEveryState)
{
  juce::Image twoColours(juce::Image::ARGB, 4, 8, true);
  twoColours.clear({0, 0, 4, 4}, juce::Colours::red);
  twoColours.clear({0, 4, 4, 4}, juce::Colours::blue);
  DuskrowAudioProcessorEditor::ImageToggleButton button;
  button.setSize(8, 16);
  // With one frame, the whole 4 x 8 image is scaled onto the 8 x 16 button, so y = 2 falls in the
  // red half and y = 13 in the blue half in all four states.
  button.setStrip(twoColours, 1);
  for (const bool on : {false, true})
    for (const bool down : {false, true})
    {
      const auto image = paintToggle(button, on, down);
      EXPECT_EQ(image.getPixelAt(4, 2), juce::Colours::red);
      EXPECT_EQ(image.getPixelAt(4, 13), juce::Colours::blue);
    }
}

// An outline knob of 100 x 100 at the editor's rotary range; r = 43.
juce::Image drawOutlineKnob(const float position)
{
  DuskrowAudioProcessorEditor::OutlineKnobLookAndFeel look;
  juce::Slider slider;
  juce::Image image(juce::Image::ARGB, 100, 100, true);
  juce::Graphics g(image);
  const float pi = juce::MathConstants<float>::pi;
  // The knob uses the same 1.25π to 2.75π travel as the editor's rotary sliders.
  look.drawRotarySlider(g, 0, 0, 100, 100, position, 1.25f * pi, 2.75f * pi, slider);
  return image;
}

// The pixel at a radius and a clockwise angle in degrees from twelve o'clock.
juce::Colour polarPixel(const juce::Image& image, const float radius, const float degrees)
{
  // x = 50 + r·sin and y = 50 − r·cos, because image y grows downward. So 0° is straight up and
  // angles run clockwise. For example, 90° at radius 43 gives pixel (93, 50).
  const float a = juce::degreesToRadians(degrees);
  return image.getPixelAt(juce::roundToInt(50.0f + radius * std::sin(a)), juce::roundToInt(50.0f - radius * std::cos(a)));
}

bool isAccent(const juce::Colour c)
{
  // Accent pixels are told apart from the grey track by red exceeding green by more than 50.
  return c.getRed() - c.getGreen() > 50;
}

TEST_F(EditorControls, OutlineKnobArcAndPointerFollowThePosition)
{
  struct Case
  {
    float position;
    float pointerDegrees;
  };
  // The travel runs clockwise from 225 degrees (lower left) over the top to 495 (lower right).
  for (const auto& c : {Case{0.0f, 225.0f}, Case{0.5f, 360.0f}, Case{1.0f, 495.0f}})
  {
    SCOPED_TRACE(c.position);
    const auto image = drawOutlineKnob(c.position);
    // The pointer is sampled at 0.45 of the track radius, about 19 px from the centre, along the
    // direction of the expected angle.
    EXPECT_TRUE(isAccent(polarPixel(image, 0.45f * 43.0f, c.pointerDegrees)));
    // Along the track, away from the round caps at both ends: accent up to the pointer, grey after.
    for (float degrees = 240.0f; degrees <= 480.0f; degrees += 15.0f)
    {
      // Samples within 10° of the pointer are skipped, since the boundary between accent and grey
      // is not checked exactly there.
      if (std::abs(degrees - c.pointerDegrees) < 10.0f)
        continue;
      const auto pixel = polarPixel(image, 43.0f, degrees);
      EXPECT_GT(pixel.getAlpha(), 200) << degrees;
      EXPECT_EQ(isAccent(pixel), degrees < c.pointerDegrees) << degrees;
    }
  }
  // Nothing is drawn in the gap at the bottom.
  EXPECT_EQ(polarPixel(drawOutlineKnob(1.0f), 43.0f, 180.0f).getAlpha(), 0);
}

TEST_F(EditorControls, ArrowAndInfoButtonsShowTheirImagesInEachState)
{
  struct Case
  {
    Control button;
    const char* normal;
    const char* over;
    const char* down;
  };
  const Case cases[] = {
    {pedalAPrevButton, "lefty.png", "lefty_hover.png", "lefty_clicked.png"},
    {pedalBPrevButton, "lefty.png", "lefty_hover.png", "lefty_clicked.png"},
    {pedalANextButton, "righty.png", "righty_hover.png", "righty_clicked.png"},
    {pedalBNextButton, "righty.png", "righty_hover.png", "righty_clicked.png"},
    {infoButton, "info.png", "info.png", "info_clicked.png"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.normal);
    auto& button = control<juce::ImageButton>(c.button);
    EXPECT_EQ(button.getNormalImage(), editor->loadImageAsset(c.normal));
    EXPECT_EQ(button.getOverImage(), editor->loadImageAsset(c.over));
    EXPECT_EQ(button.getDownImage(), editor->loadImageAsset(c.down));
    // The whole rectangle takes clicks, transparent pixels of the picture included.
    EXPECT_EQ(editor->getComponentAt(button.getPosition()), &button);
  }
}

TEST_F(EditorControls, ProfileSelectorFaceIsInvisibleAndItsMenuStaysPlain)
{
  auto& box = control<juce::ComboBox>(pedalACombo);
  const auto face = box.createComponentSnapshot(box.getLocalBounds());
  for (int y = 0; y < face.getHeight(); ++y)
    for (int x = 0; x < face.getWidth(); ++x)
      ASSERT_EQ(face.getPixelAt(x, y).getAlpha(), 0) << x << ", " << y;

  DuskrowAudioProcessorEditor::ProfileComboLookAndFeel look;
  int width = 0;
  int height = 0;
  // A short profile code gets a 96 x 18 item. 96 is a minimum width, since a long entry gets more.
  look.getIdealPopupMenuItemSize("BLOT", false, 25, width, height);
  EXPECT_EQ(width, 96);
  EXPECT_EQ(height, 18);
  // A separator item gets height 4.
  look.getIdealPopupMenuItemSize({}, true, 25, width, height);
  EXPECT_EQ(height, 4);
  look.getIdealPopupMenuItemSize("A much longer menu entry than any profile code", false, 25, width, height);
  EXPECT_GT(width, 96);
  EXPECT_EQ(height, 18);
  // The popup keeps its own size rather than scaling with the editor.
  EXPECT_FALSE(look.shouldPopupMenuScaleWithTargetComponent(juce::PopupMenu::Options()));
  EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 13.0f);
}

} // namespace
} // namespace hollowgrit::test
