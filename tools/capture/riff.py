"""The project's demo riff (tools/demo_riff.cpp), note for note and sample for sample.

The same plucks, the same Karplus-Strong strings and the same random numbers: the C++
riff draws from std::mt19937 seeded 20261212 through uniform_real_distribution, which
libstdc++ builds from two 32-bit draws (generate_canonical); numpy's legacy MT19937
seeding is the same generator, so its raw draws give the same excitations.
"""
import numpy as np

from circuits import njit

SEED = 20261212
SECONDS = 10.0
BEATS_PER_MINUTE = 132.0
PEAK_DB = -6.0
STRUM_SECONDS = 0.006


def midi_hz(note):
    return 440.0 * 2.0 ** ((note - 69.0) / 12.0)


def plucks():
    """(start beat, length in beats, MIDI notes, velocity, palm muted, bend in semitones)."""
    e5, g5, a5, d5 = [40, 47, 52], [43, 50, 55], [45, 52, 57], [38, 45, 50]
    out = []
    for bar in range(2):
        base = bar * 4.0
        out += [(base + eighth * 0.5, 0.5, [40], 0.8, True, 0.0) for eighth in range(6)]
        out.append((base + 3.0, 1.0, g5 if bar == 0 else a5, 0.9, False, 0.0))
    lick = [64, 67, 69, 67, 64, 62, 64]
    out += [(8.0 + 0.5 * i, 0.5, [n], 0.7, False, 0.0) for i, n in enumerate(lick)]
    out += [(11.5, 1.5, [69], 0.75, False, 2.0), (13.0, 1.0, d5, 0.9, False, 0.0),
            (14.0, 6.0, e5, 1.0, False, 0.0)]
    return out


class Uniform:
    """uniform_real_distribution<double>(-1, 1) over std::mt19937, as libstdc++ draws it."""

    def __init__(self, seed):
        self.bits = np.random.RandomState(seed)._bit_generator

    def draw(self, count):
        raw = self.bits.random_raw(2 * count).astype(np.float64).reshape(count, 2)
        r = (raw[:, 0] + raw[:, 1] * 2.0 ** 32) / 2.0 ** 64
        r = np.minimum(r, np.nextafter(1.0, 0.0))
        return r * 2.0 - 1.0


@njit(cache=True)
def _string(out, rate, start, length, f0, max_delay, bend, velocity, palm_muted, noise):
    size = max_delay * 2
    line = np.zeros(size)
    period = noise.shape[0]
    previous = 0.0
    for i in range(period):
        line[i] = 0.5 * (noise[i] + previous)
        previous = noise[i]
    loss = 0.982 if palm_muted else 0.9985
    brightness = 0.2 if palm_muted else 0.5
    write = period
    lowpass = 0.0
    ring = min(length, int(0.18 * rate)) if palm_muted else length
    n = 0
    while n < ring and start + n < out.shape[0]:
        progress = n / length
        delay = rate / (f0 * 2.0 ** (bend * progress / 12.0))
        p0 = np.fmod(write - delay + 2.0 * size, float(size))
        i0 = int(p0)
        i1 = (i0 + 1) % size
        frac = p0 - i0
        delayed = line[i0] * (1.0 - frac) + line[i1] * frac
        delayed_prev = line[(i0 + size - 1) % size]
        looped = loss * ((1.0 - brightness) * delayed + brightness * 0.5 * (delayed + delayed_prev))
        line[write % size] = looped
        write = (write + 1) % size
        lowpass += 0.35 * (looped - lowpass)
        release = (ring - n) / 400.0 if n + 400 > ring else 1.0
        out[start + n] += velocity * lowpass * release
        n += 1


def render(rate=48000.0):
    """The riff at `rate`, peaking at -6 dBFS (float64)."""
    seconds_per_beat = 60.0 / BEATS_PER_MINUTE
    out = np.zeros(int(SECONDS * rate))
    uniform = Uniform(SEED)
    for start_beats, length_beats, notes, velocity, palm_muted, bend in plucks():
        start = int(start_beats * seconds_per_beat * rate)
        length = int(length_beats * seconds_per_beat * rate)
        for s, note in enumerate(notes):
            f0 = midi_hz(note)
            max_delay = int(rate / midi_hz(note - 1.0)) + 4
            noise = uniform.draw(int(rate / f0))
            _string(out, rate, start + int(STRUM_SECONDS * rate * s), length, f0, max_delay,
                    bend, velocity, palm_muted, noise)
    peak = np.max(np.abs(out))
    return out * (10.0 ** (PEAK_DB / 20.0) / peak) if peak > 0 else out
