"""Synthetic guitar DI material for training and measuring the profiles.

Plucked strings are Karplus-Strong loops with a fractional (linearly
interpolated, time-varying) delay, a one-pole loss filter tuned per note for
its decay time, and a pick-position comb on the excitation; the string sum
goes through a pickup resonance. Phrases: single-note lines with bends and
slides, strummed chords, palm-muted chugs, notes ringing out to silence, sine
sweeps, held tones under volume swells and noise bursts. Played phrases peak
at DI levels between -30 and -1 dBFS, sweeps and swells up to 0 dBFS.
Everything is driven by a seeded numpy Generator, so a seed gives the same audio.
"""
import numpy as np
from scipy import signal

from circuits import njit

FS = 48000
OPEN_STRINGS = [40, 45, 50, 55, 59, 64]  # MIDI notes of standard tuning E2 ... E4

# Training, validation and test audio: seconds and seeds (independent material).
SPLITS = {"train": (200.0, 1001), "val": (20.0, 2002), "test": (20.0, 3003)}
REFERENCE_SEED = 4004
REFERENCE_SECONDS = 10.0
REFERENCE_PEAK_DB = -6.0


def midi_hz(m):
    return 440.0 * 2.0 ** ((np.asarray(m, dtype=np.float64) - 69.0) / 12.0)


@njit(cache=True)
def ks_string(f0, exc, t60, bright):
    """One plucked string. f0: per-sample frequency (bends/slides), exc: excitation.

    t60 is the decay time in seconds, bright in (0, 1) the loop's one-pole
    low-pass pole (larger = darker, faster high-frequency decay).
    """
    n = f0.shape[0]
    size = 8192
    buf = np.zeros(size)
    out = np.zeros(n)
    s = 0.0
    w = 0
    b = bright
    lp_delay = b / (1.0 - b)
    for i in range(n):
        per = FS / f0[i]
        d = per - lp_delay
        if d < 2.0:
            d = 2.0
        # loop gain per pass, so the note falls by 60 dB in t60 seconds
        g = 10.0 ** (-3.0 / (t60 * f0[i]))
        pos = w - d
        i0 = int(np.floor(pos))
        frac = pos - i0
        a = buf[i0 % size]
        c = buf[(i0 + 1) % size]
        y = a + frac * (c - a)
        s = (1.0 - b) * y + b * s
        v = g * s + exc[i]
        buf[w % size] = v
        out[i] = v
        w += 1
    return out


