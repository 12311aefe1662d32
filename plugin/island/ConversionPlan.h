#pragma once

#include <cstdint>

#include "PolyphaseResampler.h"

namespace tallowmere_sound
{

// How an island converts between a host rate and a model rate: the rational step between
// the two, a filter for each direction, and the latency they add, in whole host samples.
//
// Both filters keep the same band, set by the lower of the two rates L: flat to 20 kHz within
// 0.02 dB each (or the same share of a lower L's band, 45 %), and every image or alias of what lies below
// 18.6 kHz (42 % of a lower L) at least attenuationDb down. Aliases and images may only fall
// between those edges, above the audio band, which keeps the filters short enough for the
// latency. At L = 44.1 kHz that edge also brings the image of a 20 kHz tone back at least
// 24 dB down, so when the host is the lower rate the tone's level, which the image meets
// again on the way back, moves by no more than 0.03 dB.
struct ConversionPlan
{
  static constexpr double attenuationDb = 96.0;

  // The rates differ by more than 0.5 Hz, and by more than the nearest ratio the tables
  // hold can tell apart from 1.
  bool active = false;
  // Host samples per model sample, as stepNum / stepDen. Rates whose exact ratio would need
  // more filter phases than the tables hold run at the nearest ratio that fits (within a few
  // parts per million).
  std::int64_t stepNum = 1;
  std::int64_t stepDen = 1;
  PolyphaseResampler::Filter intoModel;  // in host samples
  PolyphaseResampler::Filter outOfModel; // in model samples
  int latency = 0;

  // Rates of 1 Hz or below count as 48 kHz.
  static ConversionPlan make(double hostRate, double modelRate);
};

} // namespace tallowmere_sound
