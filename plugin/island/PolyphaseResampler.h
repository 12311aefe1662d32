#pragma once

#include <cstdint>
#include <vector>

#include "CacheAlignedAllocator.h"
#include "LaneTable.h"
#include "SimdKernel.h"

namespace tallowmere_sound
{

// A stream converter between two rates related by a rational step: output j sits at input
// position (j * num + offset) / den, and is the input under a Kaiser-windowed sinc centred
// there (zero phase: a step of 1 with offset 0 reproduces the input band in time). Each of
// the den phases has its own row of taps, designed in prepare(), so processing only reads
// tables. Inputs before the first one pushed count as silence.
//
// The audio thread pushes input, asks how many outputs its input now allows, and pulls
// them; none of it allocates.
class PolyphaseResampler
{
public:
  struct Filter
  {
    double cutoff = 0.5;    // -6 dB point, in cycles per input sample
    double halfWidth = 8.0; // reach of the window on either side, in input samples
    double beta = 8.0;      // Kaiser shape
  };

  // Kaiser's estimates for a low-pass from passEdge to stopEdge (cycles per input sample)
  // with the stop band attenuationDb down.
  static Filter design(double passEdge, double stopEdge, double attenuationDb);
  // What design() made a filter (above 50 dB) for: its stop band's attenuation, and the width
  // of its transition in cycles per input sample, from the same estimates.
  static double attenuationOf(const Filter& filter);
  static double transitionOf(const Filter& filter);
  // The filter's tap at u input samples from an output's position, before the rows are
  // scaled to pass DC at exactly unity.
  static double tap(const Filter& filter, double u);

  // Room a history keeps beyond what its outputs may still read: it moves what they read
  // back to its start once that room is filled, every so many pushes rather than each.
  static constexpr int historySlack = 2048;

  // Not for the audio thread. maxPush is the most input one push() brings; backlog is how
  // many inputs beyond the reach of the next output the caller may leave waiting.
  void prepare(std::int64_t num, std::int64_t den, std::int64_t offset, const Filter& filter, int maxPush,
               int backlog);

  void push(const float* in, int n) noexcept;
  // The same from doubles, non-finite ones (and those beyond float's range) as silence;
  // returns how many were.
  int pushDoubles(const double* in, int n) noexcept;
  // The same in place: where the next n inputs (no more than the maxPush promised) go, to be
  // written there and then taken with pushWritten(n).
  float* inputSlot(int n) noexcept;
  void pushWritten(int n) noexcept;
  // Outputs whose inputs have all been pushed and that are not yet pulled.
  int available() const noexcept;
  // count must not exceed available().
  void pull(float* out, int count) noexcept;

  // Inputs after an output's position (rounded down) that it reads.
  int reach() const noexcept { return reachAhead; }
  int taps() const noexcept { return tapCount; }
  int phases() const noexcept { return static_cast<int>(den); }

private:
  // Takes n inputs that copy(slot, count) writes, count no more than n; returns what copy does.
  template <typename Copy>
  int pushBy(int n, const Copy& copy) noexcept;

  std::int64_t num = 1;
  std::int64_t den = 1;
  // The step's whole inputs and remaining phases: num = whole * den + part.
  std::int64_t whole = 1;
  std::int64_t part = 0;
  int tapCount = 0;
  int rowStride = 0;
  // Where row 0's one tap of 1 sits when it holds nothing else (an interpolation by a whole
  // factor cut at the input's Nyquist frequency: its outputs on input samples are those
  // samples), or -1.
  int unitTap = -1;
  // Zero taps every row starts with, rounded down to an even count (the kernels that read
  // rows in pairs skip them).
  int leadingZeros = 0;
  int reachAhead = 0;
  // den rows of tapCount taps, rowStride apart, each starting on a cache line; row r holds
  // the taps for position fraction r / den, oldest first.
  std::vector<float, CacheAlignedAllocator<float>> table;
  // The same taps by output, where that layout pays on this processor (empty otherwise), and
  // the next output's place in the step's period of den outputs.
  LaneTable lanes;
  int periodPosition = 0;
  // Input from index historyStart onwards; historySize of its capacity are filled. A
  // LaneTable's groups may read past the capacity, into what was last there.
  std::vector<float> history;
  std::size_t historyCapacity = 0;
  std::int64_t historyStart = 0;
  std::size_t historySize = 0;
  std::int64_t received = 0;
  // The next output's position: index + phase / den.
  std::int64_t index = 0;
  std::int64_t phase = 0;
  SimdKernel kernel = SimdKernel::Baseline;
};

} // namespace tallowmere_sound
