#!/usr/bin/python3
"""How transparent the pedals' fixed-rate island is, measured through hollowgrit-render.

  tools/island_fidelity.py sines [--rates 44100 96000] [--tones 1000 18000] [--model-rate 48000]
  tools/island_fidelity.py riff [--rate 44100]

sines: an identity model in Pedal A (full mix, gate off, Pedal B bypassed) and a -12 dBFS
sine lasting a whole number of cycles; per host rate and tone: the tone's gain, all other
energy from 20 Hz up relative to the tone (after 0.5 s of settling, one second analysed),
the same for the board with Pedal A bypassed (the chain's own floor: its float 20 Hz DC
blocker leaves noise about 70 to 85 dB down just above 20 Hz), and where the tone arrives
against that dry path, in host samples. The output is aligned by the reported latency, so
a delay error of 0 means the report is true.

riff: the demo riff made at 48 kHz, resampled to the rate by a reference-quality filter
(scipy's polyphase resampler with a long Kaiser window), is rendered there; the 48 kHz
render, resampled the same way, is the reference. Both are compared below 16 kHz as they
come and after the best constant delay, for the default board and for TOAD into FANG.
"""

import argparse
import fractions
import pathlib
import subprocess
import tempfile
import warnings

import numpy as np
import scipy.io.wavfile
import scipy.signal

ROOT = pathlib.Path(__file__).resolve().parent.parent
LEVEL = 10 ** (-12 / 20)
SETTLE_SECONDS = 0.5
COMPARED_BELOW_HZ = 16000.0


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", scipy.io.wavfile.WavFileWarning)
        rate, data = scipy.io.wavfile.read(path)
    return rate, (data[:, 0] if data.ndim > 1 else data).astype(np.float64)


def render(tool, signal, rate, folder, *settings):
    source, target = folder / "in.wav", folder / "out.wav"
    scipy.io.wavfile.write(source, int(rate), signal.astype(np.float32))
    command = [str(tool), str(source), str(target), "--align"]
    for setting in settings:
        command += setting.split(" ", 1) if setting.startswith("--model") else ["--set", setting]
    subprocess.run(command, check=True, capture_output=True)
    return read(target)[1]


def identity_model(folder, rate):
    path = folder / f"identity{rate}.nam"
    path.write_text('{"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 1, '
                    f'"bias": false}}, "weights": [1.0], "sample_rate": {rate}}}')
    return path


def tone_fit(y, rate, frequency):
    """Amplitude, phase (radians) and the residual of the best-fitting sine."""
    t = np.arange(len(y)) / rate
    basis = np.stack([np.sin(2 * np.pi * frequency * t), np.cos(2 * np.pi * frequency * t)], axis=1)
    (a, b), *_ = np.linalg.lstsq(basis, y, rcond=None)
    return np.hypot(a, b), np.arctan2(b, a), y - basis @ np.array([a, b])


def energy_from_20_hz(residual, rate):
    # A Blackman-Harris window keeps what the board's float DC blocker leaves below 20 Hz
    # from leaking upwards; its power is divided out again.
    window = scipy.signal.windows.blackmanharris(len(residual))
    spectrum = np.abs(np.fft.rfft(residual * window)) ** 2 / np.mean(window ** 2)
    frequencies = np.fft.rfftfreq(len(residual), 1 / rate)
    return 2 * np.sum(spectrum[frequencies >= 20.0]) / len(residual) ** 2


