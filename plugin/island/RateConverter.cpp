#include "RateConverter.h"

namespace tallowmere_sound
{

void RateConverter::prepare(const std::int64_t num, const std::int64_t den, const std::int64_t offset,
                            const PolyphaseResampler::Filter& filter, const int maxPush, const int backlog)
{
  halving = num == 2 && den == 1 && HalfBandDecimator::suits(filter);
  if (halving)
    halves.prepare(offset, filter, maxPush, backlog);
  else
    general.prepare(num, den, offset, filter, maxPush, backlog);
}

} // namespace tallowmere_sound
