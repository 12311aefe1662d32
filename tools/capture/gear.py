"""Stand-in gear for the capture's self-test: the profile pipeline's circuits with settings
that none of the twenty profiles uses, "recorded" through a simulated interface (latency,
noise, level drift, the converter's word length and its clipping).
"""
from dataclasses import dataclass

import numpy as np
import soundfile
from scipy import signal as sps

import audio
import catalogue
import circuits

FS = audio.FS

# Circuits and settings of no profile (catalogue.PROFILES): the self-test's pedal is an
# op-amp overdrive with mismatched diodes (Schottky one way, silicon the other).
GEAR = {
    "SELFTEST": ("opamp_od", dict(r4=3.3e3, c4=68e-9, rf=51e3 + 500e3 * 0.75, cf=68e-12,
                                  diodes=("schottky", 1, "si", 1), tone_lp=1800.0,
                                  treble_db=2.0)),
    "CLIPPER": ("hard_clip", dict(rf=4.7e3 + 250e3 * 0.5, cf=100e-12, rg=3.3e3, cg=0.22e-6,
                                  diodes=("ge", 1, "si", 1), r_series=1.5e3, c_shunt=15e-9,
                                  gbw=1e6, tone=("lp", 3500.0))),
    "BUZZ": ("fuzz", dict(q1="si_lo", q2="si", fuzz=0.6, c_in=0.47e-6, tone_lp=5000.0)),
}
TARGET_LOUDNESS = -18.0


def render(name, x, **overrides):
    """The gear's output for DI x, levelled as the profiles are (reference phrase at
    TARGET_LOUDNESS dB); overrides change its circuit's parameters (oversample=2 makes a
    quicker, slightly different gear for tests)."""
    family, params = GEAR[name]
    params = dict(params, **overrides)
    ref = circuits.render(family, audio.reference_input(), params)
    level = 10.0 ** ((TARGET_LOUDNESS - audio.loudness_db(ref)) / 20.0)
    return circuits.render(family, x, params) * level


def profile_render(code, x):
    """One of the twenty profiles' circuits, for checks that must hold on all of them."""
    return catalogue.render(code, x).astype(np.float64)


@dataclass
class Interface:
    latency: float = 211.0     # samples, may be fractional (the converters' filters)
    lead: int = 0              # samples recorded before the signal starts playing
    noise_db: float = -90.0    # RMS of the input's noise, dBFS
    drift_db: float = 0.3      # gain change from the first sample to the last
    gain_db: float = 0.0       # input gain
    tail: float = 1.0          # seconds recorded after the signal ends
    seed: int = 77


FRACTION_TAPS = 32  # on each side of the windowed-sinc fractional delay


def delay(y, samples):
    """y delayed by a whole or fractional number of samples (band-limited, the fraction
    by a Kaiser-windowed sinc)."""
    whole = int(np.floor(samples))
    frac = samples - whole
    if frac:
        k = np.arange(-FRACTION_TAPS + 1, FRACTION_TAPS + 1)
        taps = np.sinc(k - frac) * np.kaiser(len(k), 8.0)
        y = sps.lfilter(taps / taps.sum(), [1.0], np.concatenate([y, np.zeros(FRACTION_TAPS)]))
        y = y[FRACTION_TAPS - 1:FRACTION_TAPS - 1 + len(y) - FRACTION_TAPS]
    return np.concatenate([np.zeros(whole), y])


def record(y, iface=Interface()):
    """What the interface records of the gear's output y: delayed, with the input's noise
    and gain drifting in dB from the first sample to the last, clipped at full scale."""
    rng = np.random.default_rng(iface.seed)
    z = delay(np.asarray(y, np.float64), iface.latency + iface.lead)
    z = np.concatenate([z, np.zeros(int(iface.tail * FS))])
    ramp = np.linspace(0.0, iface.drift_db, len(z))
    z = z * 10.0 ** ((iface.gain_db + ramp) / 20.0)
    z = z + 10.0 ** (iface.noise_db / 20.0) * rng.standard_normal(len(z))
    return np.clip(z, -1.0, 1.0)


def write(path, x, subtype="PCM_24"):
    soundfile.write(str(path), np.asarray(x, np.float64), FS, subtype=subtype)