class Synth:
    def __init__(self, rng):
        self.rng = rng

    def excitation(self, f0, n, hardness, pick_pos):
        rng = self.rng
        per = int(FS / f0)
        burst = rng.uniform(-1.0, 1.0, per)
        # softer picks have less top end
        a = 1.0 - hardness
        burst = signal.lfilter([1.0 - a], [1.0, -a], burst)
        d = max(1, int(pick_pos * per))
        comb = burst.copy()
        comb[d:] -= burst[:-d]
        exc = np.zeros(n)
        exc[: len(comb)] = comb[: n]
        return exc

    def note(self, midi, dur, t60=3.0, bright=0.3, hardness=0.6, bend=0.0, bend_at=0.15,
             slide_to=None, slide_at=0.2, vibrato=0.0):
        rng = self.rng
        n = int(dur * FS)
        t = np.arange(n) / FS
        m = np.full(n, float(midi))
        if bend:
            ramp = np.clip((t - bend_at) / rng.uniform(0.08, 0.3), 0.0, 1.0)
            m += bend * (3 * ramp ** 2 - 2 * ramp ** 3)
        if slide_to is not None:
            ramp = np.clip((t - slide_at) / rng.uniform(0.08, 0.4), 0.0, 1.0)
            m += (slide_to - midi) * ramp
        if vibrato:
            m += vibrato * np.sin(2 * np.pi * rng.uniform(4.5, 6.5) * t) * np.clip(t - 0.2, 0, 1)
        f0 = midi_hz(m)
        exc = self.excitation(f0[0], n, hardness, rng.uniform(0.08, 0.3))
        return ks_string(f0, exc, t60, bright)

    def pickup(self, x):
        rng = self.rng
        fc = rng.uniform(2500.0, 5000.0)
        q = rng.uniform(1.0, 3.0)
        b, a = signal.iirpeak(fc, q, fs=FS)
        lp_b, lp_a = signal.butter(2, fc, fs=FS)
        y = signal.lfilter(lp_b, lp_a, x) + 0.6 * signal.lfilter(b, a, x)
        # the pickup does not pass DC
        hb, ha = signal.butter(1, 30.0, "highpass", fs=FS)
        return signal.lfilter(hb, ha, y)

    # ---- phrases -------------------------------------------------------

    def line(self):
        rng = self.rng
        count = rng.integers(4, 13)
        gaps = rng.uniform(0.1, 0.6, count)
        total = float(gaps.sum()) + 3.0
        out = np.zeros(int(total * FS))
        t = 0.0
        base = rng.integers(45, 72)
        for i in range(count):
            midi = base + rng.integers(-7, 13)
            last = i == count - 1
            dur = (3.0 if last else gaps[i] + 0.3)
            kw = dict(t60=rng.uniform(1.5, 5.0), bright=rng.uniform(0.1, 0.6),
                      hardness=rng.uniform(0.3, 0.95))
            r = rng.random()
            if r < 0.2:
                kw["bend"] = float(rng.choice([1.0, 2.0, 2.0, 3.0]))
                kw["vibrato"] = rng.uniform(0.0, 0.4)
                dur += 0.6
            elif r < 0.35:
                kw["slide_to"] = midi + rng.integers(-5, 6)
            x = self.note(midi, dur, **kw)
            x *= rng.uniform(0.5, 1.0)
            s = int(t * FS)
            e = min(len(out), s + len(x))
            out[s:e] += x[: e - s]
            t += gaps[i]
        return self.pickup(out)

    def chord_notes(self):
        rng = self.rng
        shapes = [[0, 2, 2, -1, -1, -1], [0, 2, 2, 1, 0, 0], [0, 2, 2, 0, 0, 0],
                  [-1, 0, 2, 2, 2, 0], [-1, 0, 2, 2, 1, 0], [3, 2, 0, 0, 0, 3],
                  [-1, -1, 0, 2, 3, 2], [0, 2, 2, 1, 0, 0], [-1, 3, 2, 0, 1, 0]]
        shape = shapes[rng.integers(len(shapes))]
        shift = int(rng.choice([0, 0, 2, 3, 5, 7]))
        return [OPEN_STRINGS[s] + f + shift for s, f in enumerate(shape) if f >= 0]

    def strum(self, notes, dur, t60, down=True, spread=0.015, bright=0.3, mute=False):
        rng = self.rng
        order = notes if down else notes[::-1]
        out = np.zeros(int((dur + 0.2) * FS))
        for k, m in enumerate(order):
            x = self.note(m, dur, t60=t60 * rng.uniform(0.8, 1.2),
                          bright=min(0.9, bright + (0.35 if mute else 0.0)),
                          hardness=rng.uniform(0.4, 0.95))
            s = int(k * spread * FS * rng.uniform(0.6, 1.4))
            e = min(len(out), s + len(x))
            out[s:e] += x[: e - s] * rng.uniform(0.6, 1.0)
        return out

    def chords(self):
        rng = self.rng
        count = rng.integers(2, 8)
        gaps = rng.uniform(0.25, 1.5, count)
        out = np.zeros(int((gaps.sum() + 5.0) * FS))
        t = 0.0
        for i in range(count):
            last = i == count - 1
            dur = rng.uniform(3.0, 5.0) if last else gaps[i] + 0.15
            x = self.strum(self.chord_notes(), dur, t60=rng.uniform(2.0, 6.0),
                           down=rng.random() < 0.7, spread=rng.uniform(0.005, 0.03),
                           bright=rng.uniform(0.1, 0.5))
            s = int(t * FS)
            e = min(len(out), s + len(x))
            out[s:e] += x[: e - s]
            t += gaps[i]
        return self.pickup(out)

    def chugs(self):
        rng = self.rng
        bpm = rng.uniform(100, 180)
        step = 60.0 / bpm / 2.0
        count = rng.integers(8, 25)
        out = np.zeros(int((count * step + 2.0) * FS))
        root = int(rng.choice([40, 45, 43, 42]))
        for i in range(count):
            accent = rng.random() < 0.15
            notes = [root, root + 7, root + 12] if rng.random() < 0.6 else [root]
            if accent:
                x = self.strum(notes, step * 2 + 0.5, t60=2.5, spread=0.008)
            else:
                x = self.strum(notes, step, t60=rng.uniform(0.08, 0.25), spread=0.004,
                               bright=0.4, mute=True)
            x *= 1.0 if accent else rng.uniform(0.6, 1.0)
            s = int(i * step * FS)
            e = min(len(out), s + len(x))
            out[s:e] += x[: e - s]
        return self.pickup(out)

    def sweep(self):
        rng = self.rng
        dur = rng.uniform(1.5, 3.0)
        t = np.arange(int(dur * FS)) / FS
        f1, f2 = 30.0, rng.uniform(6000.0, 16000.0)
        if rng.random() < 0.5:
            x = signal.chirp(t, f1, dur, f2, method="logarithmic")
        else:
            x = signal.chirp(t, f2, dur, f1, method="logarithmic")
        fade = np.minimum(1.0, np.minimum(t, dur - t) / 0.02)
        return x * fade

    def swell(self):
        """A held tone or two-note interval under a slow volume swell."""
        rng = self.rng
        a, h, r = rng.uniform(0.1, 1.0), rng.uniform(0.3, 1.5), rng.uniform(0.2, 1.0)
        t = np.arange(int((a + h + r) * FS)) / FS
        f = np.exp(rng.uniform(np.log(55.0), np.log(1500.0)))
        x = np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi))
        if rng.random() < 0.4:
            ratio = 2.0 ** (float(rng.choice([3, 4, 5, 7, 12])) / 12.0)
            x = x + rng.uniform(0.3, 1.0) * np.sin(2 * np.pi * f * ratio * t)
        env = np.clip(np.minimum(t / a, (a + h + r - t) / r), 0.0, 1.0)
        return x * env ** 2

    def noise_burst(self):
        rng = self.rng
        count = rng.integers(1, 4)
        out = np.zeros(int(FS * 1.2 * count))
        for i in range(count):
            n = int(rng.uniform(0.05, 0.3) * FS)
            x = rng.standard_normal(n)
            if rng.random() < 0.5:  # pinkish
                x = signal.lfilter([1.0], [1.0, -0.95], x)
            env = np.exp(-np.arange(n) / (rng.uniform(0.02, 0.15) * FS))
            s = int(i * 1.2 * FS)
            out[s:s + n] += x * env / np.max(np.abs(x))
        return out


