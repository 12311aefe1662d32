// The user's own cabinet impulse responses: the files the board reads and refuses, the
// levelling that keeps switching cabinets from jumping, playing one on the board, and
// sessions that keep it (and keep a damaged one as it came).

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "BuiltInCabinets.h"
#include "CabinetResponse.h"
#include "EmbeddedResources.h"
#include "ImpulseResponseFile.h"
#include "PluginProcessor.h"
#include "dsp/ResponseLoudness.h"
#include "processor_test_fixture.h"

namespace
{
using hollowgrit::test::renderSignal;

// A decaying noise burst: a plausible cabinet-like response of `frames` samples.
std::vector<std::vector<float>> response(const int channels, const int frames, const unsigned int seed,
                                         const float level = 0.5f)
{
  // Gaussian noise scaled by level and clamped to ±0.9, then faded by exp(-30 i / 48000)
  // regardless of the file's rate. For example, sample 4800 is scaled by about e^-3 ≈ 0.05. All
  // channels draw from one seeded generator, so they differ from each other but repeat from run to
  // run.
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> samples(static_cast<std::size_t>(channels), std::vector<float>(frames));
  for (auto& channel : samples)
    for (int i = 0; i < frames; ++i)
      channel[static_cast<std::size_t>(i)] =
        std::clamp(level * normal(generator), -0.9f, 0.9f) * std::exp(-30.0f * static_cast<float>(i) / 48000.0f);
  return samples;
}

// Writes samples with libsndfile in the given format; returns the file.
juce::File writeSound(const juce::File& file, const std::vector<std::vector<float>>& samples, const int rate,
                      const int format)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(samples.size());
  info.format = format;
  // On failure, sf_strerror(nullptr) reports why the last open failed.
  SNDFILE* sound = sf_open(file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
  EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
  // With no channels, zero frames are written.
  const std::size_t frames = samples.empty() ? 0 : samples[0].size();
  std::vector<float> interleaved;
  // libsndfile writes frames, so the samples are interleaved one frame at a time.
  for (std::size_t i = 0; i < frames; ++i)
    for (const auto& channel : samples)
      interleaved.push_back(channel[i]);
  // With clipping on, libsndfile clamps float values to the integer range when writing PCM
  // formats, rather than letting them wrap.
  sf_command(sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_float(sound, interleaved.data(), static_cast<sf_count_t>(frames));
  sf_close(sound);
  return file;
}

class UserCabinets : public hollowgrit::test::ProcessorTest
{
protected:
  // TemporaryFile only provides a path; a directory is created there to hold the test's files.
  void SetUp() override { ASSERT_TRUE(folder.getFile().createDirectory()); }

  juce::File write(const juce::String& name, const std::vector<std::vector<float>>& samples, const int rate,
                   const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
  {
    return writeSound(folder.getFile().getChildFile(name), samples, rate, format);
  }

  // A board with everything but the cabinet neutral and linear, prepared, the cabinet on.
  static std::unique_ptr<DuskrowAudioProcessor> board(const double rate)
  {
    // Everything except the cabinet is bypassed. The board is prepared at the given rate with
    // 64-sample blocks.
    auto p = std::make_unique<DuskrowAudioProcessor>();
    bypassPedalsAndGate(*p);
    set(*p, "cabActive", 1.0f);
    p->prepareToPlay(rate, 64);
    return p;
  }

  static std::vector<float> noise(const int length)
  {
    // A fixed seed gives the same uniform noise in ±0.1 on every call.
    juce::Random random(5);
    std::vector<float> samples(static_cast<std::size_t>(length));
    for (auto& s : samples)
      s = 0.2f * (random.nextFloat() - 0.5f);
    return samples;
  }

  juce::TemporaryFile folder;
};

// The scale that best fits b to a, and what is left (dB relative to a's peak).
double residualAfterScaleDb(const std::vector<float>& a, const std::vector<float>& b)
{
  // Finds the least-squares scale ab / bb that fits b to a. It then returns the largest leftover
  // difference relative to a's peak, in dB. If b = 2a exactly, the scale is 0.5 and the residual
  // is zero, which the 1e-30 turns into about -600 dB instead of minus infinity. Only the first
  // a.size() samples of b are read.
  double ab = 0.0, bb = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    ab += static_cast<double>(a[i]) * b[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  const double scale = ab / bb;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    worst = std::max(worst, std::abs(a[i] - scale * b[i]));
    peak = std::max(peak, std::abs(static_cast<double>(a[i])));
  }
  return 20.0 * std::log10(worst / peak + 1e-30);
}

std::vector<float> convolve(const std::vector<float>& x, const std::vector<float>& h)
{
  // A direct causal convolution accumulated in double. The output keeps x's length, so the tail
  // beyond it is dropped.
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < h.size() && j <= i; ++j)
      y[i] += static_cast<double>(h[j]) * x[i - j];
  return {y.begin(), y.end()};
}
} // namespace

TEST_F(UserCabinets, EveryCommonFormatRateAndChannelCountDecodesToItsSamples)
{
  struct Case
  {
    const char* name;
    int format;
    int rate;
    int channels;
    // Each tolerance reflects the format's resolution. The extra 1e-9 below absorbs float
    // comparison error in the exact formats.
    double tolerance; // the format's quantisation
  };
  const Case cases[] = {
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1.0 / 32768},
    {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 1.0 / 8388608},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 1, 0.0},
    {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 192000, 2, 1e-7},
    {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 88200, 2, 1.0 / 8388608},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 1.0 / 32768},
    {"float.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 384000, 1, 0.0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto samples = response(c.channels, 3000, 7u);
    const auto file = write(c.name, samples, c.rate, c.format);
    const auto decoded = readImpulseResponseFile(file);
    EXPECT_EQ(decoded.sampleRate, c.rate);
    EXPECT_FALSE(decoded.truncated);
    // The decoded name is the file name without its extension.
    EXPECT_EQ(decoded.name, file.getFileNameWithoutExtension());
    ASSERT_EQ(decoded.samples.getNumChannels(), c.channels);
    ASSERT_EQ(decoded.samples.getNumSamples(), 3000);
    for (int ch = 0; ch < c.channels; ++ch)
      for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR(decoded.samples.getSample(ch, i), samples[static_cast<std::size_t>(ch)][static_cast<std::size_t>(i)],
                    c.tolerance + 1e-9);
  }
}

