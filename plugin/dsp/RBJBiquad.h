#pragma once

#include <array>

// Biquad in single precision, transposed direct form II. The default passes the signal unchanged.
struct RBJBiquad
{
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float z1 = 0.0f, z2 = 0.0f;

  // c = {b0, b1, b2, a0, a1, a2} as JUCE's coefficient makers return them; normalised by a0
  // unless a0 is zero. The state is kept.
  void setCoefficients(const std::array<float, 6>& c);
  void reset() { z1 = z2 = 0.0f; }
  float process(const float x)
  {
    const float y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};
