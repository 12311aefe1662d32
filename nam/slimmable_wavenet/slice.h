#pragma once

#include <vector>

#include "../wavenet/params.h"

namespace nam::slimmable_wavenet
{

// A reduced-width WaveNet cut out of a full one: its layer arrays and its weight vector
// (head scale last), ready for nam::wavenet::WaveNet.
struct SlicedWaveNet
{
  std::vector<wavenet::LayerArrayParams> layer_array_params;
  std::vector<float> weights;
};

// "slice_channels_uniform": array i runs at widths[i] channels and every weight matrix keeps
// its leading rows and columns (all kernel taps), every bias its leading entries. Where a
// block's rows form two halves (gate or blend, FiLM shift), the narrow halves are the two
// halves of the kept leading rows. Per array, with C -> C' = widths[i]:
//   bottleneck B' = max(1, B * C' / C) with a layer 1x1, else C';
//   input_size = C' of the preceding array (array 0 keeps its own);
//   head_size = C' of the following array (the last array keeps its own);
//   the condition and head 1x1 widths are unchanged.
// full_weights must be the full layout's weight vector (no post-stack head). When every width
// is the full one, the result is a copy of the input. Otherwise a head rechannel kernel
// above 1 or any grouped convolution (FiLMs included) is rejected with std::runtime_error.
SlicedWaveNet slice_channels_uniform(const std::vector<wavenet::LayerArrayParams>& full,
                                     const std::vector<int>& widths, const std::vector<float>& full_weights);

} // namespace nam::slimmable_wavenet
