#include "HalfBandDecimator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "FloorDivision.h"

namespace tallowmere_sound
{
void HalfBandDecimator::prepare(const std::int64_t offset, const PolyphaseResampler::Filter& filter, const int maxPush,
                                const int backlog)
{
  // Output j sits on input 2 (j + q) + centreParity, sample j + q of the centre stream.
  const std::int64_t q = floorDiv(offset, 2);
  centreParity = static_cast<int>(offset - 2 * q);

  // The same filter in the side stream's samples (half as many), placed half a sample from
  // the outputs, which a step of 2 / 2 does: side sample k is input 2 k + 1 - centreParity.
  PolyphaseResampler::Filter sideFilter = filter;
  sideFilter.cutoff = 2.0 * filter.cutoff;
  sideFilter.halfWidth = 0.5 * filter.halfWidth;
  const int sideMaxPush = maxPush / 2 + 1;
  side.prepare(2, 2, 2 * q + 2 * centreParity - 1, sideFilter, sideMaxPush, backlog / 2 + 1);

  // The side filter passes DC at unity; the two streams share the whole filter's unity.
  double sideSum = 0.0;
  for (double u = 1.0; u < filter.halfWidth; u += 2.0)
    sideSum += 2.0 * PolyphaseResampler::tap(filter, u);
  const double centreTap = PolyphaseResampler::tap(filter, 0.0);
  centreWeight = static_cast<float>(centreTap / (centreTap + sideSum));
  sideWeight = static_cast<float>(sideSum / (centreTap + sideSum));

  // Silence before the first input.
  centreStart = std::min<std::int64_t>(0, q);
  centreSize = static_cast<std::size_t>(-centreStart);
  nextCentre = q;
  received = 0;
  centre.assign(static_cast<std::size_t>(2 * (sideMaxPush + backlog / 2 + side.reach() + 2) + PolyphaseResampler::historySlack) + centreSize, 0.0f);
  centreScratch.assign(static_cast<std::size_t>(sideMaxPush), 0.0f);
  sideScratch.assign(static_cast<std::size_t>(sideMaxPush), 0.0f);
}

void HalfBandDecimator::push(const float* in, const int n) noexcept
{
  if (n <= 0)
    return;
  // Deal the inputs into the two streams.
  const int firstCentre = static_cast<int>((received + centreParity) % 2);
  int centreCount = 0, sideCount = 0;
  for (int i = firstCentre; i < n; i += 2)
    centreScratch[static_cast<std::size_t>(centreCount++)] = in[i];
  for (int i = 1 - firstCentre; i < n; i += 2)
    sideScratch[static_cast<std::size_t>(sideCount++)] = in[i];
  received += n;
  side.push(sideScratch.data(), sideCount);

  if (centreSize + static_cast<std::size_t>(centreCount) > centre.size())
  {
    // Drop what no output reads any more.
    const auto drop = static_cast<std::size_t>(
      std::clamp<std::int64_t>(nextCentre - centreStart, 0, static_cast<std::int64_t>(centreSize)));
    std::memmove(centre.data(), centre.data() + drop, (centreSize - drop) * sizeof(float));
    centreSize -= drop;
    centreStart += static_cast<std::int64_t>(drop);
  }
  assert(centreSize + static_cast<std::size_t>(centreCount) <= centre.size()); // the backlog promised in prepare()
  const std::size_t room = std::min(static_cast<std::size_t>(centreCount), centre.size() - centreSize);
  std::memcpy(centre.data() + centreSize, centreScratch.data(), room * sizeof(float));
  centreSize += room;
}

void HalfBandDecimator::pull(float* out, const int count) noexcept
{
  if (count <= 0)
    return;
  side.pull(out, count);
  // An output's side sum needs inputs beyond its own position, so its centre sample is in.
  const float* c = centre.data() + (nextCentre - centreStart);
  for (int i = 0; i < count; ++i)
    out[i] = centreWeight * c[i] + sideWeight * out[i];
  nextCentre += count;
}

} // namespace tallowmere_sound
