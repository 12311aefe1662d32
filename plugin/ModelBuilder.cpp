/*
 * Turns a model document's text into one or two mono models, each wrapped in a resampling island,
 * or into a one-line reason why it cannot. build parses the text once and, for a profile, unpacks
 * a container's smallest sub-model. It builds every channel from that one parsed document, then
 * pre-warms each channel, and for a user file times the left channel and pre-warms it again. A
 * cancel callback is asked between these stages; cancelling throws an empty marker type, so the
 * result has no models and no error. Any other exception becomes the reason, passed through
 * oneLine.
 */
#include "ModelBuilder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dsp/Decibels.h"
#include "nam/get_dsp.h"
#include "nam/model_text.h"
#include "nam/slimmable_model.h"

namespace model_builder
{
namespace
{
// Model rates a pedal's island can run at: beyond these its buffers grow without bound.
constexpr double kMinModelRate = 8000.0;
constexpr double kMaxModelRate = 384000.0;
// Loudness a capture can plausibly state, in dB; anything else is a damaged field.
constexpr double kQuietestLoudnessDb = -70.0;
constexpr double kLoudestLoudnessDb = 20.0;
// A longer reason is cut to 157 bytes plus "...", so it never exceeds 160 bytes.
constexpr std::size_t kMaxReasonLength = 160;
// The cost measurement runs the model on silence (as pre-warming does) for about this long.
constexpr double kTimingSeconds = 0.01;
// Timing stops at whichever limit comes first: this many runs, or kTimingSeconds of total measured
// time.
constexpr int kMaxTimingRuns = 8;

// Not derived from std::exception, so build's catch for it can clear the error instead of
// reporting a reason.
struct Cancelled
{
};

// Yields an empty string when "metadata" is missing or not an object, or when its "name" is
// missing or not a string.
std::string metadataNameOf(const nlohmann::json& document)
{
  const auto metadata = document.find("metadata");
  if (metadata == document.end() || !metadata->is_object())
    return {};
  const auto name = metadata->find("name");
  return name != metadata->end() && name->is_string() ? name->get<std::string>() : std::string();
}

// A container's smallest sub-model (by "max_value"), with the container's sample rate and
// metadata filled in where it lacks them; otherwise the document itself.
nlohmann::json selectSmallestModel(nlohmann::json root)
{
  // Only a "SlimmableContainer" with an object "config" and a non-empty "submodels" array is
  // unpacked; any other document comes back unchanged.
  if (!root.is_object() || root.value("architecture", std::string()) != "SlimmableContainer")
    return root;
  const auto config = root.find("config");
  if (config == root.end() || !config->is_object())
    return root;
  const auto submodels = config->find("submodels");
  if (submodels == config->end() || !submodels->is_array() || submodels->empty())
    return root;
  nlohmann::json* kept = nullptr;
  double smallest = std::numeric_limits<double>::infinity();
  for (auto& element : *submodels)
  {
    // Entries without a numeric "max_value" or an object "model" are skipped; if none qualify, the
    // container is returned as it was.
    if (!element.is_object() || !element.contains("max_value") || !element.at("max_value").is_number()
        || !element.contains("model") || !element.at("model").is_object())
      continue;
    const double value = element.at("max_value").get<double>();
    // Strict less-than keeps the first of equal values: for max_values 0.5, 0.25 and 0.25, the
    // second entry wins.
    if (value < smallest)
    {
      smallest = value;
      kept = &element.at("model");
    }
  }
  if (kept == nullptr)
    return root;
  nlohmann::json model = std::move(*kept);
  // A sub-model's own "sample_rate" or "metadata" is kept; the container's copy fills in only
  // where the sub-model has none.
  for (const char* key : {"sample_rate", "metadata"})
    if (!model.contains(key) && root.contains(key))
      model[key] = std::move(root.at(key));
  return model;
}

std::unique_ptr<ResamplingNAM> buildChannel(const nlohmann::json& document, const Request& request)
{
  nam::DspLoadOptions options;
  // Pre-warming is left to build, which does it after every channel exists and with a cancel check
  // before each channel.
  options.prewarm_on_reset = false;
  auto dsp = nam::get_dsp(document, options);
  if (!dsp)
    throw std::runtime_error("not a model the runtime knows");
  if (dsp->NumInputChannels() != 1 || dsp->NumOutputChannels() != 1)
    throw std::runtime_error("only mono models play in a pedal; this one has "
                             + std::to_string(dsp->NumInputChannels()) + " inputs and "
                             + std::to_string(dsp->NumOutputChannels()) + " outputs");
  const double modelRate = dsp->GetExpectedSampleRate();
  // A rate of zero or less passes this check untouched.
  if (modelRate > 0.0 && (modelRate < kMinModelRate || modelRate > kMaxModelRate))
    throw std::runtime_error("its sample rate of " + std::to_string(static_cast<long long>(modelRate))
                             + " Hz is outside 8000 to 384000 Hz");
  if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(dsp.get()))
    slimmable->SetSlimmableSize(request.source == Source::userFile ? 1.0 : 0.0);
  dsp->SetPrewarmOnReset(false);
  auto resampling = std::make_unique<ResamplingNAM>(std::move(dsp), request.sampleRate);
  resampling->prepareIsland(request.sampleRate, request.blockSize);
  // Profiles keep their gain; only a user file that states a loudness is levelled.
  if (request.source == Source::userFile && resampling->HasLoudness())
    resampling->outputGain = loudnessCorrection(resampling->GetLoudness());
  return resampling;
}

// Seconds of one core per second of audio for one channel: the model runs on silence in
// blocks of the size the island hands it, best of a few runs.
double measureCoreShare(ResamplingNAM& channel)
{
  auto& model = *channel.model;
  // At least one frame, so the per-frame division below never divides by zero.
  const int frames = std::max(1, channel.island.getMaxModelFrames());
  std::vector<double> in(static_cast<std::size_t>(frames), 0.0), out(in.size(), 0.0);
  double* input = in.data();
  double* output = out.data();
  double best = std::numeric_limits<double>::infinity();
  double spent = 0.0;
  for (int run = 0; run < kMaxTimingRuns && spent < kTimingSeconds; ++run)
  {
    const auto start = std::chrono::steady_clock::now();
    model.process(&input, &output, frames);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    spent += seconds;
  }
  // For example, a best run of 0.0005 s on 480 frames, with getEncapsulatedSampleRate at 48000,
  // gives 0.0005 / 480 * 48000 = 0.05, which is 5% of a core.
  return best / frames * channel.getEncapsulatedSampleRate();
}
} // namespace

