#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "island/ResamplingNAM.h"

// From a .nam document's text to the two island-wrapped models of one pedal (left and
// right), on the loader thread or in prepareToPlay. The text is parsed once, through the
// runtime's checked parse, whatever the document's source.
namespace model_builder
{
using ModelPair = std::array<std::unique_ptr<ResamplingNAM>, 2>;

// The embedded profiles follow the board's fixed choices; a user's file plays at full size
// and is levelled to the profiles' loudness.
enum class Source
{
  profile,
  userFile
};

struct Request
{
  std::string_view text;
  double sampleRate = 48000.0;
  int blockSize = 512;
  Source source = Source::profile;
  // Models to build: 2 (left and right) for a pedal, 1 where one channel is all a caller needs.
  int channels = 2;
  // Asked between the stages of a build (parse, each channel's build, pre-warm, timing): true
  // abandons the build, which then returns no models and no error.
  std::function<bool()> cancelled;
};

struct Result
{
  ModelPair models;      // the channels asked for all present, or all empty
  std::string error;     // why there are no models (empty when cancelled)
  std::string name;      // the document's metadata "name", if any
  double coreShare = 0;  // measured share of one core both channels take in real time
  bool ok() const { return models[0] != nullptr; }
};

Result build(const Request& request);

// A user model's loudness correction: matches a stated loudness to the profiles'. A stated
// loudness that is not finite or not plausible for audio is ignored (gain 1); the gain is
// bounded to +/- maxCorrectionDb either way.
double loudnessCorrection(double statedLoudnessDb);

constexpr double profileLoudnessDb = -18.0;
constexpr double maxCorrectionDb = 24.0;

// One line for the board, in its own words, however the runtime or the JSON library worded it.
std::string oneLine(const std::string& reason);
} // namespace model_builder
