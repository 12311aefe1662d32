// The polyphase converter on its own: its filter meets the band it was designed for, output
// j is the input band at position (j * num + offset) / den for any step, and pushing in
// pieces changes nothing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "island/HalfBandDecimator.h"
#include "island/PolyphaseResampler.h"
#include "island/RateConverter.h"
#include "nam/kernel_choice.h"
#include "support/counting_allocator.h"

namespace
{
using tallowmere_sound::HalfBandDecimator;
using tallowmere_sound::PolyphaseResampler;
using tallowmere_sound::RateConverter;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine(const int n, const double cyclesPerSample, const double phase = 0.0)
{
  std::vector<float> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    x[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * cyclesPerSample * i + phase));
  return x;
}

// Pushes the input in pieces of the given sizes (in turn) and pulls all that is available
// after each.
template <typename Converter>
std::vector<float> convert(Converter& r, const std::vector<float>& in, const std::vector<int>& pieces)
{
  std::vector<float> out;
  std::vector<float> buffer;
  std::size_t at = 0;
  for (std::size_t p = 0; at < in.size(); ++p)
  {
    const int n = std::min(pieces[p % pieces.size()], static_cast<int>(in.size() - at));
    r.push(in.data() + at, n);
    at += static_cast<std::size_t>(n);
    buffer.resize(static_cast<std::size_t>(r.available()));
    r.pull(buffer.data(), static_cast<int>(buffer.size()));
    out.insert(out.end(), buffer.begin(), buffer.end());
  }
  return out;
}

// The largest difference between a and b over the outputs both have, from the first-th on.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b, const std::size_t first = 0)
{
  float largest = 0.0f;
  for (std::size_t i = first; i < std::min(a.size(), b.size()); ++i)
    largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// RMS error of out[j] against 0.5 sin(2 pi f (j num + offset) / den) over the settled outputs,
// relative to the sine's RMS, in dB.
double errorAgainstSine(const std::vector<float>& out, const double f, const std::int64_t num, const std::int64_t den,
                        const std::int64_t offset, const int skip)
{
  double error = 0.0;
  int count = 0;
  for (int j = skip; j + skip < static_cast<int>(out.size()); ++j)
  {
    const double position = static_cast<double>(j * num + offset) / static_cast<double>(den);
    const double e = out[static_cast<std::size_t>(j)] - 0.5 * std::sin(2.0 * kPi * f * position);
    error += e * e;
    ++count;
  }
  return 10.0 * std::log10(error / count / 0.125);
}

TEST(PolyphaseResampler, TheFilterPassesItsBandAndStopsTheRest)
{
  // At a step of one the converter is its filter: flat to the pass edge within a hundredth
  // of a dB, and at least the attenuation down from the stop edge on.
  struct Case
  {
    double pass, stop, attenuation;
  };
  for (const Case c : {Case{0.2, 0.3, 96.0}, Case{0.3, 0.45, 96.0}, Case{0.1, 0.35, 70.0}})
  {
    SCOPED_TRACE(std::to_string(c.pass) + " to " + std::to_string(c.stop));
    const auto filter = PolyphaseResampler::design(c.pass, c.stop, c.attenuation);
    for (const double f : {0.01, 0.5 * c.pass, c.pass, c.stop, 0.5 * (c.stop + 0.5), 0.49})
    {
      PolyphaseResampler r;
      r.prepare(1, 1, 0, filter, 4096, 0);
      const auto out = convert(r, sine(8192, f), {4096});
      double energy = 0.0;
      for (std::size_t i = 1024; i < 7168; ++i)
        energy += static_cast<double>(out[i]) * out[i];
      const double gainDb = 10.0 * std::log10(energy / 6144.0 / 0.125);
      if (f <= c.pass)
        EXPECT_NEAR(gainDb, 0.0, 0.01) << f;
      if (f >= c.stop)
        EXPECT_LT(gainDb, -c.attenuation + 1.0) << f;
    }
  }
}

TEST(PolyphaseResampler, OutputsSitAtTheirRationalPositions)
{
  // Steps up and down, whole and fractional, with offsets either way: a sine well inside
  // the band comes out as the same sine sampled at each output's position.
  struct Case
  {
    std::int64_t num, den, offset;
  };
  for (const Case c : {Case{147, 160, 0}, Case{160, 147, 0}, Case{4, 1, 0}, Case{1, 4, -37}, Case{80, 147, -4410},
                       Case{1, 1, 5}, Case{3, 7, 11}})
  {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " from " + std::to_string(c.offset));
    // The band is set by the lower of the two rates, here in input samples.
    const double lower = std::min(1.0, static_cast<double>(c.den) / static_cast<double>(c.num));
    const auto filter = PolyphaseResampler::design(0.4 * lower, 0.6 * lower, 96.0);
    PolyphaseResampler r;
    r.prepare(c.num, c.den, c.offset, filter, 1000, 64);
    const double f = 0.15 * lower;
    const auto out = convert(r, sine(40000, f), {1000});
    ASSERT_GT(out.size(), 1000u);
    const int skip = static_cast<int>(std::ceil((filter.halfWidth + std::abs(c.offset) / c.den) * c.den / c.num)) + 2;
    EXPECT_LT(errorAgainstSine(out, f, c.num, c.den, c.offset, skip), -90.0);
  }
}

