#pragma once

#include <cstdint>

#include "HalfBandDecimator.h"
#include "PolyphaseResampler.h"

namespace tallowmere_sound
{

// One direction of an island: a PolyphaseResampler, or for a decimation by two whose filter
// is cut at a quarter of the input rate the HalfBandDecimator that computes the same sums
// with half the multiplications. The interface and the outputs' positions are the resampler's.
class RateConverter
{
public:
  // Not for the audio thread; see PolyphaseResampler::prepare.
  void prepare(std::int64_t num, std::int64_t den, std::int64_t offset, const PolyphaseResampler::Filter& filter,
               int maxPush, int backlog);

  void push(const float* in, int n) noexcept { halving ? halves.push(in, n) : general.push(in, n); }
  int available() const noexcept { return halving ? halves.available() : general.available(); }
  void pull(float* out, int count) noexcept { halving ? halves.pull(out, count) : general.pull(out, count); }

private:
  bool halving = false;
  PolyphaseResampler general;
  HalfBandDecimator halves;
};

} // namespace tallowmere_sound
