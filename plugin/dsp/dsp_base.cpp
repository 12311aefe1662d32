/*
 * Keeps a stage's per-channel output vectors and the raw pointer array that exposes them.
 * _PrepareBuffers sizes the vectors and rebuilds the array when the channel count changes.
 * _GetPointers refills the array from the vectors on every call.
 */
#include "dsp_base.h"

#include <stdexcept>

namespace dsp
{

DSP::~DSP()
{
  _DeallocateOutputPointers();
}

void DSP::_PrepareBuffers(const size_t numChannels, const size_t numFrames)
{
  const size_t oldChannels = outputs.size();
  // All channels share one length, so channel 0 gives the frame count for every channel.
  const size_t oldFrames = oldChannels == 0 ? 0 : outputs[0].size();

  if (numChannels != oldChannels)
  {
    outputs.resize(numChannels);
    if (numChannels != outputPointerCount)
      _ResizePointers(numChannels);
  }
  // A change in channel count always falls through, so that newly added empty channels get
  // numFrames samples too.
  if ((numChannels == oldChannels && numFrames == oldFrames) || numChannels == 0)
    return;
  for (auto& channel : outputs)
    channel.resize(numFrames);
}

void DSP::_AllocateOutputPointers(const size_t numPointers)
{
  // This throws rather than leaking the current array; _ResizePointers frees the old array first.
  if (mOutputPointers != nullptr)
    throw std::runtime_error("Tried to re-allocate over non-null mOutputPointers");
  mOutputPointers = new double*[numPointers];
  outputPointerCount = numPointers;
}

void DSP::_DeallocateOutputPointers()
{
  delete[] mOutputPointers;
  mOutputPointers = nullptr;
  outputPointerCount = 0;
}

void DSP::_ResizePointers(const size_t numPointers)
{
  _DeallocateOutputPointers();
  _AllocateOutputPointers(numPointers);
}

double** DSP::_GetPointers()
{
  if (mOutputPointers == nullptr)
    throw std::runtime_error("Output pointers not allocated!");
  for (size_t c = 0; c < outputs.size(); ++c)
  {
    if (outputs[c].empty())
      throw std::runtime_error("Output buffer not allocated!");
    // The array is refreshed on every call because resizing a channel may have moved its storage.
    mOutputPointers[c] = outputs[c].data();
  }
  return mOutputPointers;
}

void DSP::_ReserveOutputs(const size_t numChannels, const size_t maxFrames)
{
  // The base sizing (not an override's) so that no derived state is touched; every
  // channel then has the same length, which the next _PrepareBuffers relies on.
  DSP::_PrepareBuffers(numChannels, maxFrames);
  for (auto& channel : outputs)
    channel.reserve(maxFrames);
}

} // namespace dsp
