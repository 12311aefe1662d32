"""What docs/cabinets.md shows of the generated files: measured figures and the picture."""
import numpy as np
from scipy import signal

import cabinet_design as design

# The mid band the high roll-off is measured against.
MID_BAND = (500.0, 3000.0)
# Seconds of pink noise, and the seed, for the loudness measured by convolution.
NOISE_SECONDS = 20.0
NOISE_SEED = 1770
# Seconds at the start of a rendering left out of a level, while the filters settle.
SETTLE = 0.2
# The stand-in distorted guitar: power chords (root, fifth, octave; Hz of the root), each
# held this long, from this seed.
CHORD_ROOTS = (82.4, 110.0, 146.8, 98.0, 123.5, 82.4, 110.0, 146.8)
CHORD_SECONDS = 0.6
GUITAR_SEED = 5
# Points per curve in the picture, log-spaced: finer than any feature of the responses.
PICTURE_POINTS = 1500


def spectrum_db(h):
    """Magnitude response (dB) of h on the design grid, frequencies()."""
    return 20.0 * np.log10(np.abs(np.fft.rfft(h, design.GRID)) + 1e-20)


def resonance_hz(h):
    """The frequency of the low-frequency peak: the response's maximum from 50 to 200 Hz."""
    f, db = design.frequencies(), spectrum_db(h)
    low = (f >= 50.0) & (f <= 200.0)
    return float(f[low][np.argmax(db[low])])


def high_rolloff_hz(h):
    """The highest frequency at which the response is within 6 dB of its mean level (in
    dB, over MID_BAND): where the top end has fallen away."""
    f, db = design.frequencies(), spectrum_db(h)
    mid = (f >= MID_BAND[0]) & (f <= MID_BAND[1])
    above = np.nonzero(db >= np.mean(db[mid]) - 6.0)[0]
    return float(f[above[-1]])


def early_energy(h, seconds):
    """The share of h's energy in its first `seconds`."""
    n = int(round(seconds * design.FS))
    return float(np.sum(h[:n] ** 2) / np.sum(h ** 2))


def pink_noise(seconds, seed):
    """Pink noise in the loudness measure's band (design.REFERENCE_BAND)."""
    n = int(seconds * design.FS)
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / design.FS)
    spectrum[0] = 0.0
    spectrum[1:] /= np.sqrt(f[1:])
    band = signal.butter(2, design.REFERENCE_BAND, btype="bandpass", fs=design.FS, output="sos")
    return signal.sosfilt(band, np.fft.irfft(spectrum, n))


def plucked_string(f0, seconds, rng):
    """Karplus-Strong: a burst of noise one period long, recirculated through a
    two-point average with a little loss."""
    period = int(round(design.FS / f0))
    burst = np.zeros(int(seconds * design.FS))
    burst[:period] = rng.uniform(-1.0, 1.0, period)
    loop = np.zeros(period + 2)
    loop[0], loop[period], loop[period + 1] = 1.0, -0.498, -0.498
    return signal.lfilter([1.0], loop, burst)


def distorted_guitar():
    """A stand-in for what the pedals hand the cabinet: plucked power chords, high-passed
    at 300 Hz (a pedal's tightening) and driven 26 dB into tanh clipping."""
    rng = np.random.default_rng(GUITAR_SEED)
    hop = int(CHORD_SECONDS * design.FS)
    x = np.zeros(hop * (len(CHORD_ROOTS) + 1))
    for k, root in enumerate(CHORD_ROOTS):
        for ratio in (1.0, 1.5, 2.0):
            x[k * hop:(k + 1) * hop] += plucked_string(root * ratio, CHORD_SECONDS, rng)
    x = signal.sosfilt(signal.butter(1, 300.0, "highpass", fs=design.FS, output="sos"), x)
    return np.tanh(20.0 * x / np.max(np.abs(x)))