TEST_F(UserCabinets, FilesTheBoardCannotPlayAreRefusedWithAReason)
{
  auto nan = response(1, 1000, 3u);
  // A single NaN at sample 500 is enough for the file to be refused.
  nan[0][500] = std::numeric_limits<float>::quiet_NaN();
  struct Case
  {
    juce::File file;
    const char* reason;
  };
  const Case cases[] = {
    {write("three.wav", response(3, 1000, 1u), 48000), "three.wav: has 3 channels; a cabinet impulse response has one"},
    {write("slow.wav", response(1, 1000, 1u), 7999), "slow.wav: is at 7999 Hz; the board takes 8 to 384 kHz"},
    {write("fast.wav", response(1, 1000, 1u), 400000), "fast.wav: is at 400000 Hz"},
    {write("silent.wav", {std::vector<float>(1000, 0.0f)}, 48000), "silent.wav: is silent"},
    {write("empty.wav", {std::vector<float>()}, 48000), "empty.wav: holds no samples"},
    {write("nan.wav", nan, 48000), "nan.wav: holds samples that are not numbers"},
    {folder.getFile().getChildFile("missing.wav"), "missing.wav: no such file"},
    {[this] {
       auto text = folder.getFile().getChildFile("text.wav");
       text.replaceWithText("not a sound file");
       return text;
     }(),
     "text.wav: not a sound file the board can read"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file.getFileName());
    try
    {
      readImpulseResponseFile(c.file);
      ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
      // rfind at position 0 tests for a prefix: the message must start with the reason, and may
      // continue with more text.
      EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
    }
  }
}

TEST_F(UserCabinets, ALongFileIsCutToTwoSecondsWithANote)
{
  // Five seconds at 44100 Hz are cut to 2 × 44100 = 88200 frames, and the file is marked as
  // truncated.
  const auto decoded = readImpulseResponseFile(write("hall.wav", response(2, 5 * 44100, 2u), 44100));
  EXPECT_TRUE(decoded.truncated);
  EXPECT_EQ(decoded.samples.getNumSamples(), 2 * 44100);
  EXPECT_EQ(truncationNote(decoded), "cut to its first 2 s");
}

