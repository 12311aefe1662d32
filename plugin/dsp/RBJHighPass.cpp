/*
 * Designs the RBJ cookbook high-pass coefficients in double precision and runs the direct-form-I
 * recursion over one buffer, or over two buffers with two filters at once.
 */
#include "RBJHighPass.h"

#include <algorithm>
#include <cmath>

void RBJHighPass::setParams(const double sampleRate, const double frequency, const double q)
{
  if (sampleRate <= 0.0)
    return;
  // For example, at 48 kHz the cut-off is capped at 21.6 kHz, which keeps w0 below 0.9 pi.
  const double f = frequency < 1.0 ? 1.0 : std::min(frequency, 0.45 * sampleRate);
  const double w0 = 2.0 * 3.14159265358979323846 * f / sampleRate;
  const double s = std::sin(w0);
  const double c = std::cos(w0);
  const double alpha = s / (2.0 * q);
  const double a0 = 1.0 + alpha;
  b0 = (1.0 + c) / 2.0 / a0;
  b1 = -(1.0 + c) / a0;
  b2 = b0;
  a1 = -2.0 * c / a0;
  a2 = (1.0 - alpha) / a0;
}

void RBJHighPass::reset()
{
  x1 = x2 = y1 = y2 = 0.0;
}

void RBJHighPass::process(std::vector<double>& samples, const int n)
{
  // The caller must keep n within samples.size(), since the loop does not check the index.
  for (int i = 0; i < n; ++i)
    samples[static_cast<std::size_t>(i)] = processSample(samples[static_cast<std::size_t>(i)]);
}

void RBJHighPass::processPair(RBJHighPass& a, std::vector<double>& samplesA, RBJHighPass& b,
                              std::vector<double>& samplesB, const int n)
{
  for (int i = 0; i < n; ++i)
  {
    const auto j = static_cast<std::size_t>(i);
    samplesA[j] = a.processSample(samplesA[j]);
    samplesB[j] = b.processSample(samplesB[j]);
  }
}
