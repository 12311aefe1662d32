#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include <unsupported/Eigen/FFT>

namespace nam
{

// State of a zero-latency, uniformly partitioned FFT convolution: the first H taps are
// summed directly, the tail of N partitions of P taps runs block-wise in the frequency
// domain (overlap-add with a frequency-domain delay line). Everything is sized when the
// state is built, so running it only computes.
struct LinearFFTState
{
  using Spectrum = std::vector<std::complex<float>>; // 2P bins, full spectrum

  struct ChannelState
  {
    std::vector<float> input_block; // 2P: the first P collect input, the rest stay zero
    std::vector<Spectrum> input_spectra; // N spectra of past input blocks, a ring
    std::vector<float> output_ring; // 4P future tail contributions, indexed by sample mod 4P
    int block_fill = 0; // samples collected in input_block
    int spectrum_index = 0; // slot of input_spectra that receives the next block
  };

  Eigen::FFT<float> fft; // full spectrum; the inverse is scaled by 1/(2P)
  int partition_size = 0; // P
  int fft_size = 0; // 2P
  int head_size = 0; // H = min(P, R)
  int num_partitions = 0; // N = ceil((R - H) / P)
  int ring_size = 0; // 4P
  std::int64_t sample_index = 0; // samples processed since the state was built
  std::vector<Spectrum> partition_spectra; // N spectra of the tail partitions
  std::vector<ChannelState> channels;
  Spectrum accumulator; // 2P, scratch
  std::vector<float> time_scratch; // 2P, scratch
};

} // namespace nam
