"""From a catalogue entry to its impulse response: the magnitude of the physical model,
its minimum-phase filter, cut to length with a fade, and levelled to the common loudness.
"""
import numpy as np
from scipy import signal

import cabinet_catalogue as catalogue
import cabinet_physics as physics

FS = 48000
# Design grid: 1.37 s, so the cepstrum of even the narrowest peak has died out long
# before it folds round (no time aliasing in the minimum-phase filter).
GRID = 1 << 16
# 128 ms, the last quarter a half-Hann fade: the low resonance has decayed by far more
# than 100 dB well before the fade starts (docs/cabinets.md lists the tail's energy).
LENGTH = 6144
FADE = 1536
# Magnitudes below this (relative to the largest) are held there so the logarithm stays
# finite at DC, where every cabinet's high-pass has its zero.
FLOOR = 1e-6

# The loudness measure: the BS.1770 loudness (K-weighted power; gating does nothing to a
# steady noise) of pink noise band-limited to the guitar's range by second-order
# Butterworth edges at 80 Hz and 8 kHz, which is roughly the long-term spectrum of a
# distorted guitar. Each cabinet is scaled so this signal comes out as loud as it went
# in: switching cabinets, or switching the stage on, leaves such a signal's loudness.
REFERENCE_BAND = (80.0, 8000.0)
LOUDNESS_TARGET_DB = 0.0
# ITU-R BS.1770 K-weighting at 48 kHz: the head's high shelf, then the RLB high-pass.
K_WEIGHTING = np.array([
    [1.53512485958697, -2.69169618940638, 1.19839281085285,
     1.0, -1.69065929318241, 0.73248077421585],
    [1.0, -2.0, 1.0, 1.0, -1.99004745483398, 0.99007225036621]])


def frequencies():
    return np.fft.rfftfreq(GRID, 1.0 / FS)


def speaker_low_end(cab):
    """Resonance (Hz) and Q of the miked speaker as it works: its electrical Q raised by
    the valve amp's source impedance, and for a closed back the box's air spring."""
    spk = catalogue.SPEAKERS[cab["speaker"]]
    qes = spk["qes"] * (1.0 + catalogue.SOURCE_TO_COIL_RESISTANCE)
    qts = qes * spk["qms"] / (qes + spk["qms"])
    if cab["back"] == "open":
        return spk["fs"], qts
    drivers = 1 + len(cab["neighbours"])
    vb = np.prod(cab["interior"]) * catalogue.NET_VOLUME_FRACTION * 1000.0 / drivers
    return physics.closed_box_alignment(spk["fs"], qts, spk["vas"], vb)


def response(cab, f):
    """The cabinet's complex response (before levelling) as the product of its parts."""
    spk = catalogue.SPEAKERS[cab["speaker"]]
    a = catalogue.CONE_RADIUS
    fc, q = speaker_low_end(cab)
    h = physics.second_order_highpass(f, fc, q)
    h = h * physics.baffle_step(f, cab["baffle"], a)
    if cab["back"] == "open":
        h = h * physics.open_back_rear_wave(f, cab["depth"], cab["edges"], a)
    else:
        h = h * physics.box_modes(f, cab["interior"], catalogue.BOX_MODE_GAIN_DB,
                                  catalogue.BOX_MODE_Q)
    h = h * physics.neighbour_cones(f, cab["neighbours"], a, catalogue.MIC_DISTANCE)
    for f0, gain_db, mode_q in spk["breakup"]:
        h = h * physics.peaking(f, f0, gain_db, mode_q)
    h = h * physics.butterworth_lowpass(f, *spk["top"])
    return h * physics.mic_axis(f, cab["mic_angle"])


def minimum_phase(magnitude):
    """The minimum-phase impulse response (GRID samples) of a magnitude given on the
    rfft bins of GRID, by the folded real cepstrum: its log spectrum's phase is the
    Hilbert transform of its log magnitude."""
    log_mag = np.log(np.maximum(magnitude, FLOOR * np.max(magnitude)))
    cep = np.fft.irfft(log_mag, GRID)
    fold = np.zeros(GRID)
    fold[0] = cep[0]
    fold[1:GRID // 2] = 2.0 * cep[1:GRID // 2]
    fold[GRID // 2] = cep[GRID // 2]
    return np.fft.irfft(np.exp(np.fft.rfft(fold)), GRID)


def fade(h):
    """Cut to LENGTH samples, the last FADE of them faded out by a half Hann window."""
    out = np.array(h[:LENGTH], dtype=np.float64)
    out[LENGTH - FADE:] *= 0.5 * (1.0 + np.cos(np.pi * np.arange(1, FADE + 1) / FADE))
    return out


def reference_weights():
    """Power per rfft bin of GRID of the loudness measure's signal after K-weighting."""
    f = frequencies()
    band = signal.butter(2, REFERENCE_BAND, btype="bandpass", fs=FS, output="sos")
    power = np.zeros_like(f)
    power[1:] = 1.0 / f[1:]  # pink: equal power per octave
    power *= np.abs(signal.sosfreqz(band, worN=f, fs=FS)[1]) ** 2
    return power * np.abs(signal.sosfreqz(K_WEIGHTING, worN=f, fs=FS)[1]) ** 2


def loudness_gain_db(h):
    """How much louder (dB) the reference signal comes out of h than it goes in."""
    w = reference_weights()
    spectrum = np.abs(np.fft.rfft(h, GRID)) ** 2
    return float(10.0 * np.log10(np.sum(w * spectrum) / np.sum(w)))


def impulse_response(cab):
    """The cabinet's impulse response as shipped: LENGTH samples at FS, float64."""
    h = fade(minimum_phase(np.abs(response(cab, frequencies()))))
    return h * 10.0 ** ((LOUDNESS_TARGET_DB - loudness_gain_db(h)) / 20.0)
