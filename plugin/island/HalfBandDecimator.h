#pragma once

#include <cstdint>
#include <vector>

#include "PolyphaseResampler.h"

namespace tallowmere_sound
{

// A decimation by two with a filter cut at exactly a quarter of the input rate: output j sits
// at input position 2 j + offset, as a PolyphaseResampler with the step 2 / 1 places it, and
// is the same sum. Cut there, the filter's taps an even distance from an output vanish but
// the centre one, so the input is dealt into two streams: the one on the outputs' positions
// meets only that centre tap, the other a filter of half the length (a PolyphaseResampler
// placed half a sample between them). Half the multiplications of the plain sum.
//
// Inputs before the first one pushed count as silence; nothing allocates after prepare().
class HalfBandDecimator
{
public:
  // Whether a filter (in input samples) is cut where this converter needs it.
  static bool suits(const PolyphaseResampler::Filter& filter) { return filter.cutoff == 0.25; }

  // Not for the audio thread; as PolyphaseResampler::prepare with the step 2 / 1.
  void prepare(std::int64_t offset, const PolyphaseResampler::Filter& filter, int maxPush, int backlog);

  void push(const float* in, int n) noexcept;
  // The same from doubles, non-finite ones (and those beyond float's range) as silence;
  // returns how many were.
  int pushDoubles(const double* in, int n) noexcept;
  int available() const noexcept { return side.available(); }
  // count must not exceed available().
  void pull(float* out, int count) noexcept;

  // Inputs after an output's position that it reads.
  int reach() const noexcept { return 2 * side.reach() - 1; }

private:
  template <typename Sample>
  int pushPieces(const Sample* in, int n) noexcept;
  template <typename Sample>
  int pushPiece(const Sample* in, int n) noexcept;

  // The stream on the outputs' positions: one sample an output.
  std::vector<float> centre;
  // centre[0] holds the stream's sample centreStart; centreSize are filled.
  std::int64_t centreStart = 0;
  std::size_t centreSize = 0;
  // Stream index of the next output's centre sample.
  std::int64_t nextCentre = 0;
  // Which inputs (even or odd) lie on the outputs' positions, and how many came so far.
  int centreParity = 0;
  std::int64_t received = 0;
  float centreWeight = 0.5f;
  float sideWeight = 0.5f;
  PolyphaseResampler side;
  // The most inputs one push deals at a time (what prepare() was promised).
  int largestPush = 1;
  SimdKernel kernel = SimdKernel::Baseline;
};

} // namespace tallowmere_sound
