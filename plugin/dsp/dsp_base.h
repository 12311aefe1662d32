#pragma once

#include <cstddef>
#include <vector>

namespace dsp
{

// A multichannel processing stage. It owns one output buffer per channel and hands them
// out as an array of channel pointers, so stages can be chained without extra copies.
class DSP
{
public:
  DSP() = default;
  virtual ~DSP();

  // Owns a raw pointer array: copying would double-free it.
  DSP(const DSP&) = delete;
  DSP& operator=(const DSP&) = delete;

  // Processes numFrames frames of numChannels channels; the returned pointers stay valid
  // until the next call.
  virtual double** Process(double** inputs, size_t numChannels, size_t numFrames) = 0;

protected:
  // Sizes `outputs` for numChannels × numFrames. Resizes only when a count changes.
  virtual void _PrepareBuffers(size_t numChannels, size_t numFrames);

  void _AllocateOutputPointers(size_t numPointers);
  void _DeallocateOutputPointers();
  void _ResizePointers(size_t numPointers);
  double** _GetPointers();

  // Leaves `outputs` sized for numChannels × maxFrames with that much capacity, so that
  // later blocks of up to maxFrames frames on numChannels channels never reallocate.
  void _ReserveOutputs(size_t numChannels, size_t maxFrames);

  std::vector<std::vector<double>> outputs;
  double** mOutputPointers = nullptr;
  size_t outputPointerCount = 0;
};

} // namespace dsp