TEST(PolyphaseResampler, PiecesOfAnySizeGiveTheSameOutputAsOnePush)
{
  std::mt19937 random(7);
  std::uniform_int_distribution<int> size(1, 700);
  std::vector<int> pieces(64);
  for (int& p : pieces)
    p = size(random);
  const auto filter = PolyphaseResampler::design(0.2, 0.3, 96.0);
  const auto input = sine(30000, 0.03);
  for (const auto& [num, den] : {std::pair<std::int64_t, std::int64_t>{147, 160}, {160, 147}, {2, 1}, {1, 3}})
  {
    PolyphaseResampler whole, pieced;
    whole.prepare(num, den, -100, filter, 30000, 0);
    pieced.prepare(num, den, -100, filter, 700, 0);
    EXPECT_EQ(convert(whole, input, {30000}), convert(pieced, input, pieces)) << num << "/" << den;
  }
}

TEST(PolyphaseResampler, AvailableOutputsNeverDependOnInputStillToCome)
{
  // Whatever follows, the outputs pulled so far are the same: available() only counts
  // outputs whose every input has arrived.
  const auto filter = PolyphaseResampler::design(0.2, 0.3, 96.0);
  const auto input = sine(5000, 0.05);
  PolyphaseResampler a, b;
  a.prepare(147, 160, 0, filter, 5000, 0);
  b.prepare(147, 160, 0, filter, 5000, 0);
  const auto early = convert(a, input, {5000});
  auto louder = input;
  louder.insert(louder.end(), 2000, 1.0f);
  const auto later = convert(b, louder, {5000, 2000});
  ASSERT_GT(later.size(), early.size());
  EXPECT_TRUE(std::equal(early.begin(), early.end(), later.begin()));
}

TEST(PolyphaseResampler, EveryKernelGivesTheSameOutput)
{
  // Every shape the kernels tell apart: any step, a whole step (one row for all outputs), a
  // step of one row's input at a time, and interpolations by four and two (one stretch of
  // input for four or two outputs), also cut at the input's Nyquist frequency (their first
  // phase is the input itself); rows of whole and half AVX-512 registers at the lengths the
  // kernels unroll and others; on the portable SSE2 loops, AVX2 and the widest this
  // processor runs. They differ only in rounding.
  const auto input = sine(20000, 0.02);
  for (const double cutoff : {0.25, 0.5})
    for (const double reach : {15.5, 19.5, 23.0, 27.5, 31.0, 35.0, 55.0})
      for (const auto& [num, den] :
           {std::pair<std::int64_t, std::int64_t>{147, 160}, {4, 1}, {2, 2}, {1, 4}, {1, 2}, {80, 147}})
      {
        auto filter = PolyphaseResampler::design(0.2, 0.3, 96.0);
        filter.cutoff = cutoff;
        filter.halfWidth = reach;
        const auto run = [&](const nam::detail::KernelChoice choice) {
          const nam::detail::ScopedKernelChoice scoped(choice);
          PolyphaseResampler r;
          r.prepare(num, den, -3, filter, 512, 0);
          return convert(r, input, {512, 77, 300, 5});
        };
        const auto widest = run(nam::detail::KernelChoice::Widest);
        for (const auto choice : {nam::detail::KernelChoice::UpToAvx2, nam::detail::KernelChoice::Baseline})
        {
          const auto other = run(choice);
          ASSERT_EQ(widest.size(), other.size());
          EXPECT_LT(largestDifference(widest, other), 1e-6f) << num << "/" << den << ", cut at " << cutoff << ", reach " << reach;
        }
      }
}

TEST(PolyphaseResampler, PushAndPullAllocateNothing)
{
  const auto filter = PolyphaseResampler::design(0.2, 0.3, 96.0);
  const auto input = sine(48000, 0.01);
  PolyphaseResampler r;
  r.prepare(160, 147, 0, filter, 512, 0);
  std::vector<float> out(1024);
  const hollowgrit::test::AllocationCounter counter;
  for (std::size_t at = 0; at + 512 <= input.size(); at += 512)
  {
    r.push(input.data() + at, 512);
    r.pull(out.data(), r.available());
  }
  EXPECT_EQ(counter.heap_allocations(), 0u);
}

