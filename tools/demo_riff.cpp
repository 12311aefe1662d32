/*
 * Synthesises the demo riff. riff() lists the plucks in beats, MIDI notes and velocities.
 * render_demo_riff converts each pluck to sample positions at 132 beats per minute and passes each
 * note of it, slightly staggered, to add_string, which mixes one plucked string into the shared
 * buffer. One seeded generator feeds every excitation in a fixed order, so a given rate always
 * yields the same samples. The finished mix is scaled to a fixed peak.
 */
#include "demo_riff.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace hollowgrit::tools
{
namespace
{
// One strum or single note; midi_notes holds one note per string, struck in that order.
struct Pluck
{
  double start_beats;
  double length_beats;
  std::vector<double> midi_notes;
  double velocity;
  bool palm_muted;
  double bend_semitones = 0.0; // reached linearly over the note
};

double midi_to_hz(const double note)
{
  // Note 69 is 440 Hz and each semitone multiplies by 2^(1/12), so note 81 gives 880 Hz.
  return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// One plucked string: a noise burst circulating in a delay line whose loop filter
// (two-point average with loss) damps the highs faster than the lows.
void add_string(std::vector<double>& out, const double rate, const std::size_t start, const std::size_t length,
                const double note, const double bend, const double velocity, const bool palm_muted,
                std::mt19937& rng)
{
  const double f0 = midi_to_hz(note);
  // Sized for a semitone below the note. At 48000 Hz, note 39 is 77.8 Hz, giving 617 + 4 = 621
  // samples; the line holds twice that.
  const std::size_t max_delay = static_cast<std::size_t>(rate / midi_to_hz(note - 1.0)) + 4;
  std::vector<double> line(max_delay * 2, 0.0);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  // The excitation fills one period; at 48000 Hz note 40 (82.4 Hz) gives 582 samples.
  const auto period = static_cast<std::size_t>(rate / f0);
  // Excite with noise shaped by a pick-position comb, so the pluck has a guitar-like spectrum.
  double previous = 0.0;
  for (std::size_t i = 0; i < period; ++i)
  {
    const double sample = noise(rng);
    line[i] = 0.5 * (sample + previous);
    previous = sample;
  }
  const double loss = palm_muted ? 0.982 : 0.9985;
  const double brightness = palm_muted ? 0.2 : 0.5;
  std::size_t write = period;
  double lowpass = 0.0;
  // A palm-muted note is cut after at most 0.18 s, which is 8640 samples at 48000 Hz, however long
  // the pluck lasts.
  const std::size_t ring = palm_muted ? std::min(length, static_cast<std::size_t>(0.18 * rate)) : length;
  // Stops at the end of the buffer, so a note near the end is cut short rather than written past
  // it.
  for (std::size_t n = 0; n < ring && start + n < out.size(); ++n)
  {
    const double progress = static_cast<double>(n) / static_cast<double>(length);
    // The delay shrinks as the bend progresses; with bend 2, the last sample plays at 2^(2/12),
    // about 1.12 times f0.
    const double delay = rate / (f0 * std::pow(2.0, bend * progress / 12.0));
    const double read_pos = static_cast<double>(write) - delay;
    // Adding twice the line size keeps a negative read position positive before fmod, since the
    // delay never exceeds the line size.
    const auto wrap = [&](double p) { return std::fmod(p + 2.0 * static_cast<double>(line.size()), static_cast<double>(line.size())); };
    const double p0 = wrap(read_pos);
    const auto i0 = static_cast<std::size_t>(p0);
    const std::size_t i1 = (i0 + 1) % line.size();
    const double frac = p0 - static_cast<double>(i0);
    // Linear interpolation between neighbouring cells gives fractional delays, so the bend glides
    // instead of stepping.
    const double delayed = line[i0] * (1.0 - frac) + line[i1] * frac;
    const double delayed_prev = line[(i0 + line.size() - 1) % line.size()];
    // Palm-muted strings lose 1.8% per pass round the loop against 0.15%, so they die away far
    // faster.
    const double looped = loss * ((1.0 - brightness) * delayed + brightness * 0.5 * (delayed + delayed_prev));
    line[write % line.size()] = looped;
    write = (write + 1) % line.size();
    lowpass += 0.35 * (looped - lowpass);
    // The last 400 samples fade linearly so the note does not stop with a click; 100 samples
    // before the end, the gain is 0.25.
    const double release = n + 400 > ring ? static_cast<double>(ring - n) / 400.0 : 1.0;
    out[start + n] += velocity * lowpass * release;
  }
}

std::vector<Pluck> riff()
{
  std::vector<Pluck> plucks;
  const std::vector<double> e5{40, 47, 52};
  const std::vector<double> g5{43, 50, 55};
  const std::vector<double> a5{45, 52, 57};
  const std::vector<double> d5{38, 45, 50};
  // Two bars of chugs with chord stabs, then a lick, then a held chord.
  for (int bar = 0; bar < 2; ++bar)
  {
    const double base = bar * 4.0;
    // Six eighth-note chugs on note 40 fill beats 0 to 3 of the bar, then a one-beat chord stab
    // falls on beat 3.
    for (int eighth = 0; eighth < 6; ++eighth)
      plucks.push_back({base + eighth * 0.5, 0.5, {40}, 0.8, true});
    plucks.push_back({base + 3.0, 1.0, bar == 0 ? g5 : a5, 0.9, false});
  }
  const std::vector<double> lick{64, 67, 69, 67, 64, 62, 64};
  for (std::size_t i = 0; i < lick.size(); ++i)
    plucks.push_back({8.0 + 0.5 * static_cast<double>(i), 0.5, {lick[i]}, 0.7, false});
  plucks.push_back({11.5, 1.5, {69}, 0.75, false, 2.0});
  plucks.push_back({13.0, 1.0, d5, 0.9, false});
  // It starts at beat 14 (6.36 s) and lasts 6 beats, so it ends near 9.1 s and silence fills the
  // rest of the ten seconds.
  plucks.push_back({14.0, 6.0, e5, 1.0, false});
  return plucks;
}
} // namespace

std::vector<double> render_demo_riff(const double sample_rate)
{
  constexpr double seconds_per_beat = 60.0 / 132.0;
  constexpr double total_seconds = 10.0;
  // Ten seconds of samples: 480000 at 48000 Hz.
  std::vector<double> out(static_cast<std::size_t>(total_seconds * sample_rate), 0.0);
  // A fixed seed makes every call produce the same noise, and so the same riff.
  std::mt19937 rng(20261212);
  for (const Pluck& pluck : riff())
  {
    // Beats become samples: beat 3 at 48000 Hz is 3 × 0.4545 × 48000, truncated to 65454.
    const auto start = static_cast<std::size_t>(pluck.start_beats * seconds_per_beat * sample_rate);
    const auto length = static_cast<std::size_t>(pluck.length_beats * seconds_per_beat * sample_rate);
    for (std::size_t s = 0; s < pluck.midi_notes.size(); ++s)
    {
      // Strings of a strum start a few milliseconds apart.
      const auto strum = static_cast<std::size_t>(0.006 * sample_rate * static_cast<double>(s));
      add_string(out, sample_rate, start + strum, length, pluck.midi_notes[s], pluck.bend_semitones, pluck.velocity,
                 pluck.palm_muted, rng);
    }
  }
  double peak = 0.0;
  for (const double sample : out)
    peak = std::max(peak, std::abs(sample));
  // -6 dB is a gain of about 0.501.
  const double target_peak = std::pow(10.0, -6.0 / 20.0);
  // A silent buffer would leave peak at 0; it is then left unscaled rather than divided by zero.
  if (peak > 0.0)
    for (double& sample : out)
      sample *= target_peak / peak;
  return out;
}

} // namespace hollowgrit::tools