TEST_F(UserCabinets, TheLoudnessMeasureReadsGainsAndLevelsTheBuiltInsAtZero)
{
  // A unit impulse passes the reference as it is, at any rate that holds its band; twice the
  // impulse is 6.02 dB louder. The built-in cabinets were levelled to 0 dB by their own
  // pipeline (in Python); this measure, written apart from it, must agree.
  for (const double rate : {44100.0, 48000.0, 96000.0})
  {
    // A 256-sample buffer holding a single impulse.
    juce::AudioBuffer<float> impulse(1, 256);
    impulse.clear();
    impulse.setSample(0, 0, 1.0f);
    EXPECT_NEAR(responseLoudnessDb(impulse, rate), 0.0, 0.01) << rate;
    impulse.setSample(0, 0, 2.0f);
    EXPECT_NEAR(responseLoudnessDb(impulse, rate), 6.0206, 0.01) << rate;
  }
  BuiltInCabinets cabinets;
  cabinets.prepare(48000.0);
  for (int index = 0; index < numCabinets; ++index)
  {
    auto& cabinet = *cabinets.get(index);
    // The buffer is the cabinet's length plus 64 samples. An impulse processed in place through
    // the reset cabinet leaves its whole impulse response in the buffer.
    juce::AudioBuffer<float> ir(1, cabinet.getLength() + 64);
    ir.clear();
    ir.setSample(0, 0, 1.0f);
    cabinet.reset();
    cabinet.process(0, ir.getWritePointer(0), ir.getNumSamples());
    EXPECT_NEAR(responseLoudnessDb(ir, 48000.0), 0.0, 0.05) << cabinet.name;
  }
}

TEST_F(UserCabinets, AnIrIsLevelledKeepsItsShapeAndPlaysOnTheBoardUntilABuiltInIsChosen)
{
  // The same response written 20 dB apart plays alike, levelled, in the file's shape: the
  // stage's impulse response is the file's times one gain, to -100 dB.
  const auto shape = response(1, 4000, 9u);
  auto quiet = shape;
  for (auto& s : quiet[0])
    s *= 0.1f;
  // Reads the file, builds the played response for 48000 Hz and returns its impulse response. The
  // 4100 samples cover the 4000-sample file.
  const auto playedImpulse = [](const juce::File& file) {
    auto played = CabinetResponse::fromUserResponse(readImpulseResponseFile(file), 48000.0);
    std::vector<float> samples(4100, 0.0f);
    samples[0] = 1.0f;
    played->process(0, samples.data(), static_cast<int>(samples.size()));
    return samples;
  };
  const auto loud = playedImpulse(write("loud.wav", shape, 48000));
  // The quiet copy is 0.1 times the loud one, i.e. 20 dB down. After levelling, the two match to
  // within a scale, down to -100 dB.
  EXPECT_LT(residualAfterScaleDb(playedImpulse(write("quiet.wav", quiet, 48000)), loud), -100.0) << "levelled alike";
  // The file's samples are padded with zeros to the played length, so the shapes can be compared
  // sample by sample.
  auto file = shape[0];
  file.resize(loud.size(), 0.0f);
  EXPECT_LT(residualAfterScaleDb(loud, file), -100.0) << "the file's shape";
  juce::AudioBuffer<float> levelled(1, static_cast<int>(loud.size()));
  levelled.copyFrom(0, 0, loud.data(), levelled.getNumSamples());
  EXPECT_NEAR(responseLoudnessDb(levelled, 48000.0), 0.0, 0.01) << "at the built-ins' loudness";

  // On the board: the board's output is its output without the cabinet through that shape.
  // Without the cabinet the board ends in a float 20 Hz DC blocker whose rounding noise
  // (about -70 dB) bounds the comparison.
  const auto input = noise(12000);
  auto p = board(48000.0);
  // The file is accepted at once, but the cabinet is installed through the loader, so the test
  // waits before checking it.
  ASSERT_TRUE(p->loadCabinetFile(write("again.wav", shape, 48000)));
  ASSERT_TRUE(p->waitForPendingModelLoads(20000));
  ASSERT_TRUE(p->isUserCabinetActive()) << p->getCabinetStatus();
  EXPECT_EQ(p->getCabinetName(), "again");
  // An empty status means the load succeeded without a note.
  EXPECT_EQ(p->getCabinetStatus(), "");
  auto dry = board(48000.0);
  set(*dry, "cabActive", 0.0f);
  // The board's output should equal the cabinet-free board's output convolved with the file's
  // samples, up to one gain.
  EXPECT_LT(residualAfterScaleDb(renderSignal(*p, input, 64), convolve(renderSignal(*dry, input, 64), shape[0])), -60.0);

  // A built-in chosen: the IR stops.
  set(*p, "cabModel", 2.0f);
  // Choosing a built-in also goes through the loader. The name expected for index 2 is "BARN".
  ASSERT_TRUE(p->waitForPendingModelLoads(20000));
  EXPECT_FALSE(p->isUserCabinetActive());
  EXPECT_EQ(p->getCabinetName(), "BARN");
}

