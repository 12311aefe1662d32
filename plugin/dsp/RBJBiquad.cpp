#include "RBJBiquad.h"

void RBJBiquad::setCoefficients(const std::array<float, 6>& c)
{
  // A zero a0 leaves the design unnormalised rather than dividing by zero.
  const float inv = c[3] != 0.0f ? 1.0f / c[3] : 1.0f;
  b0 = c[0] * inv;
  b1 = c[1] * inv;
  b2 = c[2] * inv;
  a1 = c[4] * inv;
  a2 = c[5] * inv;
}