TEST(HalfBandDecimator, GivesThePlainSumsWithHalfTheTaps)
{
  // The same outputs as the plain decimation by two with the same filter, at offsets either
  // way and of either parity, in pieces of odd and even sizes, on every kernel; and its
  // reach is no more than the plain one's, so an island's latency still covers it.
  const auto input = sine(30000, 0.037);
  for (const double reach : {8.0, 15.2, 30.5})
    for (const std::int64_t offset : {0, 1, -3, -64, 7})
      for (const auto choice : {nam::detail::KernelChoice::Widest, nam::detail::KernelChoice::UpToAvx2,
                                nam::detail::KernelChoice::Baseline})
      {
        SCOPED_TRACE("reach " + std::to_string(reach) + ", offset " + std::to_string(offset));
        const nam::detail::ScopedKernelChoice scoped(choice);
        auto filter = PolyphaseResampler::design(0.21, 0.29, 96.0);
        filter.halfWidth = reach;
        ASSERT_TRUE(HalfBandDecimator::suits(filter));
        PolyphaseResampler plain;
        HalfBandDecimator halves;
        plain.prepare(2, 1, offset, filter, 700, 64);
        halves.prepare(offset, filter, 700, 64);
        EXPECT_LE(halves.reach(), plain.reach());
        const auto a = convert(plain, input, {700, 33, 512, 1, 64});
        const auto b = convert(halves, input, {700, 33, 512, 1, 64});
        // Reaching less far, it may have an output more ready.
        ASSERT_GE(b.size(), a.size());
        ASSERT_LE(b.size(), a.size() + 1);
        EXPECT_LT(largestDifference(a, b), 1e-6f);
      }
}

TEST(HalfBandDecimator, PushAndPullAllocateNothing)
{
  auto filter = PolyphaseResampler::design(0.21, 0.29, 96.0);
  filter.cutoff = 0.25;
  const auto input = sine(48000, 0.01);
  HalfBandDecimator r;
  r.prepare(0, filter, 512, 0);
  std::vector<float> out(512);
  const hollowgrit::test::AllocationCounter counter;
  for (std::size_t at = 0; at + 512 <= input.size(); at += 512)
  {
    r.push(input.data() + at, 512);
    r.pull(out.data(), r.available());
  }
  EXPECT_EQ(counter.heap_allocations(), 0u);
}

TEST(RateConverter, EveryFormGivesThePlainConversion)
{
  // Decimations by two and four and an interpolation by four cut at the lower rate's
  // Nyquist frequency take other forms (a half-band decimator, two stages): the same sine
  // comes out as from the plain resampler, at any offset, in pieces of any size; and the
  // reach the island's latency is built on covers each form (no output comes later than
  // the plain one's reach says, with the difference in reaches added).
  struct Case
  {
    std::int64_t num, den;
    double cutoff, frequency;
  };
  const auto input = sine(40000, 0.0);
  for (const Case c : {Case{2, 1, 0.25, 0.03}, Case{4, 1, 0.125, 0.02}, Case{1, 4, 0.5, 0.08}})
    for (const std::int64_t offset : {0, -5, -160})
    {
      SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den) + " from " + std::to_string(offset));
      auto filter = PolyphaseResampler::design(0.8 * c.cutoff, 1.2 * c.cutoff, 96.0);
      filter.cutoff = c.cutoff;
      const auto tone = sine(40000, c.frequency);
      PolyphaseResampler plain;
      RateConverter other;
      plain.prepare(c.num, c.den, offset, filter, 700, 64);
      other.prepare(c.num, c.den, offset, filter, 700, 64);
      const auto a = convert(plain, tone, {700, 1, 64, 333});
      const auto b = convert(other, tone, {700, 1, 64, 333});
      const int extra = RateConverter::reach(c.num, c.den, filter) - plain.reach();
      ASSERT_GE(extra, 0);
      // Outputs per input: the later reach holds back at most this many.
      const auto lag = static_cast<std::size_t>((extra * c.den + c.num - 1) / c.num + 1);
      ASSERT_GE(b.size() + lag, a.size());
      // Past the sine's abrupt start, whose wide band the stages filter differently; a stage
      // more adds its pass band's ripple (96 dB down: 1.6e-5).
      EXPECT_LT(largestDifference(a, b, 400), 4e-5f);
    }
}
} // namespace
