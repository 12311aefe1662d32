// The whole processBlock, stereo, both pedals active (their default profiles), against the
// four models it runs (two pedals x two channels) driven through their islands alone.
// Counters: core_percent (share of one core that real-time processing takes) and
// realtime_factor (seconds of audio per second of compute).

#include <cmath>
#include <ctime>
#include <memory>

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

namespace
{
juce::AudioBuffer<float> riffLikeBlock(const int block, const double rate)
{
  juce::AudioBuffer<float> buffer(2, block);
  for (int i = 0; i < block; ++i)
  {
    const auto x = static_cast<float>(0.2 * std::sin(2.0 * 3.14159265358979 * 110.0 * i / rate)
                                      + 0.05 * std::sin(2.0 * 3.14159265358979 * 330.0 * i / rate));
    buffer.setSample(0, i, x);
    buffer.setSample(1, i, x);
  }
  return buffer;
}

// Plain numbers from the process's CPU time over the timed loop: rate counters would print
// a ratio with a unit attached ("/s", or "ms" once inverted).
void report(benchmark::State& state, const int block, const double rate, const std::clock_t start)
{
  const double cpuSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  const double audioSeconds = static_cast<double>(state.iterations()) * block / rate;
  if (cpuSeconds <= 0.0)
    return;
  state.counters["realtime_factor"] = audioSeconds / cpuSeconds;
  state.counters["core_percent"] = 100.0 * cpuSeconds / audioSeconds;
}

std::unique_ptr<DuskrowAudioProcessor> preparedProcessor(const double rate, const int block)
{
  auto processor = std::make_unique<DuskrowAudioProcessor>();
  auto* bypassB = processor->parameters.getParameter("pedalBBypass");
  bypassB->setValueNotifyingHost(0.0f);
  processor->prepareToPlay(rate, block);
  return processor;
}

void BM_ProcessBlock(benchmark::State& state)
{
  const double rate = static_cast<double>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  auto processor = preparedProcessor(rate, block);
  if (!processor->arePedalAModelsLoaded() || !processor->arePedalBModelsLoaded())
  {
    state.SkipWithError("a default profile is not embedded yet");
    return;
  }
  const auto source = riffLikeBlock(block, rate);
  juce::AudioBuffer<float> buffer(2, block);
  juce::MidiBuffer midi;
  const std::clock_t start = std::clock();
  for (auto _ : state)
  {
    buffer.makeCopyOf(source, true);
    processor->processBlock(buffer, midi);
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
  }
  report(state, block, rate, start);
}

// The same four models, each behind its own island, without the rest of the chain.
void BM_FourModelsAlone(benchmark::State& state)
{
  const double rate = static_cast<double>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  const auto processor = preparedProcessor(rate, block);
  std::unique_ptr<ResamplingNAM> models[4] = {
    processor->loadProfileByIndex(16, rate, block), processor->loadProfileByIndex(16, rate, block),
    processor->loadProfileByIndex(3, rate, block), processor->loadProfileByIndex(3, rate, block)};
  for (const auto& model : models)
    if (!model)
    {
      state.SkipWithError("a default profile is not embedded yet");
      return;
    }
  const auto source = riffLikeBlock(block, rate);
  std::vector<double> input(static_cast<std::size_t>(block)), output(static_cast<std::size_t>(block));
  for (int i = 0; i < block; ++i)
    input[static_cast<std::size_t>(i)] = source.getSample(0, i);
  const std::clock_t start = std::clock();
  for (auto _ : state)
  {
    for (const auto& model : models)
      model->process(input.data(), output.data(), block);
    benchmark::DoNotOptimize(output.data());
  }
  report(state, block, rate, start);
}

void arguments(benchmark::internal::Benchmark* b)
{
  for (const int rate : {44100, 48000, 96000})
    for (const int block : {64, 512})
      b->Args({rate, block});
}
BENCHMARK(BM_ProcessBlock)->Apply(arguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourModelsAlone)->Apply(arguments)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
  const juce::ScopedJuceInitialiser_GUI juce;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
