"""The committed cabinets as the plug-in will read them: through catalogue.json."""
import json

import numpy as np
import soundfile

from ._path import RESOURCES

FS = 48000


def catalogue():
    return json.loads((RESOURCES / "catalogue.json").read_text())


def impulse_responses():
    """{name: samples (float64)} in the catalogue's order."""
    out = {}
    for entry in catalogue()["cabinets"]:
        x, rate = soundfile.read(RESOURCES / entry["file"], dtype="float64")
        assert rate == FS and x.ndim == 1, entry["file"]
        out[entry["name"]] = x
    return out


def power_spectrum(h, n=1 << 16):
    """Frequencies and |H|^2 of h on n rfft bins."""
    return np.fft.rfftfreq(n, 1.0 / FS), np.abs(np.fft.rfft(h, n)) ** 2


def band_level_db(f, power, lo, hi):
    """Mean power (dB) over the bins from lo to hi Hz."""
    return float(10.0 * np.log10(np.mean(power[(f >= lo) & (f <= hi)])))
