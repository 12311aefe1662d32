#pragma once

#include "nam/activations.h"

namespace hollowgrit::test
{

inline void set_fast_tanh(const bool fast)
{
  if (fast)
    nam::activations::Activation::enable_fast_tanh();
  else
    nam::activations::Activation::disable_fast_tanh();
}

// The fast-tanh switch is process-wide: a test holding one of these leaves it as it found it.
class FastTanhRestorer
{
public:
  FastTanhRestorer() = default;
  ~FastTanhRestorer() { set_fast_tanh(_was_fast); }
  FastTanhRestorer(const FastTanhRestorer&) = delete;
  FastTanhRestorer& operator=(const FastTanhRestorer&) = delete;

private:
  const bool _was_fast = nam::activations::Activation::using_fast_tanh;
};

} // namespace hollowgrit::test