PHRASES = [("line", 0.28), ("chords", 0.28), ("chugs", 0.18), ("sweep", 0.07),
           ("swell", 0.08), ("noise_burst", 0.05), ("silence", 0.06)]
# Played material peaks at realistic DI levels; the test tones reach full scale
# so that the models also learn the top of the input range.
PEAK_DB = {"sweep": (-30.0, 0.0), "swell": (-30.0, 0.0)}


def make_audio(seconds, seed, peak_db_range=(-30.0, -1.0)):
    """A seeded stream of phrases, each scaled to a DI peak within peak_db_range."""
    rng = np.random.default_rng(seed)
    synth = Synth(rng)
    n = int(seconds * FS)
    out = np.zeros(n)
    names = [p[0] for p in PHRASES]
    weights = np.array([p[1] for p in PHRASES])
    pos = int(0.2 * FS)
    while pos < n:
        kind = names[rng.choice(len(names), p=weights / weights.sum())]
        if kind == "silence":
            pos += int(rng.uniform(0.2, 1.5) * FS)
            continue
        x = getattr(synth, kind)()
        peak_db = rng.uniform(*PEAK_DB.get(kind, peak_db_range))
        x = x * (10.0 ** (peak_db / 20.0) / max(1e-12, np.max(np.abs(x))))
        e = min(n, pos + len(x))
        out[pos:e] += x[: e - pos]
        # phrases overlap a little (the next starts while the last note rings)
        pos += int(len(x) * rng.uniform(0.6, 1.0))
    # overlapping phrases may add up; keep the DI within full scale
    peak = np.max(np.abs(out))
    if peak > 1.0:
        out /= peak
    return out.astype(np.float32)


