#pragma once

#include <memory>
#include <stdexcept>

#include "activations.h"
#include "matrix.h"

namespace nam::gating_activations
{

// Reduces 2C rows to C: output = primary(upper C rows) * secondary(lower C rows).
// Each column is copied to scratch first, so output may alias the upper rows of input.
class GatingActivation
{
public:
  GatingActivation(std::shared_ptr<activations::Activation> activation,
                   std::shared_ptr<activations::Activation> secondary_activation, int num_channels)
  : _activation(std::move(activation))
  , _secondary_activation(std::move(secondary_activation))
  , _num_channels(num_channels)
  {
    if (num_channels <= 0)
      throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    _signal.resize(num_channels);
    _gate.resize(num_channels);
  }

  template <typename In, typename Out>
  void apply(const In& input, Out&& output)
  {
    const int c = _num_channels;
    for (Eigen::Index t = 0; t < input.cols(); ++t)
    {
      _signal = input.col(t).head(c);
      _activation->apply(_signal.data(), c);
      _gate = input.col(t).segment(c, c);
      _secondary_activation->apply(_gate.data(), c);
      output.col(t) = _signal.cwiseProduct(_gate);
    }
  }

private:
  std::shared_ptr<activations::Activation> _activation;
  std::shared_ptr<activations::Activation> _secondary_activation;
  int _num_channels;
  Vector _signal;
  Vector _gate;
};

// Reduces 2C rows to C: output = a * primary(x) + (1 - a) * x with x the upper and
// a = secondary(lower) rows. Output may alias the upper rows of input.
class BlendingActivation
{
public:
  BlendingActivation(std::shared_ptr<activations::Activation> activation,
                     std::shared_ptr<activations::Activation> secondary_activation, int num_channels)
  : _activation(std::move(activation))
  , _secondary_activation(std::move(secondary_activation))
  , _num_channels(num_channels)
  {
    _raw.resize(num_channels);
    _activated.resize(num_channels);
    _alpha.resize(num_channels);
  }

  template <typename In, typename Out>
  void apply(const In& input, Out&& output)
  {
    const int c = _num_channels;
    for (Eigen::Index t = 0; t < input.cols(); ++t)
    {
      _raw = input.col(t).head(c);
      _activated = _raw;
      _activation->apply(_activated.data(), c);
      _alpha = input.col(t).segment(c, c);
      _secondary_activation->apply(_alpha.data(), c);
      output.col(t) = _alpha.cwiseProduct(_activated) + (Vector::Ones(c) - _alpha).cwiseProduct(_raw);
    }
  }

private:
  std::shared_ptr<activations::Activation> _activation;
  std::shared_ptr<activations::Activation> _secondary_activation;
  int _num_channels;
  Vector _raw;
  Vector _activated;
  Vector _alpha;
};

} // namespace nam::gating_activations
