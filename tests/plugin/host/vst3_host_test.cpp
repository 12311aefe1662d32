// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a DAW would, and checks
// what a host sees: identity, parameters, layouts, latency and saved state.

#include <cmath>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// The bundle under test, from the command line.
juce::String bundlePath;

// The bundle is scanned once per suite and its description is shared. Each test then instantiates
// its own fresh plug-in from that description.
class Vst3Host : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // JUCE is initialised before any VST3 scanning or loading, because hosting relies on its
    // message manager.
    juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundlePath);
    // The bundle must expose exactly one plug-in type. That type is copied so it outlives the scan
    // results.
    ASSERT_EQ(found.size(), 1) << "no plug-in found in " << bundlePath;
    description_ = std::make_unique<juce::PluginDescription>(*found[0]);
  }
  static void TearDownTestSuite()
  {
    // The description is released before JUCE is shut down, the reverse of their creation order.
    description_.reset();
    juce_.reset();
  }

  static std::unique_ptr<juce::AudioPluginInstance> instantiate(const double rate = 48000.0, const int block = 512)
  {
    juce::VST3PluginFormat format;
    juce::String error;
    // On failure, instance is null and error holds the reason; callers assert on the pointer.
    auto instance = format.createInstanceFromDescription(*description_, rate, block, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
  }

  static juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& p, const juce::String& name)
  {
    // Names are requested up to 100 characters, so full names are compared. The result is null
    // when no parameter matches.
    for (auto* parameter : p.getParameters())
      if (parameter->getName(100) == name)
        return parameter;
    return nullptr;
  }

  static std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
  static std::unique_ptr<juce::PluginDescription> description_;
};

std::unique_ptr<juce::ScopedJuceInitialiser_GUI> Vst3Host::juce_;
std::unique_ptr<juce::PluginDescription> Vst3Host::description_;

TEST_F(Vst3Host, AnnouncesNameVendorCategoryAndVersion)
{
  EXPECT_EQ(description_->name, "HOLLOWGRIT");
  EXPECT_EQ(description_->manufacturerName, "Tallowmere Sound");
  EXPECT_EQ(description_->version, "3.2.0");
  EXPECT_TRUE(description_->category.contains("Fx")) << description_->category;
  EXPECT_FALSE(description_->isInstrument);
}

TEST_F(Vst3Host, ShowsTheSeventeenParametersWithTheirDefaults)
{
  auto p = instantiate();
  ASSERT_NE(p, nullptr);
  struct Expected
  {
    const char* name;
    const char* defaultText;
  };
  // Default values as the plug-in itself renders them for the host.
  const Expected table[] = {{"Input", "0.0"},        {"Pedal A", "TOAD"},    {"A Mix", "0.5"},
                            {"A Bypass", "Off"},     {"Pedal B", "FANG"},    {"B Bypass", "On"},
                            {"Gate Thresh", "-70.0"}, {"Gate On", "On"},     {"Tight", "0.0"},
                            {"Tone", "0.0"},         {"Mid", "0.0"},         {"Shape", "1.0"},
                            {"Output", "0.0"},       {"Cab On", "Off"},      {"Cab", "JUKE"},
                            {"Cab Low Cut", "20"},   {"Cab High Cut", "20000"}};
  // A failed ASSERT ends the test early, so reaching 17 means every name in the table was found.
  int ranged = 0;
  for (const auto& e : table)
  {
    auto* parameter = parameterNamed(*p, e.name);
    ASSERT_NE(parameter, nullptr) << e.name;
    ++ranged;
    // startsWith allows the plug-in to append units or extra digits to the rendered default.
    EXPECT_TRUE(parameter->getText(parameter->getDefaultValue(), 32).startsWith(e.defaultText))
      << e.name << ": " << parameter->getText(parameter->getDefaultValue(), 32);
  }
  EXPECT_EQ(ranged, 17);
  // The profile choices step through the twenty codes.
  EXPECT_EQ(parameterNamed(*p, "Pedal A")->getNumSteps(), 20);
  EXPECT_TRUE(parameterNamed(*p, "Pedal A")->getText(0.0f, 8).startsWith("BLOT"));
  EXPECT_TRUE(parameterNamed(*p, "Pedal A")->getText(1.0f, 8).startsWith("VOID"));
  // Ranges, through the ends of the normalised scale.
  EXPECT_TRUE(parameterNamed(*p, "Input")->getText(0.0f, 16).startsWith("-24"));
  EXPECT_TRUE(parameterNamed(*p, "Input")->getText(1.0f, 16).startsWith("24"));
  EXPECT_TRUE(parameterNamed(*p, "Shape")->getText(1.0f, 16).startsWith("4"));
  EXPECT_TRUE(parameterNamed(*p, "Cab")->getText(1.0f, 8).startsWith("TOMB"));
  EXPECT_TRUE(parameterNamed(*p, "Cab Low Cut")->getText(1.0f, 16).startsWith("400"));
  EXPECT_TRUE(parameterNamed(*p, "Cab High Cut")->getText(0.0f, 16).startsWith("2000"));
}