def k_weighted_power_db(x):
    y = signal.sosfilt(design.K_WEIGHTING, x)[int(SETTLE * design.FS):]
    return 10.0 * np.log10(np.mean(y * y))


def rendered_gain_db(h, x):
    """Loudness (K-weighted power) of x through h relative to x itself, in dB."""
    return k_weighted_power_db(signal.fftconvolve(x, h)[:len(x)]) - k_weighted_power_db(x)


def figures(irs):
    """Measured figures of each {name: impulse response} for the table."""
    noise = pink_noise(NOISE_SECONDS, NOISE_SEED)
    guitar = distorted_guitar()
    return {name: dict(resonance=resonance_hz(h), rolloff=high_rolloff_hz(h),
                       loudness=rendered_gain_db(h, noise),
                       guitar=rendered_gain_db(h, guitar),
                       early=early_energy(h, 0.005),
                       tail_db=float(10.0 * np.log10(
                           np.sum(h[design.LENGTH - design.FADE:] ** 2) / np.sum(h ** 2))),
                       length_ms=1000.0 * len(h) / design.FS)
            for name, h in irs.items()}


def table(cabinets, figs):
    """The Markdown table of docs/cabinets.md."""
    lines = ["| # | Name | Cabinet | Low peak (Hz) | Resonance, Q | -6 dB top (Hz) "
             "| Loudness (dB) | Distorted guitar (dB) | Energy in 5 ms | Tail energy (dB) "
             "| Length (ms) |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for i, cab in enumerate(cabinets):
        fig = figs[cab["name"]]
        fc, q = design.speaker_low_end(cab)
        lines.append("| %d | %s | %s | %.0f | %.0f Hz, %.2f | %.0f | %+.2f | %+.2f | %.1f %% "
                     "| %.0f | %.1f |" % (
                         i, cab["name"], cab["description"], fig["resonance"], fc, q,
                         fig["rolloff"], fig["loudness"], fig["guitar"], 100.0 * fig["early"],
                         fig["tail_db"], fig["length_ms"]))
    spread = lambda key: (max(v[key] for v in figs.values())
                          - min(v[key] for v in figs.values()))
    lines.append("")
    lines.append("Spread of loudness between the cabinets: %.2f dB on the pink reference, "
                 "%.2f dB on the distorted guitar." % (spread("loudness"), spread("guitar")))
    return "\n".join(lines) + "\n"


def picture(cabinets, irs, path):
    """Every cabinet's magnitude response, 20 Hz to 20 kHz: one panel each, the others
    faint behind it."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    f = np.geomspace(20.0, 20000.0, PICTURE_POINTS)
    grid = design.frequencies()
    curves = {name: np.interp(f, grid, spectrum_db(h)) for name, h in irs.items()}
    cols = 2
    rows = (len(cabinets) + cols - 1) // cols
    fig, axes = plt.subplots(rows, cols, figsize=(11.0, 2.4 * rows), sharex=True, sharey=True)
    for ax, cab in zip(axes.flat, cabinets):
        for other in curves.values():
            ax.semilogx(f, other, color="0.82", linewidth=0.8)
        ax.semilogx(f, curves[cab["name"]], color="#b5361c", linewidth=1.6)
        ax.set_title("%s  %s" % (cab["name"], cab["description"].split(":")[0]),
                     fontsize=9, loc="left")
        ax.grid(True, which="both", color="0.9", linewidth=0.5)
    for ax in axes.flat[len(cabinets):]:
        ax.set_visible(False)
    axes.flat[0].set_xlim(20.0, 20000.0)
    axes.flat[0].set_ylim(-50.0, 12.0)
    for ax in axes[-1]:
        ax.set_xlabel("Hz")
    for ax in axes[:, 0]:
        ax.set_ylabel("dB, levelled")
    fig.tight_layout()
    fig.savefig(path, dpi=90, metadata={"Software": None})
    plt.close(fig)
