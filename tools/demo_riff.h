#pragma once

#include <vector>

namespace hollowgrit::tools
{

// About ten seconds of a synthesised electric-guitar riff at DI level (peaks near -6 dBFS):
// palm-muted chugs, power chords, a single-note lick with a bend and a chord left to ring
// out into silence. Plucked strings by Karplus-Strong; the same samples on every call.
std::vector<double> render_demo_riff(double sample_rate);

} // namespace hollowgrit::tools
