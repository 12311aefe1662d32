"""The capture signal: what the user plays through their gear, and where each part lies.

48 kHz mono, about four minutes, the same samples on every machine:

  mark          a 0.25 s band-limited noise burst; the same burst ends the signal, so the
                recording's latency is found at both ends, and their levels give the drift
  silence       3 s: the recording's noise floor
  sweeps        log sine sweeps 20 Hz - 20 kHz at five levels
  noise         noise at four levels
  held notes    sines from the low E of a guitar (82 Hz) up to 5 kHz, 0.8 s each at DI
                levels: training material, and the aliasing-aware run's tones
  riff          the demo riff (tools/demo_riff.cpp) at four levels
  playing       synthetic guitar playing (the profile pipeline's DI material)
  validation    playing and held notes kept for choosing the weights
  held out      playing never trained on: the capture's error is measured there
  silence, mark, silence

Everything before the validation part is training material; silences keep the parts
apart, long enough for a fuzz's bias to settle and longer than the model's memory.
"""
import numpy as np
from scipy import signal as sps

import audio
import riff

FS = audio.FS
VERSION = 1

MARK_SECONDS = 0.25
MARK_SEED = 5150
MARK_RMS_DB = -20.0

LEAD_SECONDS = 0.5
FLOOR_SECONDS = 3.0
GAP_SECONDS = 0.3
SEPARATOR_SECONDS = 1.5
TAIL_SECONDS = 1.5

SWEEP_SECONDS = 4.0
SWEEP_PEAKS_DB = (-36.0, -24.0, -12.0, -6.0, 0.0)
NOISE_SECONDS = 2.0
NOISE_RMS_DB = (-42.0, -30.0, -20.0, -12.0)

TONE_SECONDS = audio.TONE_SECONDS
TONE_HZ = (82.4, 5000.0)
TONE_DB = (-30.0, -1.0)
TRAIN_TONES = (40, 7171)  # count, seed
VAL_TONES = (10, 7272)

RIFF_GAINS_DB = (-12.0, -6.0, 0.0, 5.0)  # the riff peaks at -6 dBFS: -18 ... -1 dBFS
PLAYING = {"train": (90.0, 9101), "val": (15.0, 9202), "test": (15.0, 9303)}


def mark():
    """The alignment mark: seeded white noise band-limited to 40 Hz - 20 kHz, 5 ms fades."""
    rng = np.random.default_rng(MARK_SEED)
    n = int(MARK_SECONDS * FS)
    b, a = sps.butter(4, (40.0, 20000.0), "bandpass", fs=FS)
    x = sps.lfilter(b, a, rng.standard_normal(n + 2000))[2000:]
    fade = np.minimum(1.0, np.minimum(np.arange(n), np.arange(n)[::-1]) / (0.005 * FS))
    x *= fade
    return x * (10.0 ** (MARK_RMS_DB / 20.0) / np.sqrt(np.mean(x * x)))


def sweep(peak_db):
    t = np.arange(int(SWEEP_SECONDS * FS)) / FS
    x = sps.chirp(t, 20.0, SWEEP_SECONDS, 20000.0, method="logarithmic")
    fade = np.minimum(1.0, np.minimum(t, SWEEP_SECONDS - t) / 0.02)
    return 10.0 ** (peak_db / 20.0) * x * fade


def noise(rms_db, seed):
    """Noise tilted between white and pink (a one-pole low-pass at 0.7), with 20 ms fades."""
    rng = np.random.default_rng(seed)
    n = int(NOISE_SECONDS * FS)
    x = sps.lfilter([1.0], [1.0, -0.7], rng.standard_normal(n))
    x *= np.minimum(1.0, np.minimum(np.arange(n), np.arange(n)[::-1]) / (0.02 * FS))
    return np.clip(x * 10.0 ** (rms_db / 20.0) / np.sqrt(np.mean(x * x)), -1.0, 1.0)


def tones(count, seed):
    """Held notes laid end to end, as the trainer's tone banks take them: returns the
    samples and each note's frequency."""
    return audio.tone_bank(count, seed, TONE_HZ, TONE_DB)


def silence(seconds):
    return np.zeros(int(round(seconds * FS)))


def build():
    """(samples as float32, {part: (start, end)} in samples, train and validation tone
    frequencies)."""
    parts = []
    spans = {}

    def add(name, x):
        start = sum(len(p) for p in parts)
        parts.append(np.asarray(x, np.float64))
        if name:
            spans[name] = (start, start + len(x))

    add(None, silence(LEAD_SECONDS))
    add("start_mark", mark())
    add("floor", silence(FLOOR_SECONDS))
    for i, peak in enumerate(SWEEP_PEAKS_DB):
        add("sweep_%d" % i, sweep(peak))
        add(None, silence(GAP_SECONDS))
    for i, rms in enumerate(NOISE_RMS_DB):
        add("noise_%d" % i, noise(rms, 6100 + i))
        add(None, silence(GAP_SECONDS))
    train_tones, train_hz = tones(*TRAIN_TONES)
    add("tones_train", train_tones)
    add(None, silence(GAP_SECONDS))
    demo = riff.render(FS)
    for i, gain in enumerate(RIFF_GAINS_DB):
        add("riff_%d" % i, demo * 10.0 ** (gain / 20.0))
        add(None, silence(GAP_SECONDS))
    add("playing_train", audio.make_audio(*PLAYING["train"]))
    add(None, silence(SEPARATOR_SECONDS))
    add("playing_val", audio.make_audio(*PLAYING["val"]))
    val_tones, val_hz = tones(*VAL_TONES)
    add("tones_val", val_tones)
    add(None, silence(SEPARATOR_SECONDS))
    add("test", audio.make_audio(*PLAYING["test"]))
    add("end_floor", silence(FLOOR_SECONDS))
    add("end_mark", mark())
    add(None, silence(TAIL_SECONDS))
    spans["train"] = (0, spans["playing_train"][1])
    spans["val"] = (spans["playing_val"][0], spans["tones_val"][1])
    x = np.concatenate(parts).astype(np.float32)
    return x, spans, {"tones_train": train_hz, "tones_val": val_hz}


_cache = {}


def cached():
    """build(), made once per process."""
    if "signal" not in _cache:
        _cache["signal"] = build()
    return _cache["signal"]
