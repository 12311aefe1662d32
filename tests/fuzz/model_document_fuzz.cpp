// Arbitrary text as a model document: the runtime's checked parse, a built model of any
// registered architecture, then a few short blocks through it. Every refusal must be an
// ordinary exception; anything else (a crash, a leak, a hang, a huge allocation) is a finding.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "nam/config_parser_registry.h"
#include "nam/get_dsp.h"
#include "nam/model_text.h"
#include "nam/slimmable_wavenet/config.h"
#include "fuzz_target.h"

namespace
{
// The runtime registers its architectures itself except the slimmable WaveNet, which the
// plug-in registers; register it the same way.
void registerSlimmableWavenet()
{
  auto& registry = nam::ConfigParserRegistry::instance();
  if (!registry.hasParser("SlimmableWavenet"))
    registry.registerParser("SlimmableWavenet", nam::slimmable_wavenet::create_config);
}

// Blocks of different lengths up to the size the model was reset to, as hosts send them.
void runBlocks(nam::DSP& model)
{
  constexpr int kMaxBlock = 64;
  const double rate = model.GetExpectedSampleRate() > 0.0 ? model.GetExpectedSampleRate() : 48000.0;
  model.Reset(rate, kMaxBlock);
  std::vector<std::vector<double>> inputs(static_cast<std::size_t>(model.NumInputChannels()),
                                          std::vector<double>(kMaxBlock));
  std::vector<std::vector<double>> outputs(static_cast<std::size_t>(model.NumOutputChannels()),
                                           std::vector<double>(kMaxBlock));
  std::vector<double*> in, out;
  for (auto& channel : inputs)
    in.push_back(channel.data());
  for (auto& channel : outputs)
    out.push_back(channel.data());
  int t = 0;
  for (const int frames : {1, 17, kMaxBlock, 5})
  {
    // A loud, rough signal: a sawtooth stepping by a prime.
    for (int i = 0; i < frames; ++i, ++t)
      for (auto& channel : inputs)
        channel[static_cast<std::size_t>(i)] = ((t * 7919) % 200 - 100) / 100.0;
    model.process(in.data(), out.data(), frames);
  }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  registerSlimmableWavenet();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, const std::size_t size)
{
  std::unique_ptr<nam::DSP> model;
  try
  {
    const nlohmann::json document =
      nam::parse_model_document(std::string_view(reinterpret_cast<const char*>(data), size));
    // No pre-warm: the runtime allows one of up to 2^32 multiply-adds, beyond the time-out.
    model = nam::get_dsp(document, nam::DspLoadOptions{false});
  }
  catch (const std::exception&)
  {
    return 0; // refused, as it should be
  }
  runBlocks(*model);
  return 0;
}
