#pragma once

#include <vector>

// Second-order high-pass (RBJ cookbook), double precision, direct form I.
// Coefficients are normalised by a0; the default passes the signal unchanged.
struct RBJHighPass
{
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

  // Cut-off below 1 Hz is designed at 1 Hz and capped at 0.45 x the rate; a rate of
  // 0 or below leaves the filter as it is. The state is kept.
  void setParams(double sampleRate, double frequency, double q);
  void reset();
  void process(std::vector<double>& samples, int n);
  // Two filters over two signals in one loop, so their recursions overlap; each result is
  // the same as from process().
  static void processPair(RBJHighPass& a, std::vector<double>& samplesA, RBJHighPass& b,
                          std::vector<double>& samplesB, int n);

  double processSample(const double x)
  {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};
