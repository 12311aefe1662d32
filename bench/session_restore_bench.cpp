// The host's thread while a session carrying a large user model opens: what
// setStateInformation and prepareToPlay take of the caller's time (the model itself builds on
// the loader thread), for sessions restored before and after prepareToPlay.

#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include "PluginProcessor.h"

namespace
{
// A Linear model whose document is about `megabytes` MB of text: random taps written out in full.
std::string largeDocument(const double megabytes)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> tap(-1e-3f, 1e-3f);
  nlohmann::json weights = nlohmann::json::array();
  std::size_t text = 0;
  while (static_cast<double>(text) < megabytes * 1e6)
  {
    weights.push_back(tap(random));
    text += 23; // a float as the JSON library writes it, with its comma
  }
  const nlohmann::json doc{{"version", "0.5.4"},
                           {"architecture", "Linear"},
                           {"config", {{"receptive_field", weights.size()}, {"bias", false}}},
                           {"weights", weights},
                           {"sample_rate", 48000}};
  return doc.dump();
}

juce::MemoryBlock sessionWith(const std::string& document)
{
  DuskrowAudioProcessor author;
  juce::MemoryBlock plain;
  author.getStateInformation(plain);
  auto xml = juce::AudioProcessor::getXmlFromBinary(plain.getData(), static_cast<int>(plain.getSize()));
  UserModel model;
  model.document = document;
  model.name = "Large";
  xml->addChildElement(userModelToXml(model, 0).release());
  juce::MemoryBlock state;
  juce::AudioProcessor::copyXmlToBinary(*xml, state);
  return state;
}

void BM_RestoreLargeSession(benchmark::State& state)
{
  const juce::ScopedJuceInitialiser_GUI juce;
  const bool preparedFirst = state.range(0) != 0;
  const auto document = largeDocument(10.0);
  const auto session = sessionWith(document);
  for (auto _ : state)
  {
    state.PauseTiming();
    auto processor = std::make_unique<DuskrowAudioProcessor>();
    if (preparedFirst)
      processor->prepareToPlay(48000.0, 512);
    state.ResumeTiming();
    processor->setStateInformation(session.getData(), static_cast<int>(session.getSize()));
    if (!preparedFirst)
      processor->prepareToPlay(48000.0, 512);
    state.PauseTiming();
    processor->waitForPendingModelLoads(120000);
    if (!processor->isUserModelActive(0))
      state.SkipWithError("the large model did not load");
    processor.reset();
    state.ResumeTiming();
  }
  state.counters["document_MB"] = static_cast<double>(document.size()) / 1e6;
}
} // namespace

BENCHMARK(BM_RestoreLargeSession)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
