#include "ResponseLoudness.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <juce_dsp/juce_dsp.h>

namespace
{
constexpr double kPi = 3.14159265358979323846;
// The reference's band edges, and the rate BS.1770 gives its K-weighting biquads at.
constexpr double kLowEdgeHz = 80.0;
constexpr double kHighEdgeHz = 8000.0;
constexpr double kWeightingRate = 48000.0;
// Both K-weighting biquads at 48 kHz (b0 b1 b2 a1 a2): the head's high shelf, then the
// revised low-frequency B-curve high-pass.
constexpr double kShelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                              0.73248077421585};
constexpr double kHighPass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
// The reference's weights are summed on this grid (Hz) up to the weighting rate's Nyquist.
constexpr int kReferenceBins = 1 << 14;

double biquadPower(const double (&c)[5], const double hz)
{
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kWeightingRate);
  const std::complex<double> z2 = z1 * z1;
  return std::norm((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2));
}

// The band-pass of two second-order Butterworth edges, as the bilinear transform makes it
// at the weighting rate: |H|^2 = 1 / (1 + ((W^2 - W0^2) / (B W))^4) on prewarped frequencies.
double bandPower(const double hz)
{
  const auto warp = [](const double f) { return std::tan(kPi * f / kWeightingRate); };
  const double w = warp(hz), lo = warp(kLowEdgeHz), hi = warp(kHighEdgeHz);
  const double x = (w * w - lo * hi) / ((hi - lo) * w);
  return 1.0 / (1.0 + x * x * x * x);
}

// The reference signal's power density after K-weighting, at hz (0 < hz < 24 kHz).
double referenceWeight(const double hz)
{
  return bandPower(hz) / hz * biquadPower(kShelf, hz) * biquadPower(kHighPass, hz);
}
} // namespace

double responseLoudnessDb(const juce::AudioBuffer<float>& response, const double sampleRate)
{
  const int length = response.getNumSamples();
  if (length == 0 || response.getNumChannels() == 0 || !(sampleRate > 0.0))
    return -std::numeric_limits<double>::infinity();
  // Fine enough that the response's spectrum is sampled well, whatever its length.
  const int order = std::max(14, juce::roundToInt(std::ceil(std::log2(static_cast<double>(length)))) + 1);
  const int size = 1 << order;
  juce::dsp::FFT fft(order);
  std::vector<float> transform(static_cast<std::size_t>(2 * size));
  const double nyquist = std::min(0.5 * sampleRate, 0.5 * kWeightingRate);
  const double binHz = sampleRate / size;

  double weighted = 0.0;
  for (int ch = 0; ch < response.getNumChannels(); ++ch)
  {
    std::fill(transform.begin(), transform.end(), 0.0f);
    std::copy_n(response.getReadPointer(ch), length, transform.begin());
    fft.performRealOnlyForwardTransform(transform.data(), true);
    for (int k = 1; k <= size / 2 && k * binHz < nyquist; ++k)
    {
      const double power = std::norm(std::complex<double>(transform[static_cast<std::size_t>(2 * k)],
                                                          transform[static_cast<std::size_t>(2 * k + 1)]));
      weighted += referenceWeight(k * binHz) * power * binHz;
    }
  }
  weighted /= response.getNumChannels();

  double reference = 0.0;
  const double referenceBinHz = 0.5 * kWeightingRate / kReferenceBins;
  for (int k = 1; k < kReferenceBins; ++k)
    reference += referenceWeight(k * referenceBinHz) * referenceBinHz;
  return 10.0 * std::log10(weighted / reference);
}
