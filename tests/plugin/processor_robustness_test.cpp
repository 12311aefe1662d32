// What hosts, sessions and upstream plug-ins can throw at the processor: non-finite and
// out-of-range parameter values in saved states and automation, switches set between
// on and off, non-finite input samples, and a model that throws while processing.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include "PluginProcessor.h"
#include "nam/config_parser_registry.h"
#include "nam/dsp.h"
#include "processor_test_fixture.h"

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class Robustness : public hollowgrit::test::ProcessorTest
{
protected:
  // Renders blocks of a guitar-like signal (stereo) and returns the left channel.
  static std::vector<float> render(DuskrowAudioProcessor& p, const int blocks, const int n = 256,
                                   const std::vector<std::pair<long, float>>& replaced = {})
  {
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, n);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
      for (int i = 0; i < n; ++i)
      {
        const long t = static_cast<long>(b) * n + i;
        float x = static_cast<float>(0.3 * std::sin(0.037 * static_cast<double>(t)) * std::exp(-0.0003 * (t % 4000)));
        for (const auto& [at, value] : replaced)
          if (at == t)
            x = value;
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
      }
      p.processBlock(buffer, midi);
      out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    }
    return out;
  }

  static bool allFinite(const std::vector<float>& samples)
  {
    for (const float x : samples)
      if (!std::isfinite(x))
        return false;
    return true;
  }

  // A saved state of a default processor with one parameter's stored text replaced.
  static juce::MemoryBlock stateWith(const juce::String& id, const juce::String& value)
  {
    DuskrowAudioProcessor source;
    const auto xml = source.parameters.copyState().createXml();
    for (auto* element : xml->getChildWithTagNameIterator("PARAM"))
      if (element->getStringAttribute("id") == id)
        element->setAttribute("value", value);
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(*xml, state);
    return state;
  }

  static float plainValue(DuskrowAudioProcessor& p, const juce::String& id)
  {
    return p.parameters.getRawParameterValue(id)->load();
  }

  static float defaultPlainValue(DuskrowAudioProcessor& p, const juce::String& id)
  {
    const auto* parameter = p.parameters.getParameter(id);
    return parameter->convertFrom0to1(parameter->getDefaultValue());
  }
};

TEST_F(Robustness, StoredValuesThatAreNotFiniteRestoreAsDefaultsAndFiniteOnesClamp)
{
  DuskrowAudioProcessor p;
  set(p, "pedalBBypass", 0.0f);
  p.prepareToPlay(48000.0, 256);
  const auto ids = [&] {
    std::vector<juce::String> list;
    for (auto* parameter : p.getParameters())
      list.push_back(dynamic_cast<juce::RangedAudioParameter*>(parameter)->paramID);
    return list;
  }();
  ASSERT_EQ(ids.size(), 17u);
  struct Stored
  {
    const char* text;
    bool finite;
  };
  for (const auto& id : ids)
    for (const Stored stored : {Stored{"nan", false}, Stored{"inf", false}, Stored{"-inf", false},
                                Stored{"1e39", false}, Stored{"1e30", true}, Stored{"-1e30", true}, Stored{"-5", true}})
    {
      SCOPED_TRACE(id.toStdString() + " = " + stored.text);
      const auto state = stateWith(id, stored.text);
      p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
      ASSERT_TRUE(p.waitForPendingModelLoads(20000)) << "the loader settles";
      const float value = plainValue(p, id);
      ASSERT_TRUE(std::isfinite(value));
      const auto& range = p.parameters.getParameter(id)->getNormalisableRange();
      if (!stored.finite)
        EXPECT_EQ(value, defaultPlainValue(p, id));
      else
        EXPECT_FLOAT_EQ(value, range.snapToLegalValue(std::stof(stored.text)));
      const auto out = render(p, 20);
      EXPECT_TRUE(allFinite(out));
    }
}

