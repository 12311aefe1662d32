#pragma once

#include <vector>

namespace nam
{

// Blocks consume their share of a model's flat weight vector through one iterator,
// left positioned after the last value taken, in a fixed order per architecture.
using weights_it = std::vector<float>::const_iterator;

} // namespace nam
