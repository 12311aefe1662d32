"""Aliasing of a pedal: how much of a sine's output lies between its harmonics.

A network running at 48 kHz makes harmonics above 24 kHz that fold back into
the audio band, between the harmonics of the note; the circuits are simulated
oversampled and band-limited, so theirs barely do. The inharmonic ratio of an
output is the energy outside the harmonics (more than 6 Hz from every multiple
of the fundamental up to 24 kHz, and not below 20 Hz, where bias shifts and DC
sit) relative to the energy at the harmonics, in dB, over 1 s after 1 s of
settling, with a Blackman window.
"""
import numpy as np

FS = 48000
FREQS = (1237.0, 3217.0)
LEVELS = (-6.0, -18.0)
SETTLE = 1.0
LENGTH = 1.0
GUARD_HZ = 6.0
LOW_HZ = 20.0
# the tone the docs table and the picture show
HEADLINE = (3217.0, -6.0)


def key(freq, level):
    return "%.0f Hz %.0f dBFS" % (freq, level)


def sine(freq, level_db, seconds=SETTLE + LENGTH):
    t = np.arange(int(round(seconds * FS))) / FS
    return (10 ** (level_db / 20.0) * np.sin(2 * np.pi * freq * t)).astype(np.float32)


def spectrum(y, settle=SETTLE, length=LENGTH):
    """Frequencies and power of the Blackman-windowed stretch after the settling."""
    start = int(round(settle * FS))
    seg = np.asarray(y[start:start + int(round(length * FS))], np.float64)
    if len(seg) < int(round(length * FS)):
        raise ValueError("need %.1f s of output, got %d samples" % (settle + length, len(y)))
    win = np.blackman(len(seg))
    power = np.abs(np.fft.rfft(seg * win)) ** 2
    return np.fft.rfftfreq(len(seg), 1.0 / FS), power


def harmonic_bins(freqs, f0, guard=GUARD_HZ):
    """Bins within `guard` Hz of a multiple of f0 that lies below Nyquist."""
    k = np.arange(1, int((FS / 2) // f0) + 1)
    dist = np.min(np.abs(freqs[:, None] - k[None, :] * f0), axis=1)
    return dist <= guard


def inharmonic_ratio_db(y, f0, **kw):
    freqs, power = spectrum(y, **kw)
    counted = freqs >= LOW_HZ
    harm = harmonic_bins(freqs, f0) & counted
    inharm = counted & ~harm
    return float(10.0 * np.log10(max(power[inharm].sum(), 1e-300) / power[harm].sum()))


def measure(render, freqs=FREQS, levels=LEVELS):
    """Inharmonic ratio (dB) of render's output for each tone, and the headline tone's
    spectrum (frequencies, power) for the picture."""
    ratios = {}
    shown = None
    for f in freqs:
        for lv in levels:
            y = render(sine(f, lv))
            ratios[key(f, lv)] = inharmonic_ratio_db(y, f)
            if (f, lv) == HEADLINE:
                shown = spectrum(y)
    return ratios, shown


def floor_db():
    """The measurement of the float32 sines themselves: the lowest figure it can report."""
    return measure(lambda x: x)[0]
