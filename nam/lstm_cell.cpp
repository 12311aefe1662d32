#include "lstm_cell.h"

#include <cmath>

#include "activations.h"

namespace nam::lstm
{
namespace
{
using activations::ActivationFastTanh;

float logistic(const float z)
{
  return 1.0f / (std::exp(-z) + 1.0f);
}

float fast_logistic(const float z)
{
  return (ActivationFastTanh::fast_tanh(0.5f * z) + 1.0f) * 0.5f;
}
} // namespace

LSTMCell::LSTMCell(const int input_size, const int hidden_size, weights_it& weights)
: _w(4 * hidden_size, input_size + hidden_size)
, _b(4 * hidden_size)
, _xh(Vector::Zero(input_size + hidden_size))
, _ifgo(Vector::Zero(4 * hidden_size))
, _c(hidden_size)
{
  for (Eigen::Index row = 0; row < _w.rows(); ++row)
    for (Eigen::Index column = 0; column < _w.cols(); ++column)
      _w(row, column) = *(weights++);
  for (Eigen::Index i = 0; i < _b.size(); ++i)
    _b(i) = *(weights++);
  for (int i = 0; i < hidden_size; ++i)
    _xh(input_size + i) = *(weights++);
  for (int i = 0; i < hidden_size; ++i)
    _c(i) = *(weights++);
}

void LSTMCell::process_(const Eigen::Ref<const Vector>& x)
{
  const int n = get_input_size();
  const int h = get_hidden_size();
  _xh.head(n) = x;
  _ifgo.noalias() = _w * _xh;
  _ifgo += _b;

  const float* i_gate = _ifgo.data();
  const float* f_gate = i_gate + h;
  const float* g_gate = i_gate + 2 * h;
  const float* o_gate = i_gate + 3 * h;
  float* hidden = _xh.data() + n;
  // The switch is process-wide and may change between steps.
  if (activations::Activation::using_fast_tanh)
  {
    for (int k = 0; k < h; ++k)
      _c(k) = fast_logistic(f_gate[k]) * _c(k) + ActivationFastTanh::fast_tanh(g_gate[k]) * fast_logistic(i_gate[k]);
    for (int k = 0; k < h; ++k)
      hidden[k] = ActivationFastTanh::fast_tanh(_c(k)) * fast_logistic(o_gate[k]);
  }
  else
  {
    for (int k = 0; k < h; ++k)
      _c(k) = logistic(f_gate[k]) * _c(k) + std::tanh(g_gate[k]) * logistic(i_gate[k]);
    for (int k = 0; k < h; ++k)
      hidden[k] = std::tanh(_c(k)) * logistic(o_gate[k]);
  }
}

} // namespace nam::lstm
