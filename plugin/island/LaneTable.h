#pragma once

#include <cstdint>
#include <vector>

#include "CacheAlignedAllocator.h"
#include "SimdKernel.h"

namespace tallowmere_sound
{

// A polyphase converter's taps laid out by output. A period of the step (den outputs over num
// inputs) is cut into groups of `width` successive outputs (a register's lanes), and a group
// holds a vector of width taps for each input its outputs read: each output's tap for that
// input, zero outside its window. A group's outputs are then summed side by side, one input
// broadcast across the lanes at a time, with no sums across a register left over; for steps
// near one that costs far less than a row of taps per output.
//
// Every output is the same number however pulls cut the groups (a group cut short is
// computed whole and only its due outputs kept), provided every input a group reads is
// finite: a zero tap times an infinite input is not zero.
class LaneTable
{
public:
  // Not for the audio thread. rows holds den rows of tapCount taps, stride apart, as
  // PolyphaseResampler lays them out: row r for an output at position fraction r / den, its
  // first tap on the input (reach - tapCount + 1) past the output's position, rounded down.
  // Outputs sit at (j * num + firstPhase) / den, j from 0. Holds nothing and returns false
  // where the layout would not pay (too few phases for a group, too large a table, or too
  // many more multiplications than the rows).
  bool prepare(std::int64_t num, std::int64_t den, std::int64_t firstPhase, const float* rows, int stride,
               int tapCount, SimdKernel kernel);

  bool empty() const noexcept { return width == 0; }
  // How many inputs before an output's first tap, and past its last one, its group may read.
  int lookBehind() const noexcept { return behind; }
  int lookAhead() const noexcept { return ahead; }

  // Computes count outputs from period position `position` on, the first of which has its
  // first tap on x; moves position on and returns by how many inputs the first tap moved.
  std::int64_t pull(const float* x, int& position, float* out, int count) const noexcept;

private:
  // A group's outputs first ... first + count - 1, into out.
  using Group = void (*)(const float* taps, int inputs, const float* x, float* out, int first, int count);

  int width = 0; // 8 or 16
  int widthShift = 0;
  int period = 0;
  int inputsPerGroup = 0;
  // Groups of inputsPerGroup vectors of width taps, oldest input first.
  std::vector<float, CacheAlignedAllocator<float>> table;
  // For each period position p (and one past the last): the input, counted from the period's
  // first output's first tap, of p's first tap.
  std::vector<int> firstTap;
  // For each period position: from its first tap to the first input its group reads.
  std::vector<int> groupStart;
  int behind = 0;
  int ahead = 0;
  Group group = nullptr;
};

} // namespace tallowmere_sound
