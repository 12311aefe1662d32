// The cabinet on the board: off it changes nothing, on it plays the chosen built-in cabinet
// after the mid filter and before the output gain, the same response at 44.1 kHz as at
// 48 kHz, and sessions from before the cabinet open with it off.

#include <cmath>
#include <numeric>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "BuiltInCabinets.h"
#include "EmbeddedResources.h"
#include "PluginProcessor.h"
#include "processor_test_fixture.h"

namespace
{
using hollowgrit::test::renderSignal;
constexpr double kPi = 3.14159265358979323846;

class Cabinet : public hollowgrit::test::ProcessorTest
{
};

// The embedded file's first channel, read here with JUCE's WAV reader, in double.
std::vector<double> embeddedResponse(const int index)
{
  int size = 0;
  const char* data = getNamedResourceByOriginalFilename(cabinetResourceFiles[static_cast<std::size_t>(index)], size);
  juce::WavAudioFormat wav;
  const std::unique_ptr<juce::AudioFormatReader> reader(
    wav.createReaderFor(new juce::MemoryInputStream(data, static_cast<std::size_t>(size), false), true));
  EXPECT_NE(reader, nullptr);
  EXPECT_EQ(reader->sampleRate, BuiltInCabinets::fileRate);
  juce::AudioBuffer<float> samples(1, static_cast<int>(reader->lengthInSamples));
  reader->read(&samples, 0, samples.getNumSamples(), 0, true, false);
  return {samples.getReadPointer(0), samples.getReadPointer(0) + samples.getNumSamples()};
}

// The response a stage plays: an impulse through it.
std::vector<double> impulseResponse(CabinetResponse& response, const int length)
{
  std::vector<float> samples(static_cast<std::size_t>(length), 0.0f);
  samples[0] = 1.0f;
  response.reset();
  response.process(0, samples.data(), length);
  return {samples.begin(), samples.end()};
}

double worstDifferenceDb(const std::vector<double>& a, const std::vector<double>& b)
{
  double worst = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
  {
    const double x = i < a.size() ? a[i] : 0.0, y = i < b.size() ? b[i] : 0.0;
    worst = std::max(worst, std::abs(x - y));
    peak = std::max(peak, std::abs(y));
  }
  return 20.0 * std::log10(worst / peak + 1e-30);
}

std::vector<float> noise(const int length, const unsigned int seed)
{
  juce::Random random(static_cast<juce::int64>(seed));
  std::vector<float> samples(static_cast<std::size_t>(length));
  for (auto& s : samples)
    s = 0.25f * (random.nextFloat() - 0.5f);
  return samples;
}
} // namespace

TEST_F(Cabinet, OffTheBoardPlaysBitForBitAsWithoutItWhateverItsOtherControlsSay)
{
  const auto input = noise(48000, 3u);
  DuskrowAudioProcessor plain, offButSet;
  for (auto* p : {&plain, &offButSet})
  {
    set(*p, "pedalBBypass", 0.0f);
    p->prepareToPlay(44100.0, 256);
  }
  set(offButSet, "cabModel", 5.0f);
  set(offButSet, "cabLowCut", 200.0f);
  set(offButSet, "cabHighCut", 3000.0f);
  EXPECT_EQ(renderSignal(plain, input, 256), renderSignal(offButSet, input, 256));
}

TEST_F(Cabinet, OnAnImpulseThroughTheBoardGivesTheChosenCabinetToMinus100dB)
{
  // Pedals bypassed, gate off, EQ neutral, output at -6 dB: what remains of the board is its
  // 1 Hz tight filter (tight at 0) and its 20 Hz DC blocker, modelled here in double with
  // the cookbook's high-pass; the cabinet's file is read and convolved here too.
  const auto highPass = [](std::vector<double> x, const double hz) {
    const double w = 2.0 * kPi * hz / 48000.0, alpha = std::sin(w) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha, b0 = (1.0 + std::cos(w)) / 2.0 / a0, b1 = -2.0 * b0;
    const double a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (auto& v : x)
    {
      const double y = b0 * v + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      v = y;
    }
    return x;
  };
  for (const int index : {0, 3, 7})
  {
    SCOPED_TRACE(cabinetResourceFiles[static_cast<std::size_t>(index)]);
    DuskrowAudioProcessor p;
    bypassPedalsAndGate(p);
    set(p, "output", -6.0f);
    set(p, "cabActive", 1.0f);
    set(p, "cabModel", static_cast<float>(index));
    p.prepareToPlay(48000.0, 64);
    std::vector<float> impulse(12000, 0.0f);
    impulse[100] = 0.5f;
    const auto out = renderSignal(p, impulse, 64);
    const auto ir = embeddedResponse(index);
    std::vector<double> expected(impulse.size(), 0.0);
    for (std::size_t j = 0; j < ir.size() && 100 + j < expected.size(); ++j)
      expected[100 + j] = 0.5 * std::pow(10.0, -6.0 / 20.0) * ir[j];
    expected = highPass(highPass(expected, 1.0), 20.0);
    EXPECT_LT(worstDifferenceDb({out.begin(), out.end()}, expected), -100.0);
  }
}

