#pragma once

#include <algorithm>
#include <array>

// A fixed delay of 0..4096 samples that keeps a pedal's dry (and bypassed) path
// time-aligned with its model path.
struct DryDelayLine
{
  static constexpr int capacity = 4096;

  std::array<double, capacity> buffer{};
  int delaySamples = 0;
  int writeIndex = 0;

  void reset(const int delay)
  {
    delaySamples = std::clamp(delay, 0, capacity);
    buffer.fill(0.0);
    writeIndex = 0;
  }

  // out[i] = in[i - delaySamples]; in and out must not overlap.
  void process(const double* in, double* out, const int n)
  {
    if (delaySamples == 0)
    {
      std::copy_n(in, n, out);
      return;
    }
    for (int i = 0; i < n; ++i)
    {
      out[i] = buffer[static_cast<std::size_t>(writeIndex)];
      buffer[static_cast<std::size_t>(writeIndex)] = in[i];
      if (++writeIndex == delaySamples)
        writeIndex = 0;
    }
  }
};