TEST_F(UserCabinets, ARefusedFileLeavesThePlayingIrAndSaysWhy)
{
  auto p = board(44100.0);
  ASSERT_TRUE(p->loadCabinetFile(write("good.wav", response(2, 3000, 4u), 48000)));
  ASSERT_TRUE(p->waitForPendingModelLoads(20000));
  ASSERT_TRUE(p->isUserCabinetActive());
  // The refusal comes straight from loadCabinetFile, with the reason in the status, before any
  // load is queued.
  EXPECT_FALSE(p->loadCabinetFile(write("surround.wav", response(6, 1000, 4u), 48000)));
  EXPECT_TRUE(p->getCabinetStatus().startsWith("surround.wav: has 6 channels"));
  ASSERT_TRUE(p->waitForPendingModelLoads(20000));
  // The earlier IR is still the one installed and playing.
  EXPECT_TRUE(p->isUserCabinetActive());
  EXPECT_EQ(p->getCabinetName(), "good");
}

TEST_F(UserCabinets, ASessionKeepsTheIrWithoutItsFileAndKeepsADamagedOneAsItCame)
{
  const auto file = write("mine.wav", response(1, 6000, 8u), 96000);
  const auto input = noise(8000);
  juce::MemoryBlock state;
  std::vector<float> played;
  {
    // The scope destroys this board before the file is deleted.
    auto p = board(48000.0);
    ASSERT_TRUE(p->loadCabinetFile(file));
    ASSERT_TRUE(p->waitForPendingModelLoads(20000));
    played = renderSignal(*p, input, 64);
    p->getStateInformation(state);
  }
  // With the file gone, the restore can only use the samples stored in the session.
  ASSERT_TRUE(file.deleteFile());

  // Another machine, without the file, at the same rate: the same sound.
  {
    auto p = board(48000.0);
    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_TRUE(p->waitForPendingModelLoads(20000));
    ASSERT_TRUE(p->isUserCabinetActive()) << p->getCabinetStatus();
    EXPECT_EQ(p->getCabinetName(), "mine");
    EXPECT_EQ(renderSignal(*p, input, 64), played);
    juce::MemoryBlock again;
    p->getStateInformation(again);
    // Saving again yields the same bytes, so nothing is lost on restore.
    EXPECT_EQ(again, state) << "saved again unchanged";
  }

  // The embedded samples damaged: refused with a reason, the built-in plays, and the
  // element is saved again as it came.
  auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
  auto* element = xml->getChildByName("CABINETIR");
  ASSERT_NE(element, nullptr);
  // The element's text content is replaced, so the stored samples cannot be restored.
  element->deleteAllTextElements();
  element->addTextElement("AAAAdamaged");
  juce::MemoryBlock damaged;
  juce::AudioProcessor::copyXmlToBinary(*xml, damaged);
  auto p = board(48000.0);
  p->setStateInformation(damaged.getData(), static_cast<int>(damaged.getSize()));
  ASSERT_TRUE(p->waitForPendingModelLoads(20000));
  EXPECT_FALSE(p->isUserCabinetActive());
  // The status names the original file even though the restore failed.
  EXPECT_EQ(p->getCabinetStatus(), "mine.wav: The session's impulse response could not be restored");
  juce::MemoryBlock savedAgain;
  p->getStateInformation(savedAgain);
  const auto back = juce::AudioProcessor::getXmlFromBinary(savedAgain.getData(), static_cast<int>(savedAgain.getSize()));
  ASSERT_NE(back->getChildByName("CABINETIR"), nullptr);
  // The saved element is equivalent to the damaged one, so the damaged data is kept rather than
  // dropped or rewritten.
  EXPECT_TRUE(back->getChildByName("CABINETIR")->isEquivalentTo(element, false));
}
