#include "RateConverter.h"

#include <algorithm>
#include <cmath>

#include "FloorDivision.h"

namespace tallowmere_sound
{
namespace
{
// The outer stages' filters are so short that Kaiser's estimates fall a few dB short for
// them: this much more keeps two stages as clean as one.
constexpr double kOuterStageMarginDb = 10.0;

// The filter of the stage at the higher rate, which keeps what the other stage keeps (up to
// keptEdge, in cycles per sample of its input) and stops what would fold onto it: a halving
// stops what folds about a quarter of its input rate, a doubling the images about half of
// it. Short, because its transition is wide.
PolyphaseResampler::Filter outerHalving(const double keptEdge, const PolyphaseResampler::Filter& like)
{
  auto filter = PolyphaseResampler::design(keptEdge, 0.5 - keptEdge, PolyphaseResampler::attenuationOf(like) + kOuterStageMarginDb);
  filter.cutoff = 0.25;
  return filter;
}

PolyphaseResampler::Filter outerDoubling(const double keptEdge, const PolyphaseResampler::Filter& like)
{
  auto filter = PolyphaseResampler::design(keptEdge, 1.0 - keptEdge, PolyphaseResampler::attenuationOf(like) + kOuterStageMarginDb);
  filter.cutoff = 0.5;
  return filter;
}

// The stages' filters. A decimation by four: the first halving (input samples) clears what
// would fold below the filter's stop edge, the second (samples at half the input rate) is
// the filter itself. An interpolation by four: the first doubling (input samples) is the
// filter itself, the second (samples at twice the input rate) clears the images above its
// stop edge.
struct Stages
{
  PolyphaseResampler::Filter first, second;
};

Stages halvingStages(const PolyphaseResampler::Filter& filter)
{
  PolyphaseResampler::Filter second = filter;
  second.cutoff = 2.0 * filter.cutoff;
  second.halfWidth = 0.5 * filter.halfWidth;
  return {outerHalving(filter.cutoff + 0.5 * PolyphaseResampler::transitionOf(filter), filter), second};
}

Stages doublingStages(const PolyphaseResampler::Filter& filter)
{
  return {filter, outerDoubling(0.5 * (filter.cutoff + 0.5 * PolyphaseResampler::transitionOf(filter)), filter)};
}

int ceilReach(const PolyphaseResampler::Filter& filter)
{
  return static_cast<int>(std::ceil(filter.halfWidth));
}
} // namespace

RateConverter::Form RateConverter::formFor(const std::int64_t num, const std::int64_t den,
                                           const PolyphaseResampler::Filter& filter)
{
  if (num == 2 && den == 1 && HalfBandDecimator::suits(filter))
    return Form::Halving;
  if (num == 4 && den == 1 && filter.cutoff == 0.125)
    return Form::TwoHalvings;
  if (num == 1 && den == 4 && filter.cutoff == 0.5)
    return Form::TwoDoublings;
  return Form::General;
}

int RateConverter::reach(const std::int64_t num, const std::int64_t den, const PolyphaseResampler::Filter& filter)
{
  switch (formFor(num, den, filter))
  {
  case Form::TwoHalvings:
  {
    // The second halving's outputs read its reach in half-rate samples past them, each of
    // which reads the first's reach past itself.
    const Stages stages = halvingStages(filter);
    return ceilReach(stages.first) + 2 * ceilReach(stages.second);
  }
  case Form::TwoDoublings:
  {
    // An output reads the second doubling's reach past its position (rounded down) in
    // double-rate samples, the last of which reads the first's reach past its own.
    const Stages stages = doublingStages(filter);
    return ceilReach(stages.first) + (ceilReach(stages.second) + 1) / 2;
  }
  case Form::Halving:
  case Form::General:
  default:
    return ceilReach(filter);
  }
}

void RateConverter::prepare(const std::int64_t num, const std::int64_t den, const std::int64_t offset,
                            const PolyphaseResampler::Filter& filter, const int maxPush, const int backlog)
{
  form = formFor(num, den, filter);
  switch (form)
  {
  case Form::Halving:
    halving.prepare(offset, filter, maxPush, backlog);
    break;
  case Form::TwoHalvings:
  {
    // Output j at input 4 j + offset: the second halving's output j sits on its input
    // 2 j + offset / 2, the first's output i on input 2 i + offset % 2.
    const Stages stages = halvingStages(filter);
    const std::int64_t half = floorDiv(offset, 2);
    // What one push can make of the first stage's outputs, with those the offset brings
    // forward at the start.
    const int middle = (maxPush + backlog) / 2 + 8;
    halving.prepare(offset - 2 * half, stages.first, maxPush, backlog);
    secondHalving.prepare(half, stages.second, middle, backlog / 2 + 2);
    middleSize = middle;
    between.assign(static_cast<std::size_t>(middle), 0.0f);
    forward();
    break;
  }
  case Form::TwoDoublings:
  {
    // Output j at input (j + offset) / 4: the second doubling's output j at its input
    // (j + second) / 2, the first's output i at input (i + first) / 2, with
    // second + 2 first = offset.
    const Stages stages = doublingStages(filter);
    const std::int64_t first = floorDiv(offset, 2);
    const int middle = 2 * (maxPush + backlog) + 8;
    doubling.prepare(1, 2, first, stages.first, maxPush, backlog);
    secondDoubling.prepare(1, 2, offset - 2 * first, stages.second, middle, 2 * backlog + 4);
    middleSize = middle;
    between.clear();
    // Outputs of the first stage that only read the silence before the first input are
    // ready before any input comes: the second stage has them from the start.
    forward();
    break;
  }
  case Form::General:
  default:
    general.prepare(num, den, offset, filter, maxPush, backlog);
  }
}

void RateConverter::forward() noexcept
{
  if (form == Form::TwoHalvings)
  {
    const int k = std::min(halving.available(), middleSize);
    halving.pull(between.data(), k);
    secondHalving.push(between.data(), k);
  }
  else if (form == Form::TwoDoublings)
  {
    // Straight into the second stage's history.
    const int k = std::min(doubling.available(), middleSize);
    doubling.pull(secondDoubling.inputSlot(k), k);
    secondDoubling.pushWritten(k);
  }
}

void RateConverter::push(const float* in, const int n) noexcept
{
  pushInto([in, n](auto& stage) {
    stage.push(in, n);
    return 0;
  });
}

int RateConverter::pushDoubles(const double* in, const int n) noexcept
{
  return pushInto([in, n](auto& stage) { return stage.pushDoubles(in, n); });
}

template <typename Push>
int RateConverter::pushInto(const Push& push) noexcept
{
  int dropped = 0;
  switch (form)
  {
  case Form::Halving:
    dropped = push(halving);
    break;
  case Form::TwoHalvings:
    dropped = push(halving);
    forward();
    break;
  case Form::TwoDoublings:
    dropped = push(doubling);
    forward();
    break;
  case Form::General:
  default:
    dropped = push(general);
  }
  return dropped;
}

int RateConverter::available() const noexcept
{
  switch (form)
  {
  case Form::Halving:
    return halving.available();
  case Form::TwoHalvings:
    return secondHalving.available();
  case Form::TwoDoublings:
    return secondDoubling.available();
  case Form::General:
  default:
    return general.available();
  }
}

void RateConverter::pull(float* out, const int count) noexcept
{
  switch (form)
  {
  case Form::Halving:
    halving.pull(out, count);
    break;
  case Form::TwoHalvings:
    secondHalving.pull(out, count);
    break;
  case Form::TwoDoublings:
    secondDoubling.pull(out, count);
    break;
  case Form::General:
  default:
    general.pull(out, count);
  }
}

} // namespace tallowmere_sound
