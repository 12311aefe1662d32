// The processor frame as a host sees it: identity, parameters, layouts, latency, state,
// and the block frame's gains, splitting and meters.

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"
#include "processor_test_fixture.h"
#include "support/counting_allocator.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;

class ProcessorFrame : public hollowgrit::test::ProcessorTest
{
protected:
  // Writes the same sine into every channel with phase zero at sample 0, so two calls with equal
  // arguments give identical buffers; at 1 kHz and 48 kHz one period is 48 samples, and 4800
  // samples hold exactly 100 cycles.
  static juce::AudioBuffer<float> sine(const int channels, const int samples, const double frequency,
                                       const double rate, const float amplitude = 1.0f)
  {
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < samples; ++i)
        buffer.setSample(ch, i, amplitude * static_cast<float>(std::sin(2.0 * kPi * frequency * i / rate)));
    return buffer;
  }

  // Gives the processor one input and one output bus of the same channel set; a failed ASSERT_TRUE
  // here returns only from this helper, and the calling test keeps running.
  static void setLayout(DuskrowAudioProcessor& p, const juce::AudioChannelSet& channels)
  {
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(channels);
    layout.outputBuses.add(channels);
    ASSERT_TRUE(p.setBusesLayout(layout));
  }

  // Left empty and passed to every processBlock call, since the processor neither accepts nor
  // produces MIDI.
  juce::MidiBuffer midi;
};

TEST_F(ProcessorFrame, AnnouncesItsIdentityAndOneNamedProgram)
{
  DuskrowAudioProcessor p;
  EXPECT_EQ(p.getName(), "HOLLOWGRIT");
  EXPECT_EQ(p.getNumPrograms(), 1);
  EXPECT_EQ(p.getCurrentProgram(), 0);
  EXPECT_EQ(p.getProgramName(0), "Default");
  EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
  EXPECT_FALSE(p.acceptsMidi());
  EXPECT_FALSE(p.producesMidi());
  EXPECT_TRUE(p.hasEditor());
}

TEST_F(ProcessorFrame, ParametersHaveTheirIdsNamesRangesAndDefaults)
{
  struct Expected
  {
    const char* id;
    const char* name;
    float start, end, defaultValue;
  };
  // Rows must follow the order of getParameters(), because row i is checked against parameter i;
  // the count check below catches a parameter that is added or removed without updating the table.
  const Expected table[] = {
    {"input", "Input", -24.0f, 24.0f, 0.0f},        {"pedalAProfile", "Pedal A", 0.0f, 19.0f, 16.0f},
    {"pedalAMix", "A Mix", 0.0f, 1.0f, 0.5f},       {"pedalABypass", "A Bypass", 0.0f, 1.0f, 0.0f},
    {"pedalBProfile", "Pedal B", 0.0f, 19.0f, 3.0f}, {"pedalBBypass", "B Bypass", 0.0f, 1.0f, 1.0f},
    {"gateThreshold", "Gate Thresh", -100.0f, 0.0f, -70.0f}, {"gateActive", "Gate On", 0.0f, 1.0f, 1.0f},
    {"tight", "Tight", 0.0f, 0.6f, 0.0f},           {"tone", "Tone", -100.0f, 100.0f, 0.0f},
    {"mid", "Mid", -8.0f, 8.0f, 0.0f},              {"shape", "Shape", 0.35f, 4.0f, 1.0f},
    {"output", "Output", -12.0f, 12.0f, 0.0f},      {"cabActive", "Cab On", 0.0f, 1.0f, 0.0f},
    {"cabModel", "Cab", 0.0f, 7.0f, 0.0f},          {"cabLowCut", "Cab Low Cut", 20.0f, 400.0f, 20.0f},
    {"cabHighCut", "Cab High Cut", 2000.0f, 20000.0f, 20000.0f},
  };
  DuskrowAudioProcessor p;
  constexpr int count = static_cast<int>(std::size(table));
  ASSERT_EQ(p.getParameters().size(), count);
  for (int i = 0; i < count; ++i)
  {
    const Expected& e = table[i];
    // The cast gives nullptr for a parameter that is not ranged, and the ASSERT then stops the
    // test before that pointer is used.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[i]);
    ASSERT_NE(parameter, nullptr);
    SCOPED_TRACE(e.id);
    EXPECT_EQ(parameter->paramID, e.id);
    // A length limit of 100 keeps getName from shortening any of these names.
    EXPECT_EQ(parameter->getName(100), e.name);
    EXPECT_FLOAT_EQ(parameter->getNormalisableRange().start, e.start);
    EXPECT_FLOAT_EQ(parameter->getNormalisableRange().end, e.end);
    // The default is checked twice: once as the normalised default converted back to a plain
    // value, and once as the raw atomic value that the audio code reads.
    EXPECT_NEAR(parameter->convertFrom0to1(parameter->getDefaultValue()), e.defaultValue, 1e-4f);
    EXPECT_NEAR(p.parameters.getRawParameterValue(e.id)->load(), e.defaultValue, 1e-4f);
  }
  // The shape control's skew puts 1.0 Q at the middle of its travel.
  EXPECT_NEAR(p.parameters.getParameter("shape")->convertFrom0to1(0.5f), 1.0f, 1e-3f);
  EXPECT_EQ(p.parameters.getParameter("pedalAProfile")->getCurrentValueAsText(), "TOAD");
  EXPECT_EQ(p.parameters.getParameter("pedalBProfile")->getCurrentValueAsText(), "FANG");
  // The cuts' travel puts 90 Hz and 6 kHz halfway; they snap to whole hertz.
  EXPECT_NEAR(p.parameters.getParameter("cabLowCut")->convertFrom0to1(0.5f), 90.0f, 0.5f);
  EXPECT_NEAR(p.parameters.getParameter("cabHighCut")->convertFrom0to1(0.5f), 6000.0f, 0.5f);
  EXPECT_EQ(p.parameters.getParameter("cabLowCut")->getNormalisableRange().interval, 1.0f);
  EXPECT_EQ(p.parameters.getParameter("cabModel")->getCurrentValueAsText(), "JUKE");
}