TEST_F(Vst3Host, AcceptsMonoAndStereoAndRefusesMonoToStereo)
{
  auto p = instantiate();
  ASSERT_NE(p, nullptr);
  const auto layout = [](const juce::AudioChannelSet& in, const juce::AudioChannelSet& out) {
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add(in);
    l.outputBuses.add(out);
    return l;
  };
  const auto mono = juce::AudioChannelSet::mono();
  const auto stereo = juce::AudioChannelSet::stereo();
  EXPECT_TRUE(p->checkBusesLayoutSupported(layout(stereo, stereo)));
  EXPECT_TRUE(p->checkBusesLayoutSupported(layout(mono, mono)));
  EXPECT_FALSE(p->checkBusesLayoutSupported(layout(mono, stereo)));
}

TEST_F(Vst3Host, ReportsLatencyForTheHostRate)
{
  // A 48 kHz host expects no latency, while 44.1 kHz expects 114 samples.
  for (const auto& [rate, latency] : {std::pair{44100.0, 114}, std::pair{48000.0, 0}})
  {
    auto p = instantiate(rate, 512);
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(rate, 512);
    // The plug-in announces its latency from its activation; the host hears of the change
    // on its message thread, as in a DAW.
    for (int wait = 0; wait < 40 && p->getLatencySamples() != latency; ++wait)
      juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(p->getLatencySamples(), latency) << rate;
    p->releaseResources();
  }
}

TEST_F(Vst3Host, StateSavedByTheHostRestoresParameters)
{
  auto source = instantiate();
  ASSERT_NE(source, nullptr);
  // Values are normalised. For Pedal B, 0.0 is the first choice, so it differs from the default.
  parameterNamed(*source, "Input")->setValueNotifyingHost(0.75f);
  parameterNamed(*source, "Pedal B")->setValueNotifyingHost(0.0f);
  juce::MemoryBlock state;
  source->getStateInformation(state);

  auto restored = instantiate();
  ASSERT_NE(restored, nullptr);
  // A second, independent instance reads the saved block, so only the state data carries the
  // values across.
  restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  EXPECT_NEAR(parameterNamed(*restored, "Input")->getValue(), 0.75f, 1e-4f);
  EXPECT_NEAR(parameterNamed(*restored, "Pedal B")->getValue(), 0.0f, 1e-4f);
}

TEST_F(Vst3Host, ProcessesAudio)
{
  auto p = instantiate();
  ASSERT_NE(p, nullptr);
  p->prepareToPlay(48000.0, 512);
  juce::AudioBuffer<float> buffer(2, 512);
  for (int i = 0; i < 512; ++i)
  {
    // A 0.1-amplitude sine is written identically to both channels.
    const float x = 0.1f * std::sin(0.05f * static_cast<float>(i));
    buffer.setSample(0, i, x);
    buffer.setSample(1, i, x);
  }
  juce::MidiBuffer midi;
  p->processBlock(buffer, midi);
  for (int i = 0; i < 512; ++i)
    ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)));
  // The output must be non-silent as well as finite; only channel 0 is inspected.
  EXPECT_GT(buffer.getMagnitude(0, 0, 512), 0.0f);
  p->releaseResources();
}

TEST_F(Vst3Host, OpensItsEditorAtTheArtworkSize)
{
  auto p = instantiate();
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->hasEditor());
  std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->getWidth(), 1000);
  EXPECT_EQ(editor->getHeight(), 800);
}
} // namespace

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: vst3_host_test PATH/TO/HOLLOWGRIT.vst3\n");
    // Exits with status 2 when the bundle path is missing or extra arguments remain.
    return 2;
  }
  bundlePath = argv[1];
  return RUN_ALL_TESTS();
}