TEST_F(Robustness, AutomatedValuesThatAreNotFinitePlayAsDefaults)
{
  // A broken host automating normalised values that are not numbers: each plays as that
  // parameter at its default, bit for bit.
  for (const float broken : {kNaN, kInf, -kInf})
  {
    DuskrowAudioProcessor automated;
    DuskrowAudioProcessor reference;
    for (auto* p : {&automated, &reference})
    {
      set(*p, "pedalBBypass", 0.0f);
      p->prepareToPlay(44100.0, 256);
    }
    for (auto* parameter : automated.getParameters())
      parameter->setValue(broken);
    ASSERT_TRUE(automated.waitForPendingModelLoads(20000));
    EXPECT_EQ(automated.getLoadedProfile(0), reference.getLoadedProfile(0));
    EXPECT_EQ(automated.getLoadedProfile(1), reference.getLoadedProfile(1));
    const auto out = render(automated, 40);
    EXPECT_TRUE(allFinite(out));
    // Switches already hold their default; the others read it on the audio thread.
    EXPECT_EQ(out, render(reference, 40)) << broken;
  }
}

TEST_F(Robustness, SwitchesHoldExactlyOffOrOnAndEveryValueSurvivesAStateRoundTrip)
{
  DuskrowAudioProcessor p;
  auto* bypass = p.parameters.getParameter("pedalABypass");
  struct Case
  {
    float set;
    float held;
  };
  for (const Case c : {Case{0.134f, 0.0f}, Case{0.417f, 0.0f}, Case{0.5f, 1.0f}, Case{0.9f, 1.0f}, Case{1.0f, 1.0f},
                       Case{-3.0f, 0.0f}, Case{7.0f, 1.0f}, Case{kNaN, 0.0f}})
  {
    bypass->setValueNotifyingHost(c.set);
    EXPECT_EQ(bypass->getValue(), c.held) << c.set;
    EXPECT_EQ(plainValue(p, "pedalABypass"), c.held) << c.set;
  }

  // Random normalised values for every parameter, as a strict validator sets them: what
  // the host reads back after restoring the state is what it read before saving.
  std::mt19937 rng(0x316c093);
  std::uniform_real_distribution<float> normalised(0.0f, 1.0f);
  for (int round = 0; round < 20; ++round)
  {
    DuskrowAudioProcessor source;
    for (auto* parameter : source.getParameters())
      parameter->setValueNotifyingHost(normalised(rng));
    juce::MemoryBlock state;
    source.getStateInformation(state);
    DuskrowAudioProcessor restored;
    for (auto* parameter : restored.getParameters())
      parameter->setValueNotifyingHost(normalised(rng));
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    for (int i = 0; i < source.getParameters().size(); ++i)
      EXPECT_EQ(restored.getParameters()[i]->getValue(), source.getParameters()[i]->getValue())
        << source.getParameters()[i]->getName(32);
  }
}

TEST_F(Robustness, NonFiniteInputSamplesEnterAsSilenceAndTheBoardRecoversAtOnce)
{
  // One processor hears bursts of NaN and infinity, its twin hears zeros in their place:
  // outputs and meters must agree exactly, so nothing non-finite stays in any state.
  std::vector<std::pair<long, float>> bursts, zeros;
  for (const long start : {3000L, 9001L})
    for (long t = start; t < start + 40; ++t)
    {
      bursts.emplace_back(t, t % 3 == 0 ? kNaN : (t % 3 == 1 ? kInf : -kInf));
      zeros.emplace_back(t, 0.0f);
    }
  for (const double rate : {44100.0, 48000.0, 96000.0})
  {
    DuskrowAudioProcessor hit, twin;
    for (auto* p : {&hit, &twin})
    {
      set(*p, "pedalBBypass", 0.0f);
      set(*p, "tight", 0.3f);
      p->prepareToPlay(rate, 256);
    }
    const auto out = render(hit, 100, 256, bursts);
    EXPECT_TRUE(allFinite(out)) << rate;
    EXPECT_EQ(out, render(twin, 100, 256, zeros)) << rate;
    for (int i = 0; i < 2; ++i)
    {
      EXPECT_EQ(hit.inputRmsDb[i].load(), twin.inputRmsDb[i].load());
      EXPECT_EQ(hit.outputRmsDb[i].load(), twin.outputRmsDb[i].load());
      EXPECT_GT(hit.outputRmsDb[i].load(), -60.0f);
    }
  }
}

// A model that throws from process() while armed; otherwise it passes its input at half level.
std::atomic<bool> g_throwing{false};

class ThrowingModel : public nam::DSP
{
public:
  explicit ThrowingModel(const double rate)
  : nam::DSP(1, 1, rate)
  {
  }
  void process(double** input, double** output, const int n) override
  {
    if (g_throwing)
      throw std::runtime_error("model failure");
    for (int i = 0; i < n; ++i)
      output[0][i] = 0.5 * input[0][i];
  }
};

