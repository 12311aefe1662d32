#include "ConversionPlan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "RateConverter.h"

namespace tallowmere_sound
{
namespace
{
constexpr double kFallbackRate = 48000.0;
constexpr double kPassEdgeHz = 20000.0;
constexpr double kProtectedHz = 18600.0;
// The same edges as shares of the lower rate, for rates below 44.1 kHz.
constexpr double kPassShare = kPassEdgeHz / 44100.0;
constexpr double kProtectedShare = kProtectedHz / 44100.0;
// The pass edge asks each filter for no more than a 0.02 dB loss, not for the stop band's
// ripple: a Kaiser filter has lost 0.02 dB 8.6 % of its way from its edge of ripple to its
// stop edge (at any length, with the window for 80 to 100 dB). Its transition may start
// that far below the pass edge, which shortens the filters by as much. Where the stop edge
// lies far above the pass edge (a lower rate far above 48 kHz) that estimate fails for the
// very short filters it would give: the transition starts no lower than 90 % of the pass edge.
constexpr double kPassEdgeShareOfTransition = 0.086;
constexpr double kLowestRippleEdgeShare = 0.9;
// How much longer than it must be an island's delay may be to come closer to a whole
// number of model samples.
constexpr double kAlignmentWindowSeconds = 0.25e-3;
// Floats one converter's table may hold (phases x taps): 2 MB.
constexpr double kTableBudget = 1 << 19;

struct Step
{
  std::int64_t num, den;
};

// The closest num / den to x with num <= maxNum and den <= maxDen, from the continued
// fraction of x (exact for a ratio of whole rates that fits).
Step closestStep(const double hostRate, const double modelRate, const std::int64_t maxNum, const std::int64_t maxDen)
{
  const auto whole = [](const double r) { return std::abs(r - std::round(r)) < 1e-9; };
  if (whole(hostRate) && whole(modelRate))
  {
    const auto h = static_cast<std::int64_t>(std::llround(hostRate));
    const auto m = static_cast<std::int64_t>(std::llround(modelRate));
    const std::int64_t g = std::gcd(h, m);
    if (h / g <= maxNum && m / g <= maxDen)
      return {h / g, m / g};
  }
  const double x = hostRate / modelRate;
  Step previous{1, 0}, current{static_cast<std::int64_t>(std::floor(x)), 1};
  double rest = x - std::floor(x);
  while (rest > 1e-12)
  {
    const double inverse = 1.0 / rest;
    const auto a = static_cast<std::int64_t>(std::floor(inverse));
    const Step next{a * current.num + previous.num, a * current.den + previous.den};
    if (next.num > maxNum || next.den > maxDen)
      break;
    previous = current;
    current = next;
    rest = inverse - std::floor(inverse);
  }
  return {std::max<std::int64_t>(1, current.num), current.den};
}
} // namespace

ConversionPlan ConversionPlan::make(const double hostRate, const double modelRate)
{
  const double host = hostRate > 1.0 ? hostRate : kFallbackRate;
  const double model = modelRate > 1.0 ? modelRate : kFallbackRate;
  ConversionPlan plan;
  plan.active = std::abs(host - model) > 0.5;
  if (!plan.active)
    return plan;

  const double lower = std::min(host, model);
  const double passEdge = std::min(kPassEdgeHz, kPassShare * lower);
  const double stopEdge = lower - std::min(kProtectedHz, kProtectedShare * lower);
  double rippleEdge = std::max(kLowestRippleEdgeShare * passEdge,
                               stopEdge - (stopEdge - passEdge) / (1.0 - kPassEdgeShareOfTransition));
  double cutEdge = stopEdge;
  // When one rate is a whole multiple of the other, a transition centred on the lower rate's
  // Nyquist frequency (if it stays inside the edges) puts the sinc's zeros on the input
  // samples: the interpolation's phase on them is those samples, with nothing to add up.
  const double higher = std::max(host, model);
  const double half = 0.5 * lower;
  const double halfTransition = (half - passEdge) / (1.0 - 2.0 * kPassEdgeShareOfTransition);
  const bool wholeMultiple = std::abs(higher / lower - std::round(higher / lower)) < 1e-9;
  if (wholeMultiple && half + halfTransition <= stopEdge)
  {
    rippleEdge = half - halfTransition;
    cutEdge = half + halfTransition;
  }
  plan.intoModel = PolyphaseResampler::design(rippleEdge / host, cutEdge / host, attenuationDb);
  plan.outOfModel = PolyphaseResampler::design(rippleEdge / model, cutEdge / model, attenuationDb);
  if (cutEdge != stopEdge)
  {
    plan.intoModel.cutoff = half / host;
    plan.outOfModel.cutoff = half / model;
  }

  // The into-model converter has stepDen phases, the other stepNum.
  const auto phasesFor = [](const PolyphaseResampler::Filter& filter) {
    return static_cast<std::int64_t>(std::max(1.0, kTableBudget / (2.0 * std::ceil(filter.halfWidth) + 16.0)));
  };
  const Step step = closestStep(host, model, phasesFor(plan.outOfModel), phasesFor(plan.intoModel));
  // Rates this close run the model at the host's rate (a few tens of parts per million off),
  // with nothing to convert.
  if (step.num == step.den)
    return ConversionPlan{};
  plan.stepNum = step.num;
  plan.stepDen = step.den;

  // A model sample is made once the host input reaches its reach past it; a host output at
  // latency L reads model samples up to the other filter's reach past its own position. The
  // latency covers both, in whole host samples (see PolyphaseResampler for the positions).
  const std::int64_t intoReach = RateConverter::reach(step.num, step.den, plan.intoModel);
  const std::int64_t outReach = RateConverter::reach(step.den, step.num, plan.outOfModel);
  const std::int64_t shortest = intoReach + (outReach * step.num + step.den - 1) / step.den;
  // A pedal after this one runs its model on samples taken at other instants than at the
  // model's own rate unless this delay is also a whole number of model samples; a model's
  // own aliasing depends on those instants, so the board then sounds less like itself at
  // the model's rate. Within a quarter millisecond more, the delay closest to that wins.
  std::int64_t best = shortest;
  double bestMiss = 1.0;
  const auto window = static_cast<std::int64_t>(std::ceil(kAlignmentWindowSeconds * host));
  for (std::int64_t latency = shortest; latency <= shortest + window; ++latency)
  {
    const std::int64_t modelSamples = latency * step.den;
    const std::int64_t remainder = modelSamples % step.num;
    const double miss = static_cast<double>(std::min(remainder, step.num - remainder)) / static_cast<double>(step.num);
    if (miss < bestMiss - 1e-9)
    {
      best = latency;
      bestMiss = miss;
    }
  }
  plan.latency = static_cast<int>(best);
  return plan;
}

} // namespace tallowmere_sound