TEST_F(ProcessorFrame, AcceptsOnlyEqualMonoOrStereoLayouts)
{
  DuskrowAudioProcessor p;
  const auto mono = juce::AudioChannelSet::mono();
  const auto stereo = juce::AudioChannelSet::stereo();
  struct Case
  {
    juce::AudioChannelSet in, out;
    bool accepted;
  };
  // Only matching input and output sets are accepted, and only mono or stereo; 5.1 on both sides
  // is refused even though the two sides match.
  const Case cases[] = {{mono, mono, true},
                        {stereo, stereo, true},
                        {mono, stereo, false},
                        {stereo, mono, false},
                        {juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false}};
  for (const Case& c : cases)
  {
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(c.in);
    layout.outputBuses.add(c.out);
    EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted) << c.in.getDescription() << " -> "
                                                               << c.out.getDescription();
  }
}

TEST_F(ProcessorFrame, ReportsTwiceTheIslandLatencyForTheHostRate)
{
  // At 48 kHz the latency is expected to be zero, and at the other rates it is not; all rates run
  // on one instance, so each prepareToPlay must replace the latency reported for the previous
  // rate.
  const std::pair<double, int> cases[] = {{44100.0, 114}, {48000.0, 0}, {88200.0, 136}, {96000.0, 128}};
  DuskrowAudioProcessor p;
  for (const auto& [rate, latency] : cases)
  {
    p.prepareToPlay(rate, 512);
    EXPECT_EQ(p.getLatencySamples(), latency) << rate;
  }
}

TEST_F(ProcessorFrame, OversizedBlockEqualsSeparateCalls)
{
  // Both instances are prepared for 512-sample blocks, so the single 10000-sample block and the
  // 4096-sample pieces are all larger than the announced block size.
  DuskrowAudioProcessor whole, split;
  whole.prepareToPlay(48000.0, 512);
  split.prepareToPlay(48000.0, 512);
  auto input = sine(2, 10000, 440.0, 48000.0, 0.5f);
  juce::AudioBuffer<float> once(input);
  whole.processBlock(once, midi);

  juce::AudioBuffer<float> pieces(input);
  // The three pieces, 4096 + 4096 + 1808, cover all 10000 samples with no gap and no overlap.
  for (const auto& [start, length] : {std::pair{0, 4096}, std::pair{4096, 4096}, std::pair{8192, 1808}})
  {
    float* channels[2] = {pieces.getWritePointer(0, start), pieces.getWritePointer(1, start)};
    // This buffer points into the memory of pieces without copying it, so processing it in place
    // writes the result straight into pieces.
    juce::AudioBuffer<float> piece(channels, 2, length);
    split.processBlock(piece, midi);
  }
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 10000; ++i)
      ASSERT_EQ(once.getSample(ch, i), pieces.getSample(ch, i)) << ch << ":" << i;
}

TEST_F(ProcessorFrame, AppliesInputAndOutputGains)
{
  const struct
  {
    float inputDb, outputDb;
  } cases[] = {{-24.0f, 0.0f}, {0.0f, 12.0f}, {-24.0f, 12.0f}, {6.0f, -6.0f}};
  for (const auto& c : cases)
  {
    DuskrowAudioProcessor p;
    bypassPedalsAndGate(p);
    set(p, "input", c.inputDb);
    set(p, "output", c.outputDb);
    p.prepareToPlay(48000.0, 4800);
    auto buffer = sine(2, 4800, 1000.0, 48000.0, 0.25f);
    p.processBlock(buffer, midi);
    // Past the DC blocker's settling, a 1 kHz tone passes at the gains' product.
    const double expected = 0.25 * std::pow(10.0, 0.05 * (c.inputDb + c.outputDb));
    // Only the second half (samples 2400 to 4799) is measured, and the tolerance is 0.2% of the
    // expected level.
    EXPECT_NEAR(buffer.getMagnitude(0, 2400, 2400), expected, expected * 2e-3) << c.inputDb << " " << c.outputDb;
  }
}