namespace
{
// The file at another rate, resampled by a reference made here: a double-precision
// band-limited interpolation (a Kaiser-windowed sinc of 4000 taps, cut off at the lower
// rate's Nyquist frequency), scaled by the rates' ratio so its spectrum stays. Output m sits
// at file sample m * num / den; the taps of each of the den phases are made once.
std::vector<double> referenceResample(const std::vector<double>& file, const int fileRate, const int rate)
{
  const int g = std::gcd(fileRate, rate);
  const long num = fileRate / g, den = rate / g;
  const double ratio = static_cast<double>(num) / static_cast<double>(den);
  const double cutoff = 0.5 * std::min(1.0, 1.0 / ratio); // cycles per file sample
  constexpr long halfWidth = 2000;
  constexpr double beta = 12.0;
  std::vector<std::vector<double>> phases(static_cast<std::size_t>(den));
  for (long r = 0; r < den; ++r)
    for (long k = -halfWidth + 1; k <= halfWidth; ++k)
    {
      const double u = static_cast<double>(r) / static_cast<double>(den) + static_cast<double>(k);
      const double x = 2.0 * cutoff * u;
      const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double w = u / static_cast<double>(halfWidth);
      const double window = std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1.0 - w * w)))
                            / std::cyl_bessel_i(0.0, beta);
      phases[static_cast<std::size_t>(r)].push_back(2.0 * cutoff * sinc * window * ratio);
    }
  const auto length = static_cast<long>((static_cast<long>(file.size()) * den + num - 1) / num);
  std::vector<double> out(static_cast<std::size_t>(length), 0.0);
  for (long m = 0; m < length; ++m)
  {
    const long base = m * num / den;
    const auto& taps = phases[static_cast<std::size_t>(m * num % den)];
    for (long k = -halfWidth + 1; k <= halfWidth; ++k)
      if (const long n = base - k; n >= 0 && n < static_cast<long>(file.size()))
        out[static_cast<std::size_t>(m)] += taps[static_cast<std::size_t>(k + halfWidth - 1)] * file[static_cast<std::size_t>(n)];
  }
  return out;
}
} // namespace

TEST_F(Cabinet, AtEveryHostRateTheStagePlaysTheCabinetsFrequencyResponse)
{
  // At 48 kHz the file itself, at other rates the file as the reference resamples it.
  for (const int rate : {48000, 44100, 96000})
  {
    BuiltInCabinets cabinets;
    cabinets.prepare(rate);
    for (int index = 0; index < numCabinets; ++index)
    {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << cabinetResourceFiles[static_cast<std::size_t>(index)]);
      const auto file = embeddedResponse(index);
      const auto reference = rate == 48000 ? file : referenceResample(file, 48000, rate);
      auto* response = cabinets.get(index);
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->name, BuiltInCabinets::names()[index]);
      const auto played = impulseResponse(*response, static_cast<int>(reference.size()) + 64);
      EXPECT_LT(worstDifferenceDb(played, reference), rate == 48000 ? -100.0 : -80.0);
    }
  }
  EXPECT_EQ(BuiltInCabinets().get(0), nullptr) << "nothing before the first preparation";
}

TEST_F(Cabinet, ASessionFromBeforeTheCabinetOpensWithItOffAndItsControlsAtTheirDefaults)
{
  // The thirteen parameters a session held before the cabinet, as it wrote them.
  const char* const before = R"(<PARAMS>
      <PARAM id="gateActive" value="1.0"/><PARAM id="gateThreshold" value="-55.0"/>
      <PARAM id="input" value="2.0"/><PARAM id="mid" value="1.5"/><PARAM id="output" value="-1.0"/>
      <PARAM id="pedalABypass" value="0.0"/><PARAM id="pedalAMix" value="0.7"/>
      <PARAM id="pedalAProfile" value="4.0"/><PARAM id="pedalBBypass" value="1.0"/>
      <PARAM id="pedalBProfile" value="9.0"/><PARAM id="shape" value="1.0"/>
      <PARAM id="tight" value="0.2"/><PARAM id="tone" value="10.0"/></PARAMS>)";
  juce::MemoryBlock state;
  juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(before), state);
  DuskrowAudioProcessor p;
  set(p, "cabActive", 1.0f);
  set(p, "cabModel", 3.0f);
  set(p, "cabHighCut", 4000.0f);
  p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
  EXPECT_EQ(p.parameters.getRawParameterValue("cabActive")->load(), 0.0f);
  EXPECT_EQ(p.parameters.getRawParameterValue("cabModel")->load(), 0.0f);
  EXPECT_EQ(p.parameters.getRawParameterValue("cabLowCut")->load(), 20.0f);
  EXPECT_EQ(p.parameters.getRawParameterValue("cabHighCut")->load(), 20000.0f);
  EXPECT_EQ(p.parameters.getRawParameterValue("gateThreshold")->load(), -55.0f);
  EXPECT_EQ(p.parameters.getRawParameterValue("pedalBProfile")->load(), 9.0f);
}