class ThrowingConfig : public nam::ModelConfig
{
public:
  std::unique_ptr<nam::DSP> create(std::vector<float>, const double rate) override
  {
    return std::make_unique<ThrowingModel>(rate);
  }
};

TEST_F(Robustness, AModelThatThrowsSilencesItsBlockAndTheBoardCarriesOn)
{
  static const nam::ConfigParserHelper registration(
    "ThrowingTestModel", [](const nlohmann::json&, double) { return std::make_unique<ThrowingConfig>(); });
  const std::string document =
    nlohmann::json{{"version", "0.5.4"}, {"architecture", "ThrowingTestModel"}, {"config", nlohmann::json::object()},
                   {"weights", nlohmann::json::array()}, {"sample_rate", 48000}}
      .dump();
  DuskrowAudioProcessor p([&](int, int& size) {
    size = static_cast<int>(document.size());
    return document.data();
  });
  set(p, "gateActive", 0.0f);
  p.prepareToPlay(48000.0, 256);
  ASSERT_TRUE(p.arePedalAModelsLoaded());

  g_throwing = true;
  const auto failing = render(p, 4);
  g_throwing = false;
  for (const float x : failing)
    ASSERT_EQ(x, 0.0f);
  EXPECT_TRUE(p.arePedalAModelsLoaded()) << "the models stay";
  const auto recovered = render(p, 8);
  EXPECT_GT(*std::max_element(recovered.begin(), recovered.end()), 0.05f);
}

} // namespace

TEST_F(Robustness, AnAttributeGivenTwiceKeepsItsFirstValueAndTheStateRestoresToItself)
{
  // What fuzzing found: a parameter element naming two IDs. The first is the one read.
  const char* const text = R"(<PARAMS><PARAM id="gateActive" id="shape" value="0.0"/>
      <PARAM id="tight" value="0.2" value="0.5"/></PARAMS>)";
  juce::MemoryBlock state;
  juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(text), state);
  DuskrowAudioProcessor p;
  p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  EXPECT_EQ(p.parameters.getRawParameterValue("gateActive")->load(), 0.0f);
  EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("tight")->load(), 0.2f);
  EXPECT_EQ(p.parameters.getRawParameterValue("shape")->load(), 1.0f) << "the default";
  juce::MemoryBlock saved;
  p.getStateInformation(saved);
  p.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
  juce::MemoryBlock again;
  p.getStateInformation(again);
  EXPECT_EQ(again, saved);
}

TEST_F(Robustness, ASessionsModelAndIrWithElementsInsideTheirTextPlayAndSaveAgain)
{
  // A hand-edited or damaged session: text, then an element with long attributes, inside a
  // model's and an IR's element. JUCE's writer crashed on such an element when saving; the
  // board keeps what the element holds (its attributes and text) and plays it.
  juce::MemoryBlock state;
  {
    DuskrowAudioProcessor author;
    author.prepareToPlay(48000.0, 256);
    author.loadUserModel(0, UserModel{R"({"version": "0.5.4", "architecture": "Linear", "sample_rate": 48000,
      "config": {"receptive_field": 2, "bias": false}, "weights": [0.6, 0.3]})", "mine", "/nowhere/mine.nam", nullptr});
    ImpulseResponseFile ir;
    ir.samples.setSize(1, 64);
    for (int i = 0; i < 64; ++i)
      ir.samples.setSample(0, i, std::exp(-0.1f * static_cast<float>(i)) * std::cos(0.5f * static_cast<float>(i)));
    ir.sampleRate = 48000.0;
    ir.name = "room";
    ir.path = "/nowhere/room.wav";
    author.loadUserCabinet(userCabinetFromFile(std::move(ir)));
    ASSERT_TRUE(author.waitForPendingModelLoads(20000));
    author.getStateInformation(state);
  }
  auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
  ASSERT_NE(xml, nullptr);
  std::map<juce::String, juce::String> texts;
  for (const char* tag : {"USERMODEL", "CABINETIR"})
  {
    auto* element = xml->getChildByName(tag);
    ASSERT_NE(element, nullptr) << tag;
    texts[tag] = element->getAllSubText();
    auto* note = element->createNewChildElement("note");
    for (const char* name : {"first", "second", "third", "fourth"})
      note->setAttribute(name, juce::String::repeatedString("x", 40));
  }
  // Written as a host would keep it, but in JUCE's multi-line text: its single-line writer
  // is the one that crashes on such elements.
  const auto text = xml->toString();
  juce::MemoryBlock edited;
  juce::MemoryOutputStream out(edited, false);
  out.writeInt(0x21324356); // the state wrapper's magic number, then the text's length
  out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
  out << text;
  out.writeByte(0);
  out.flush();

  DuskrowAudioProcessor p;
  p.setStateInformation(edited.getData(), static_cast<int>(edited.getSize()));
  p.prepareToPlay(48000.0, 256);
  ASSERT_TRUE(p.waitForPendingModelLoads(20000));
  EXPECT_TRUE(p.isUserModelActive(0)) << p.getLoadError(0);
  EXPECT_TRUE(p.isUserCabinetActive()) << p.getCabinetStatus();
  juce::MemoryBlock saved;
  p.getStateInformation(saved);
  const auto back = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
  ASSERT_NE(back, nullptr);
  for (const auto& [tag, text] : texts)
  {
    const auto* element = back->getChildByName(tag);
    ASSERT_NE(element, nullptr) << tag;
    EXPECT_EQ(element->getAllSubText().trim(), text.trim()) << tag;
    EXPECT_EQ(element->getChildByName("note"), nullptr) << tag;
  }
}

