/*
 * Runs one FIR kernel over each processed channel, either as a direct dot product per sample or as
 * a uniformly partitioned FFT convolution, and estimates that cost for load planning.
 * check_linear_size bounds the sizes a document asks for and the weight count before the Buffer
 * base is built. Both paths write new input into the Buffer history first, read every sample back
 * from it, and advance it last. The FFT path sums the first H taps directly and adds the remaining
 * taps from per-channel output rings, which each full block of P input samples fills.
 */
#include "linear.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam
{
namespace
{
// Auto takes the FFT path above this many taps. 256 taps stay direct, while 257 use FFT with one
// partition holding a single tap.
constexpr int kAutoFFTAbove = 256;
// A model file is outside input, and channel counts cost no weights: these bound what a
// document may ask for. Per frame of the largest block: 32 history floats per input channel
// and one scratch float per output channel. At construction: 32 R floats per input channel.
constexpr double kMaxFloatsPerFrame = 1 << 14;
constexpr double kMaxHistoryFloats = 1 << 26;
constexpr int kPlannedBlock = static_cast<int>(ModelCost::kPlannedBlockFrames);

int partition_size_for(const int receptive_field)
{
  if (receptive_field < 2049)
    return 256;
  if (receptive_field < 8193)
    return 512;
  return 1024;
}

bool uses_fft(const LinearImplementation implementation, const int receptive_field)
{
  return implementation == LinearImplementation::FFT
         || (implementation == LinearImplementation::Auto && receptive_field > kAutoFFTAbove);
}

// N: the partitions of P taps that follow the H = min(P, R) head taps.
double tail_partitions(const int receptive_field)
{
  const double p = partition_size_for(receptive_field);
  // Example: 1000 taps with P = 256 gives ceil(744 / 256) = 3. Kernels of at most P taps give 0,
  // because the head covers them. This matches num_partitions in _configure_fft_state.
  return receptive_field > p ? std::ceil((receptive_field - p) / p) : 0.0;
}

// Per processed channel: the head taps summed directly, and per block of P samples one forward
// and one inverse transform of 2P points and N spectrum products of 2P bins.
double fft_work_per_sample(const int receptive_field)
{
  const double p = partition_size_for(receptive_field);
  // Example with 1000 taps: 256 + 8 * 3 + 20 * log2(512) = 460 per sample, against 1000 for the
  // direct sum.
  return std::min<double>(p, receptive_field) + 8.0 * tail_partitions(receptive_field) + 20.0 * std::log2(2.0 * p);
}

// The N partition spectra and, per channel, as many input spectra (2P complex floats each) and
// the 6P floats of its block and output ring.
double fft_state_bytes(const int receptive_field, const double channels)
{
  const double p = partition_size_for(receptive_field);
  // Each spectrum of 2P complex floats takes 16P bytes: N for the kernel and N per channel. Each
  // channel's block and ring add 6P floats, which is 24P bytes.
  return 16.0 * p * tail_partitions(receptive_field) * (1.0 + channels) + 24.0 * p * channels;
}

// Lets the checks run in the member-initialiser list before the Buffer base is constructed with
// this receptive field. It returns its argument unchanged.
int checked_receptive_field(const int in_channels, const int out_channels, const int receptive_field,
                            const bool bias, const std::vector<float>& weights,
                            const LinearImplementation implementation)
{
  check_linear_size(in_channels, out_channels, receptive_field, bias, weights.size(), implementation);
  return receptive_field;
}
} // namespace

ModelCost check_linear_size(const int in_channels, const int out_channels, const int receptive_field,
                            const bool bias, const std::size_t num_weights,
                            const LinearImplementation implementation)
{
  if (receptive_field < 1)
    throw std::runtime_error("Linear receptive_field must be positive");
  // Counts below 1 are the base class's to reject.
  if (in_channels >= 1 && out_channels >= 1)
  {
    // Example: 1 input and 1 output channel is 33 floats per frame. 512 input channels with any
    // output exceed 16384.
    if (32.0 * in_channels + out_channels > kMaxFloatsPerFrame)
      throw std::runtime_error("Linear channel counts too large: the buffers would hold more than 16384 floats "
                               "per frame");
    // With one input channel this allows up to 2097152 taps, and each doubling of input channels
    // halves that.
    if (32.0 * receptive_field * in_channels > kMaxHistoryFloats)
      throw std::runtime_error("Linear receptive_field too large: the history would exceed 67108864 floats");
  }
  // Exactly R taps, plus one more value only when bias is set.
  if (num_weights != static_cast<std::size_t>(receptive_field) + (bias ? 1 : 0))
    throw std::runtime_error("Params vector does not match expected size based on architecture parameters");

  const double channels = std::max(std::min(in_channels, out_channels), 0);
  const double history = static_cast<double>(history_length(receptive_field, kPlannedBlock)) * std::max(in_channels, 0);
  double memory = 4.0 * (history + 4.0 * receptive_field + kPlannedBlock * std::max(out_channels, 0));
  // Direct cost: one multiply-add per tap per processed channel per sample.
  double work = channels * receptive_field;
  if (uses_fft(implementation, receptive_field))
  {
    memory += fft_state_bytes(receptive_field, channels);
    work = channels * fft_work_per_sample(receptive_field);
  }
  return ModelCost::single(memory, work, 0.0);
}

Linear::Linear(const int in_channels, const int out_channels, const int receptive_field, const bool bias,
               const std::vector<float>& weights, const double expected_sample_rate,
               const LinearImplementation implementation)
: Buffer(in_channels, out_channels,
         checked_receptive_field(in_channels, out_channels, receptive_field, bias, weights, implementation),
         expected_sample_rate)
, _implementation(implementation)
{
  // _kernel keeps file order, with tap k multiplying the sample k frames back, and _weight
  // reverses it. Example R = 3 with file [a, b, c]: _weight is [c, b, a], and its dot product with
  // [x(n-2), x(n-1), x(n)] gives a x(n) + b x(n-1) + c x(n-2).
  _kernel.assign(weights.begin(), weights.begin() + receptive_field);
  _weight.resize(receptive_field);
  for (int i = 0; i < receptive_field; ++i)
    _weight(i) = _kernel[static_cast<std::size_t>(receptive_field - 1 - i)];
  _bias = bias ? weights[static_cast<std::size_t>(receptive_field)] : 0.0f;
  _configure_implementation();
}

void Linear::SetMaxBufferSize(const int max_buffer_size)
{
  Buffer::SetMaxBufferSize(max_buffer_size);
  _reserve_buffers_(max_buffer_size);
  // Builds the FFT state afresh, so tail output still pending in the rings is dropped and
  // sample_index restarts at 0.
  _configure_implementation();
}

void Linear::_configure_implementation()
{
  if (uses_fft(_implementation, _receptive_field))
  {
    _active_implementation = kActiveFFT;
    _configure_fft_state();
  }
  else
  {
    _active_implementation = kActiveDirect;
    _fft_state.reset();
  }
}

int Linear::_num_processed_channels() const
{
  // Output channels beyond this count are written as zeros, and extra input channels are never
  // read.
  return std::min(_num_input_channels, _num_output_channels);
}

void Linear::_configure_fft_state()
{
  _fft_state = std::make_unique<LinearFFTState>();
  LinearFFTState& state = *_fft_state;
  const int r = _receptive_field;
  const int p = partition_size_for(r);
  state.partition_size = p;
  state.fft_size = 2 * p;
  state.head_size = std::min(p, r);
  // Example R = 1000, P = 256: H = 256 and N = (744 + 255) / 256 = 3 partitions, covering taps
  // 256-511, 512-767 and 768-999. The last partition holds only 232 taps and is zero-padded.
  state.num_partitions = r > p ? (r - state.head_size + p - 1) / p : 0;
  // A block adds into the 2P - 1 slots after its last sample. The ring is longer than that span,
  // so those writes never wrap onto the slot being read.
  state.ring_size = 4 * p;
  state.sample_index = 0;

  const int h = state.head_size;
  _head_weight.resize(h);
  for (int i = 0; i < h; ++i)
    _head_weight(i) = _kernel[static_cast<std::size_t>(h - 1 - i)];

  const auto fft_size = static_cast<std::size_t>(state.fft_size);
  std::vector<float> taps(fft_size);
  state.partition_spectra.assign(static_cast<std::size_t>(state.num_partitions), LinearFFTState::Spectrum(fft_size));
  for (int i = 0; i < state.num_partitions; ++i)
  {
    std::fill(taps.begin(), taps.end(), 0.0f);
    const int first = h + i * p;
    const int count = std::min(p, r - first);
    std::copy_n(_kernel.begin() + first, count, taps.begin());
    // Padding P taps to 2P points makes the spectrum product a linear convolution with a P-sample
    // block rather than a circular one.
    state.fft.fwd(state.partition_spectra[static_cast<std::size_t>(i)].data(), taps.data(), state.fft_size);
  }

  state.channels.resize(static_cast<std::size_t>(_num_processed_channels()));
  for (auto& channel : state.channels)
  {
    // Only the first P entries are ever filled, so the upper half stays zero as padding.
    channel.input_block.assign(fft_size, 0.0f);
    channel.input_spectra.assign(static_cast<std::size_t>(state.num_partitions),
                                 LinearFFTState::Spectrum(fft_size));
    channel.output_ring.assign(static_cast<std::size_t>(state.ring_size), 0.0f);
  }
  state.accumulator.assign(fft_size, {});
  state.time_scratch.assign(fft_size, 0.0f);

  if (state.num_partitions > 0)
  {
    // The transform builds its plans and scratch on first use; do that here, not on the audio thread.
    state.fft.fwd(state.accumulator.data(), state.time_scratch.data(), state.fft_size);
    state.fft.inv(state.time_scratch.data(), state.accumulator.data(), state.fft_size);
  }
}

void Linear::process(double** input, double** output, const int num_frames)
{
  if (num_frames <= 0)
    return;
  if (_active_implementation == kActiveFFT)
    _process_fft(input, output, num_frames);
  else
    _process_direct(input, output, num_frames);
}

void Linear::_process_direct(double** input, double** output, const int num_frames)
{
  _update_buffers_(input, num_frames);
  const int r = _receptive_field;
  const int channels = _num_processed_channels();
  for (int c = 0; c < channels; ++c)
  {
    // window + j starts R - 1 samples before frame j, so its R samples end at frame j. For frame 0
    // it reaches R - 1 samples back into the history.
    const float* window = _input_buffers[static_cast<std::size_t>(c)].data() + _input_buffer_offset - r + 1;
    for (int j = 0; j < num_frames; ++j)
      output[c][j] = static_cast<double>(_bias + _weight.dot(Eigen::Map<const Vector>(window + j, r)));
  }
  for (int c = channels; c < _num_output_channels; ++c)
    std::fill_n(output[c], num_frames, 0.0);
  // Advanced only after every channel has read its windows for this block.
  _advance_input_buffer_(num_frames);
}

void Linear::_process_fft(double** input, double** output, const int num_frames)
{
  _update_buffers_(input, num_frames);
  LinearFFTState& state = *_fft_state;
  const int h = state.head_size;
  const int channels = _num_processed_channels();
  for (int j = 0; j < num_frames; ++j)
  {
    const auto slot = static_cast<std::size_t>(state.sample_index % state.ring_size);
    for (int c = 0; c < channels; ++c)
    {
      LinearFFTState::ChannelState& channel = state.channels[static_cast<std::size_t>(c)];
      // The slot is read and then cleared, because it next collects contributions for the sample
      // ring_size frames later.
      const float tail = channel.output_ring[slot];
      channel.output_ring[slot] = 0.0f;
      // The sample comes from the history: output may overwrite the caller's input in place.
      const float* now = _input_buffers[static_cast<std::size_t>(c)].data() + _input_buffer_offset + j;
      const float head = _head_weight.dot(Eigen::Map<const Vector>(now - h + 1, h));
      output[c][j] = static_cast<double>(tail + (_bias + head));
      // With no partitions the head is the whole kernel. Skipping this also keeps _run_fft_block's
      // modulo by N away from zero.
      if (state.num_partitions > 0)
      {
        // Whenever there are partitions, H = P, so tail taps start P samples back and every sample
        // they need lies in a finished block. Example: the block ending at sample s first feeds s
        // + 1, through tap P applied to sample s - P + 1.
        channel.input_block[static_cast<std::size_t>(channel.block_fill++)] = *now;
        if (channel.block_fill == state.partition_size)
          _run_fft_block(c);
      }
    }
    for (int c = channels; c < _num_output_channels; ++c)
      output[c][j] = 0.0;
    ++state.sample_index;
  }
  _advance_input_buffer_(num_frames);
}

void Linear::_run_fft_block(const int c)
{
  LinearFFTState& state = *_fft_state;
  LinearFFTState::ChannelState& channel = state.channels[static_cast<std::size_t>(c)];
  const int p = state.partition_size;
  const int n = state.num_partitions;
  const int bins = state.fft_size;

  state.fft.fwd(channel.input_spectra[static_cast<std::size_t>(channel.spectrum_index)].data(),
                channel.input_block.data(), bins);

  using Bins = Eigen::Map<Eigen::ArrayXcf>;
  using ConstBins = Eigen::Map<const Eigen::ArrayXcf>;
  Bins accumulator(state.accumulator.data(), bins);
  accumulator.setZero();
  for (int i = 0; i < n; ++i)
  {
    // Partition i pairs with the input spectrum from i blocks ago. Example N = 3 with
    // spectrum_index = 0: i = 1 uses slot 2 and i = 2 uses slot 1.
    const int past = (channel.spectrum_index - i + n) % n;
    accumulator += ConstBins(state.partition_spectra[static_cast<std::size_t>(i)].data(), bins)
                   * ConstBins(channel.input_spectra[static_cast<std::size_t>(past)].data(), bins);
  }
  state.fft.inv(state.time_scratch.data(), state.accumulator.data(), bins);

  // sample_index is the block's last sample; partition 0 starts H samples after its first.
  const std::int64_t first = state.sample_index + state.head_size - p + 1;
  // A P-tap by P-sample linear convolution has 2P - 1 samples, which add onto what earlier blocks
  // left in the ring. With H = P, first is sample_index + 1, the next frame.
  for (int i = 0; i < bins - 1; ++i)
    channel.output_ring[static_cast<std::size_t>((first + i) % state.ring_size)] +=
      state.time_scratch[static_cast<std::size_t>(i)];

  // Only the filled half is cleared, because the padding half is never written.
  std::fill_n(channel.input_block.begin(), p, 0.0f);
  channel.block_fill = 0;
  // Points at the oldest spectrum, which the next block overwrites. With N = 1 the index stays 0.
  channel.spectrum_index = (channel.spectrum_index + 1) % n;
}

} // namespace nam
