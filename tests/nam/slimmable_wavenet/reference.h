#pragma once

#include <memory>
#include <vector>

#include "nam/dsp.h"
#include "support/naive_wavenet.h"
#include "support/wavenet_fixtures.h"

// The test's own picture of "slice_channels_uniform": which layout a set of widths gives and
// which values of the full weight vector that layout keeps, written as a block list with
// index arithmetic rather than a walk over the vector.
namespace hollowgrit::test
{

// The "config" object of full with a "slimmable" object on every array; an empty list is
// written as "allowed_channels": null.
json slimmable_config(const WaveNetLayout& full, const std::vector<std::vector<int>>& allowed);
json slimmable_document(const WaveNetLayout& full, const std::vector<std::vector<int>>& allowed,
                        const std::vector<float>& weights);

// Array i at widths[i] channels: bottleneck max(1, B * C' / C) with a layer 1x1 (else C'),
// input_size from the preceding array's width, head_size from the following one's.
WaveNetLayout narrow_layout(const WaveNetLayout& full, const std::vector<int>& widths);

// The values of full_weights that the narrow layout keeps: the leading rows and columns
// (all taps) of every block, the leading bias entries, and the head scale.
std::vector<float> naive_slice(const WaveNetLayout& full, const WaveNetLayout& narrow,
                               const std::vector<float>& full_weights);

// A plain WaveNet for the narrow layout with the weights naive_slice keeps.
std::unique_ptr<nam::DSP> narrow_reference(const WaveNetLayout& full, const std::vector<int>& widths,
                                           const std::vector<float>& full_weights);

// Runs signal through model in uneven blocks of at most kMaxBlock frames.
constexpr int kMaxBlock = 64;
Signal run(nam::DSP& model, const Signal& signal);
Signal test_signal(int channels, std::size_t length, unsigned seed);

// Full layouts the slimming tests share.
// One array: channels 8, bottleneck 6, layer 1x1, kernel sizes [3, 2]; slimmed over [2, 4, 8].
WaveNetLayout bottleneck_layout();
// One array: channels 6, bottleneck 4, gated, a head 1x1 of 3, all eight FiLMs (shift on
// every other one), two head outputs without bias; slimmed over [3, 6].
WaveNetLayout gated_film_layout();
// Two arrays: channels 4 (blended, no layer 1x1, two FiLMs) feeding channels 3; slimmed over
// [1, 2, 4] and [2, 3]; two head outputs.
WaveNetLayout two_array_layout();
// One gated array of channels 4 conditioned by a nested two-output WaveNet, with the
// condition FiLMs; slimmed over [2, 4].
WaveNetLayout conditioned_layout();

} // namespace hollowgrit::test