Result build(const Request& request)
{
  Result result;
  // An empty cancelled function never cancels.
  const auto checkpoint = [&] {
    if (request.cancelled && request.cancelled())
      throw Cancelled{};
  };
  try
  {
    nlohmann::json document = nam::parse_model_document(request.text);
    if (request.source == Source::profile)
      document = selectSmallestModel(std::move(document));
    // Null input and an empty object or array are refused here; any other value goes on to
    // get_dsp.
    if (document.is_null() || (document.is_structured() && document.empty()))
      throw std::runtime_error("empty document");
    result.name = metadataNameOf(document);
    ModelPair models;
    // The requested count is clamped, so 0 builds one channel and 5 builds two.
    const auto channels = static_cast<std::size_t>(std::clamp(request.channels, 1, 2));
    for (std::size_t ch = 0; ch < channels; ++ch)
    {
      checkpoint();
      models[ch] = buildChannel(document, request);
    }
    for (std::size_t ch = 0; ch < channels; ++ch)
    {
      checkpoint();
      models[ch]->model->prewarm();
    }
    if (request.source == Source::userFile)
    {
      checkpoint();
      // Only the left channel is timed, so its share is multiplied by the channel count.
      result.coreShare = static_cast<double>(channels) * measureCoreShare(*models[0]);
      // The timing ran the left channel on a little more silence than the right: both
      // start from the same settled state again.
      models[0]->model->prewarm();
    }
    checkpoint();
    // Models reach the result only after the last checkpoint; a throw before this point destroys
    // them, so either every channel asked for is present or none is.
    result.models = std::move(models);
  }
  catch (const Cancelled&)
  {
    result.error.clear();
  }
  catch (const std::exception& e)
  {
    result.error = oneLine(e.what());
  }
  catch (...)
  {
    result.error = "unknown failure";
  }
  return result;
}

double loudnessCorrection(const double statedLoudnessDb)
{
  if (!std::isfinite(statedLoudnessDb) || statedLoudnessDb < kQuietestLoudnessDb
      || statedLoudnessDb > kLoudestLoudnessDb)
    return 1.0;
  // For example, a stated -6 dB gives -18 - (-6) = -12 dB, while a stated -60 dB would need +42 dB
  // and is clamped to +24.
  const double db = std::clamp(profileLoudnessDb - statedLoudnessDb, -maxCorrectionDb, maxCorrectionDb);
  return decibelsToGain(db);
}

std::string oneLine(const std::string& reason)
{
  std::string line = reason;
  // "[json.exception.type_error.302] type must be string, but is number"
  constexpr std::string_view libraryTag = "[json.exception.";
  // rfind with position 0 tests only for the JSON library's prefix.
  if (line.rfind(libraryTag, 0) == 0)
    if (const auto end = line.find("] "); end != std::string::npos)
      line = "not a model file the board can read (" + line.substr(end + 2) + ")";
  std::replace_if(line.begin(), line.end(), [](const char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  const auto first = line.find_first_not_of(' ');
  const auto last = line.find_last_not_of(' ');
  // A reason made only of spaces and line breaks becomes empty.
  line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
  if (line.size() > kMaxReasonLength)
  {
    line.resize(kMaxReasonLength - 3);
    // Not in the middle of a UTF-8 sequence.
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80)
      line.pop_back();
    // The lead byte of the cut character is dropped too, so a multibyte character that ends
    // exactly at the cut is removed whole.
    if (!line.empty() && (static_cast<unsigned char>(line.back()) & 0x80) != 0)
      line.pop_back();
    line += "...";
  }
  return line;
}
} // namespace model_builder
