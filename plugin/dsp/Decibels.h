#pragma once

#include <cmath>

// A level in decibels as a gain factor, 10^(dB/20); -100 dB and below is silence.
template <typename T>
T decibelsToGain(const T db)
{
  return db > T(-100) ? std::pow(T(10), db / T(20)) : T(0);
}
