// Arbitrary bytes as a saved session handed to the processor, as a host restores a project:
// the state (parameters, and user models embedded in it) restored, the processor prepared
// and run, its state saved and restored again while it plays.
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include "PluginProcessor.h"
#include "fuzz_target.h"
#include "nam/get_dsp.h"

namespace
{
// A host rate other than the profiles' 48 kHz, so the pedals' resampling runs too.
constexpr double kHostRate = 44100.0;
constexpr int kBlockSize = 256;

std::vector<float> weights(const std::size_t count)
{
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i)
    values[i] = 0.3f * static_cast<float>(std::sin(0.9 * static_cast<double>(i) + 1.0));
  return values;
}

std::string document(const char* architecture, const nlohmann::json& config, const std::size_t weightCount)
{
  return nlohmann::json{{"version", "0.5.4"},
                        {"architecture", architecture},
                        {"config", config},
                        {"weights", weights(weightCount)},
                        {"sample_rate", 48000}}
    .dump();
}

// Tiny models stand in for the embedded profiles, which take the processor about 0.7 s per
// input to build under the sanitizers: the input's user models get the time instead. Even
// profile indices play a two-layer WaveNet (the profiles' architecture), odd ones an LSTM.
const std::array<std::string, 2>& standInProfiles()
{
  static const std::array<std::string, 2> documents{
    document("WaveNet",
             {{"layers",
               {{{"input_size", 1},
                 {"condition_size", 1},
                 {"channels", 2},
                 {"bottleneck", 2},
                 {"dilations", {1, 2}},
                 {"kernel_sizes", {2, 2}},
                 {"activation", "Tanh"},
                 {"gating_mode", "none"},
                 {"layer1x1", {{"active", true}, {"groups", 1}}},
                 {"head1x1", {{"active", false}, {"out_channels", 1}, {"groups", 1}}},
                 {"head", {{"out_channels", 1}, {"kernel_size", 1}, {"bias", true}}}}}},
              {"head_scale", 0.75},
              {"in_channels", 1},
              {"head", nullptr}},
             42), // rechannel 2, two layers of 18, head 3, head scale 1
    document("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", 2}}, 39)}; // 4H(1+H) + 6H + H + 1
  return documents;
}

const char* standInProfile(const int index, int& size)
{
  const std::string& text = standInProfiles()[static_cast<std::size_t>(index) % 2];
  size = static_cast<int>(text.size());
  return text.data();
}

void processBlocks(DuskrowAudioProcessor& processor, const int count)
{
  juce::AudioBuffer<float> buffer(2, kBlockSize);
  juce::MidiBuffer midi;
  for (int block = 0; block < count; ++block)
  {
    // A loud, rough signal: a sawtooth stepping by a prime.
    for (int channel = 0; channel < 2; ++channel)
      for (int i = 0; i < kBlockSize; ++i)
        buffer.setSample(channel, i, static_cast<float>(((block * kBlockSize + i) * 7919) % 200 - 100) / 100.0f);
    processor.processBlock(buffer, midi);
  }
}

juce::MemoryBlock savedState(DuskrowAudioProcessor& processor)
{
  juce::MemoryBlock state;
  processor.getStateInformation(state);
  return state;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Initialised for the whole run and never shut down: an exit handler would shut JUCE down
  // after its own statics are gone.
  juce::initialiseJuce_GUI();
  // Stand-ins that failed to load would leave the pedals passing their dry signal unnoticed.
  for (const std::string& profile : standInProfiles())
    nam::get_dsp(nlohmann::json::parse(profile));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  if (size > INT_MAX)
    return 0;
  DuskrowAudioProcessor processor(standInProfile);
  processor.setStateInformation(data, static_cast<int>(size));
  processor.prepareToPlay(kHostRate, kBlockSize);
  processBlocks(processor, 3);
  processor.waitForPendingModelLoads(1000);

  // What the processor saves once its loads have settled, it restores to the same state,
  // here while it plays.
  const juce::MemoryBlock saved = savedState(processor);
  processor.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
  processor.waitForPendingModelLoads(1000);
  processBlocks(processor, 2);
  if (const juce::MemoryBlock again = savedState(processor); again != saved)
  {
    // Both states' text from the first byte where they part, so a report shows what changed.
    const auto text = [](const juce::MemoryBlock& state) { return state.toString(); };
    const std::string first = text(saved).toStdString(), second = text(again).toStdString();
    std::size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at])
      ++at;
    const std::size_t from = at > 200 ? at - 200 : 0;
    std::fprintf(stderr, "a saved state did not restore to itself\nsaved:    ...%s\nrestored: ...%s\n",
                 first.substr(from, 600).c_str(), second.substr(from, 600).c_str());
    std::abort();
  }
  processor.releaseResources();
  return 0;
}
