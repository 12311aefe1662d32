#pragma once

#include <cstdint>
#include <vector>

#include "HalfBandDecimator.h"
#include "PolyphaseResampler.h"

namespace tallowmere_sound
{

// One direction of an island, with a PolyphaseResampler's interface and output positions.
// Conversions by whole factors cut at the lower rate's Nyquist frequency take cheaper forms
// that keep the same band and attenuation:
// - a decimation by two: a HalfBandDecimator (the same sums with half the multiplications);
// - by four: two such halvings, the first with a short filter that only clears what would
//   fold into the second's band;
// - an interpolation by four: two doublings, the second as short (an interpolation by two
//   already computes its phase on the input samples as those samples).
class RateConverter
{
public:
  // Not for the audio thread; see PolyphaseResampler::prepare.
  void prepare(std::int64_t num, std::int64_t den, std::int64_t offset, const PolyphaseResampler::Filter& filter,
               int maxPush, int backlog);

  void push(const float* in, int n) noexcept;
  // The same from doubles, non-finite ones (and those beyond float's range) as silence;
  // returns how many were.
  int pushDoubles(const double* in, int n) noexcept;
  int available() const noexcept;
  // count must not exceed available().
  void pull(float* out, int count) noexcept;

  // Inputs after an output's position that it reads, for these arguments to prepare().
  static int reach(std::int64_t num, std::int64_t den, const PolyphaseResampler::Filter& filter);

private:
  enum class Form
  {
    General,
    Halving,
    TwoHalvings,
    TwoDoublings,
  };
  static Form formFor(std::int64_t num, std::int64_t den, const PolyphaseResampler::Filter& filter);
  // Pushes into the first stage, with push(stage), and on to the second; returns what push does.
  template <typename Push>
  int pushInto(const Push& push) noexcept;
  // Hands what the first of two stages has ready to the second.
  void forward() noexcept;

  Form form = Form::General;
  PolyphaseResampler general;
  HalfBandDecimator halving;
  HalfBandDecimator secondHalving;
  PolyphaseResampler doubling;
  PolyphaseResampler secondDoubling;
  // The most outputs of the first stage one push makes (with those the offset brings forward),
  // and those of a halving on their way into the second (a doubling's go straight there).
  int middleSize = 0;
  std::vector<float> between;
};

} // namespace tallowmere_sound