TEST_F(ProcessorFrame, MetersReadFullScaleSineAndSilence)
{
  DuskrowAudioProcessor p;
  bypassPedalsAndGate(p);
  p.prepareToPlay(48000.0, 512);
  // 40 blocks of 512 samples, 20480 in total, are played at amplitude 1, after which each meter
  // should read 0 dB.
  for (int block = 0; block < 40; ++block)
  {
    auto buffer = sine(2, 512, 1000.0, 48000.0);
    p.processBlock(buffer, midi);
  }
  for (int i = 0; i < 2; ++i)
  {
    EXPECT_NEAR(p.inputRmsDb[i].load(), 0.0f, 0.05f);
    // exchange checks the peak and also puts it back to the -60 floor.
    EXPECT_NEAR(p.inputPeakDb[i].exchange(-60.0f), 0.0f, 0.01f);
    EXPECT_NEAR(p.outputRmsDb[i].load(), 0.0f, 0.05f);
  }

  DuskrowAudioProcessor quiet;
  // This instance keeps its default pedals and gate; digital silence must still read exactly the
  // -60 floor on every meter.
  quiet.prepareToPlay(48000.0, 512);
  juce::AudioBuffer<float> silence(2, 512);
  silence.clear();
  quiet.processBlock(silence, midi);
  for (int i = 0; i < 2; ++i)
  {
    EXPECT_EQ(quiet.inputRmsDb[i].load(), -60.0f);
    EXPECT_EQ(quiet.inputPeakDb[i].load(), -60.0f);
    EXPECT_EQ(quiet.outputRmsDb[i].load(), -60.0f);
    EXPECT_EQ(quiet.outputPeakDb[i].load(), -60.0f);
  }
}

TEST_F(ProcessorFrame, MonoInstanceMetersChannelZeroOnBothSides)
{
  DuskrowAudioProcessor p;
  setLayout(p, juce::AudioChannelSet::mono());
  p.prepareToPlay(48000.0, 512);
  auto buffer = sine(1, 512, 500.0, 48000.0, 0.5f);
  p.processBlock(buffer, midi);
  // Both meter slots must match channel 0 of the single mono channel.
  EXPECT_EQ(p.inputPeakDb[0].load(), p.inputPeakDb[1].load());
  EXPECT_EQ(p.inputRmsDb[0].load(), p.inputRmsDb[1].load());
  EXPECT_EQ(p.outputPeakDb[0].load(), p.outputPeakDb[1].load());
  // An amplitude of 0.5 peaks near -6.02 dB, so the peak meter must read above -7.
  EXPECT_GT(p.inputPeakDb[0].load(), -7.0f);
}

TEST_F(ProcessorFrame, EmptyBlockChangesNothing)
{
  DuskrowAudioProcessor p;
  p.prepareToPlay(48000.0, 512);
  juce::AudioBuffer<float> empty(2, 0);
  p.processBlock(empty, midi);
  // A zero-length block must leave the meters at their starting -60.
  EXPECT_EQ(p.inputPeakDb[0].load(), -60.0f);
  EXPECT_EQ(p.outputRmsDb[1].load(), -60.0f);
}

TEST_F(ProcessorFrame, StateRoundTripsAndBadBlobsAreIgnored)
{
  DuskrowAudioProcessor source;
  set(source, "input", 7.5f);
  set(source, "pedalAProfile", 5.0f);
  set(source, "pedalBBypass", 0.0f);
  set(source, "shape", 2.5f);
  juce::MemoryBlock state;
  source.getStateInformation(state);

  DuskrowAudioProcessor restored;
  restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  for (auto* parameter : source.getParameters())
  {
    const auto& id = dynamic_cast<juce::RangedAudioParameter*>(parameter)->paramID;
    EXPECT_FLOAT_EQ(restored.parameters.getRawParameterValue(id)->load(),
                    source.parameters.getRawParameterValue(id)->load())
      << id;
  }

  const char garbage[] = "not a state blob at all";
  // sizeof includes the terminating NUL, so 24 bytes are passed. Neither this call nor the null,
  // zero-length call that follows may change the state restored above.
  restored.setStateInformation(garbage, sizeof garbage);
  restored.setStateInformation(nullptr, 0);
  EXPECT_FLOAT_EQ(restored.parameters.getRawParameterValue("input")->load(), 7.5f);
}

TEST_F(ProcessorFrame, ProcessBlockAllocatesNothingAfterPrepare)
{
  DuskrowAudioProcessor p;
  p.prepareToPlay(44100.0, 1024);
  for (const int n : {1024, 1024, 64, 1, 1000, 5000})
  {
    auto block = sine(2, n, 220.0, 44100.0, 0.3f);
    // The counter is created after the test buffer has been allocated, so it counts only
    // allocations made inside processBlock. Those include 5000-sample blocks, larger than the
    // prepared 1024, and odd sizes such as 1 and 1000.
    const hollowgrit::test::AllocationCounter inner;
    p.processBlock(block, midi);
    EXPECT_EQ(inner.heap_allocations(), 0u) << n;
  }
}
} // namespace