def sines(args):
    print("| host rate | model rate | tone | gain dB | everything else dB | the same, Pedal A bypassed "
          "| delay error (samples) |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        model = identity_model(folder, args.model_rate)
        for rate in args.rates:
            for frequency in args.tones:
                if frequency >= 0.5 * min(rate, args.model_rate):
                    continue
                n = int(round(rate * (SETTLE_SECONDS + 1.0)))
                x = LEVEL * np.sin(2 * np.pi * frequency * np.arange(n) / rate)
                board = ["gateActive=off", "pedalAMix=1", f"--model-a {model}"]
                wet = render(args.render, x, rate, folder, *board)
                dry = render(args.render, x, rate, folder, *board, "pedalABypass=on")
                start = int(round(rate * SETTLE_SECONDS))
                amplitude, wet_phase, residual = tone_fit(wet[start:start + int(rate)], rate, frequency)
                dry_amplitude, dry_phase, dry_residual = tone_fit(dry[start:start + int(rate)], rate, frequency)
                other = energy_from_20_hz(residual, rate) / (0.5 * amplitude ** 2)
                floor = energy_from_20_hz(dry_residual, rate) / (0.5 * dry_amplitude ** 2)
                lag = np.angle(np.exp(1j * (dry_phase - wet_phase))) / (2 * np.pi * frequency) * rate
                print(f"| {rate} | {args.model_rate} | {frequency} | {20 * np.log10(amplitude / LEVEL):.3f} "
                      f"| {10 * np.log10(other):.1f} | {10 * np.log10(floor):.1f} | {lag:+.3f} |", flush=True)


def reference_resample(x, source_rate, target_rate):
    ratio = fractions.Fraction(int(target_rate), int(source_rate))
    return scipy.signal.resample_poly(x, ratio.numerator, ratio.denominator, window=("kaiser", 16.0))


def compare(signal, reference, rate):
    """Difference in dB below 16 kHz as it is, and the best constant delay with its difference."""
    n = min(len(signal), len(reference))
    spectra = [np.fft.rfft(v[:n]) for v in (signal, reference)]
    frequencies = np.fft.rfftfreq(n, 1 / rate)
    band = frequencies < COMPARED_BELOW_HZ
    s, r, f = spectra[0][band], spectra[1][band], frequencies[band]

    def difference(delay):
        shifted = s * np.exp(2j * np.pi * f * delay / rate)
        return 10 * np.log10(np.sum(np.abs(shifted - r) ** 2) / np.sum(np.abs(r) ** 2))

    delays = np.arange(-3.0, 3.0, 0.01)
    coarse = delays[np.argmin([difference(d) for d in delays])]
    fine = np.arange(coarse - 0.01, coarse + 0.01, 0.0005)
    best = fine[np.argmin([difference(d) for d in fine])]
    return difference(0.0), best, difference(best)


def riff(args):
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        subprocess.run([str(args.demo_riff), str(folder / "riff.wav")], check=True, capture_output=True)
        source_rate, riff48 = read(folder / "riff.wav")
        riff_at_rate = reference_resample(riff48, source_rate, args.rate)
        for label, settings in (("default board", []), ("TOAD into FANG", ["pedalBBypass=off"])):
            at48 = render(args.render, riff48, source_rate, folder, *settings)
            at_rate = render(args.render, riff_at_rate, args.rate, folder, *settings)
            plain, delay, aligned = compare(at_rate, reference_resample(at48, source_rate, args.rate), args.rate)
            print(f"{label} at {args.rate} Hz: {plain:.1f} dB as rendered; best constant delay "
                  f"{delay:+.3f} samples: {aligned:.1f} dB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", type=pathlib.Path, default=ROOT / "build/tools/hollowgrit-render")
    parser.add_argument("--demo-riff", type=pathlib.Path, default=ROOT / "build/tools/demo-riff")
    commands = parser.add_subparsers(dest="command", required=True)
    tones = commands.add_parser("sines")
    tones.add_argument("--rates", type=int, nargs="+", default=[44100, 48000, 88200, 96000, 192000])
    tones.add_argument("--tones", type=int, nargs="+", default=[1000, 5000, 10000, 15000, 18000, 20000])
    tones.add_argument("--model-rate", type=int, default=48000)
    comparison = commands.add_parser("riff")
    comparison.add_argument("--rate", type=int, default=44100)
    args = parser.parse_args()
    {"sines": sines, "riff": riff}[args.command](args)


if __name__ == "__main__":
    main()