# Held tones for the aliasing term of training: seconds per tone, how many and seeds.
TONE_SECONDS = 0.8
TONE_SPLITS = {"tones_train": (192, 5005), "tones_val": (32, 6006)}
TONE_HZ = (300.0, 6000.0)
TONE_DB = (-30.0, -1.0)
# The high notes at playing levels, where the held tones above still leave the most
# aliasing: the bank of the third run ("hot" in the catalogue).
HOT_TONE_SPLITS = {"tones_train": (128, 7007), "tones_val": (24, 8008)}
HOT_TONE_HZ = (1500.0, 6000.0)
HOT_TONE_DB = (-12.0, -1.0)


def tone_bank(count, seed, hz=TONE_HZ, db=TONE_DB):
    """Sines one after the other, TONE_SECONDS each, at log-uniform frequencies in hz and
    DI levels uniform in dB within db; returns the input and each tone's frequency. Each
    tone fades in over 10 ms and ends abruptly (the start of the next one is settling)."""
    rng = np.random.default_rng(seed)
    n = int(TONE_SECONDS * FS)
    t = np.arange(n) / FS
    fade = np.minimum(1.0, t / 0.01)
    freqs = np.exp(rng.uniform(np.log(hz[0]), np.log(hz[1]), count))
    levels = rng.uniform(*db, count)
    phases = rng.uniform(0.0, 2 * np.pi, count)
    x = np.concatenate([10 ** (lv / 20.0) * fade * np.sin(2 * np.pi * f * t + ph)
                        for f, lv, ph in zip(freqs, levels, phases)])
    return x.astype(np.float32), freqs


def split_audio(name):
    seconds, seed = SPLITS[name]
    return make_audio(seconds, seed)


def reference_input():
    """Fixed reference phrase for the loudness figure: chords and lines, peak -6 dBFS."""
    rng = np.random.default_rng(REFERENCE_SEED)
    synth = Synth(rng)
    n = int(REFERENCE_SECONDS * FS)
    out = np.zeros(n)
    pos = 0
    k = 0
    while pos < n:
        x = synth.chords() if k % 2 == 0 else synth.line()
        e = min(n, pos + len(x))
        out[pos:e] += x[: e - pos]
        pos += int(len(x) * 0.8)
        k += 1
    out *= 10.0 ** (REFERENCE_PEAK_DB / 20.0) / np.max(np.abs(out))
    return out.astype(np.float32)


def k_weighting(x):
    """K-weighting filter of ITU-R BS.1770 at 48 kHz (shelf then high-pass)."""
    b1 = [1.53512485958697, -2.69169618940638, 1.19839281085285]
    a1 = [1.0, -1.69065929318241, 0.73248077421585]
    b2 = [1.0, -2.0, 1.0]
    a2 = [1.0, -1.99004745483398, 0.99007225036621]
    return signal.lfilter(b2, a2, signal.lfilter(b1, a1, np.asarray(x, np.float64)))


def loudness_db(x):
    """Ungated BS.1770 loudness of the whole signal: -0.691 + 10 log10(mean(K(x)^2))."""
    y = k_weighting(x)
    return float(-0.691 + 10.0 * np.log10(np.mean(y * y) + 1e-30))