namespace
{
// A session's text that JUCE's reader would misread: a multi-byte lead at the very end (it
// reads past the data), bytes that are not UTF-8, NUL inside the stated length (its parser
// spun for minutes on such text), and lengths that say more or less than is there.
TEST_F(Robustness, StateTextThatIsNotCleanUtf8IsRefusedAndChangesNothing)
{
  DuskrowAudioProcessor author;
  set(author, "output", -5.0f);
  juce::MemoryBlock good;
  author.getStateInformation(good);
  const auto bytes = [&] { return std::string(static_cast<const char*>(good.getData()), good.getSize()); };
  const std::size_t textEnd = good.getSize() - 1; // copyXmlToBinary ends with a NUL outside the length

  struct Case
  {
    const char* name;
    std::string state;
  };
  std::vector<Case> cases;
  auto lead = bytes();
  lead[textEnd - 1] = static_cast<char>(0xF0);
  cases.push_back({"four-byte lead at the end", lead});
  auto stray = bytes();
  stray[textEnd / 2] = static_cast<char>(0xFF);
  cases.push_back({"a byte that is never UTF-8", stray});
  auto nul = bytes();
  nul[textEnd / 2] = '\0';
  cases.push_back({"NUL inside the text", nul});
  auto negative = bytes();
  negative[7] = static_cast<char>(0x80); // a length above 2^31: negative as int
  cases.push_back({"negative length", negative});
  cases.push_back({"header only", bytes().substr(0, 8)});
  auto declaration = bytes();
  // Inside the root element, where the reader would otherwise take it as content.
  declaration.insert(declaration.find('>', declaration.find("<PARAMS")) + 1, "<?xml version=\"1.0\"?>");
  const auto newLength = static_cast<std::uint32_t>(declaration.size() - 9);
  std::memcpy(declaration.data() + 4, &newLength, 4); // little-endian, as the machines this runs on
  cases.push_back({"an XML declaration inside the text", declaration});
  // What fuzzing found: each made JUCE's reader read past its data or spin.
  for (const auto& entry : juce::RangedDirectoryIterator(juce::File(HOLLOWGRIT_STATE_FINDINGS), false, "*.state"))
  {
    juce::MemoryBlock found;
    ASSERT_TRUE(entry.getFile().loadFileAsData(found));
    cases.push_back({"fuzzing's finding", std::string(static_cast<const char*>(found.getData()), found.getSize())});
  }
  ASSERT_GE(cases.size(), 10u);

  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    DuskrowAudioProcessor p;
    set(p, "output", 7.0f);
    p.setStateInformation(c.state.data(), static_cast<int>(c.state.size()));
    EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("output")->load(), 7.0f);
  }
  // The clean state restores.
  DuskrowAudioProcessor p;
  p.setStateInformation(good.getData(), static_cast<int>(good.getSize()));
  EXPECT_FLOAT_EQ(p.parameters.getRawParameterValue("output")->load(), -5.0f);
}
} // namespace
