#pragma once

#include <vector>

#include "support/wavenet_fixtures.h"

namespace hollowgrit::test
{

// channel -> samples
using Signal = std::vector<std::vector<double>>;

// A deliberately plain WaveNet: the documented data path evaluated sample by sample in
// double precision over a whole signal (silence before its first sample), with its own
// weight reader. It shares no code with the runtime, so a disagreement points at one of them.
Signal naive_wavenet(const WaveNetLayout& layout, const std::vector<float>& weights, const Signal& input);

} // namespace hollowgrit::test
