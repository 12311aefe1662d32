"""The cabinets' responses against what docs/cabinets.md says of them, measured from the
committed files with this test's own filters and signals."""
import itertools
import unittest

import numpy as np
from scipy import signal

from . import _files
import cabinet_catalogue
import cabinet_design

FS = _files.FS

# ITU-R BS.1770 K-weighting at 48 kHz, as the standard gives it.
K_SHELF = ([1.53512485958697, -2.69169618940638, 1.19839281085285],
           [1.0, -1.69065929318241, 0.73248077421585])
K_HIGHPASS = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])


def k_weighted_power_db(x, settle):
    y = signal.lfilter(*K_HIGHPASS, signal.lfilter(*K_SHELF, x))[settle:]
    return 10.0 * np.log10(np.mean(y * y))


def guitar_band_pink(seconds, seed):
    """Pink noise (a -3 dB per octave shaping of white noise) with second-order
    Butterworth edges at 80 Hz and 8 kHz: the documented loudness reference."""
    n = int(seconds * FS)
    spectrum = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / FS)
    spectrum[0] = 0.0
    spectrum[1:] *= (f[1:] / 1000.0) ** -0.5
    b, a = signal.butter(2, (80.0, 8000.0), btype="bandpass", fs=FS)
    return signal.lfilter(b, a, np.fft.irfft(spectrum, n))


def third_octave_levels(h):
    """Levels (dB) of h in the third-octave bands from 80 Hz to 8 kHz."""
    f, p = _files.power_spectrum(h)
    centres = 1000.0 * 2.0 ** (np.arange(-11, 10) / 3.0)
    return np.array([_files.band_level_db(f, p, c * 2 ** (-1 / 6), c * 2 ** (1 / 6))
                     for c in centres])


class MinimumPhase(unittest.TestCase):
    def test_energy_comes_at_once(self):
        for name, h in _files.impulse_responses().items():
            with self.subTest(name):
                early = np.sum(h[:int(0.003 * FS)] ** 2) / np.sum(h ** 2)
                self.assertGreater(early, 0.9)

    def test_phase_is_the_hilbert_transform_of_the_log_magnitude(self):
        """Only a minimum-phase filter's phase is fixed by its magnitude this way; the
        same response a millisecond late, or played backwards, is far off."""
        n = 1 << 16
        f = np.abs(np.fft.fftfreq(n, 1.0 / FS))
        band = (f >= 60.0) & (f <= 8000.0)

        def error(x):
            spectrum = np.fft.fft(x, n)
            expected = -np.imag(signal.hilbert(np.log(np.abs(spectrum))))
            return np.max(np.abs(np.angle(np.exp(1j * (np.angle(spectrum) - expected))))[band])

        for name, h in _files.impulse_responses().items():
            with self.subTest(name):
                self.assertLess(error(h), 0.05)
                self.assertGreater(error(np.concatenate([np.zeros(FS // 1000), h])), 1.0)
                self.assertGreater(error(h[::-1]), 1.0)


class Shape(unittest.TestCase):
    def test_band_pass_with_a_low_resonance(self):
        irs = _files.impulse_responses()
        for cab in cabinet_catalogue.CABINETS:
            with self.subTest(cab["name"]):
                f, p = _files.power_spectrum(irs[cab["name"]])
                mids = _files.band_level_db(f, p, 1000.0, 3000.0)
                self.assertLess(_files.band_level_db(f, p, 9000.0, 11000.0), mids - 20.0)
                # the low peak: a maximum inside 40-250 Hz, not at its edges
                low = (f >= 40.0) & (f <= 250.0)
                db = 10.0 * np.log10(p[low])
                peak = f[low][np.argmax(db)]
                self.assertTrue(70.0 <= peak <= 140.0, peak)
                self.assertLess(db[0], np.max(db) - 10.0)
                self.assertLess(db[-1], np.max(db))
                # a second-order high-pass of Q 0.9 or more peaks less than an octave
                # above its resonance; the open back's and baffle's rising shelves
                # move it up a little, never down
                fc, _ = cabinet_design.speaker_low_end(cab)
                self.assertTrue(fc <= peak <= 2.0 * fc, (fc, peak))

    def test_further_off_axis_is_darker(self):
        """Of the cabinets with the same speaker, the one miked further off axis has less
        top octave (4-8 kHz) against its 1-3 kHz."""
        irs = _files.impulse_responses()

        def top(name):
            f, p = _files.power_spectrum(irs[name])
            return _files.band_level_db(f, p, 4000.0, 8000.0) - _files.band_level_db(
                f, p, 1000.0, 3000.0)

        by_speaker = {}
        for cab in cabinet_catalogue.CABINETS:
            by_speaker.setdefault(cab["speaker"], []).append(cab)
        pairs = 0
        for cabs in by_speaker.values():
            cabs.sort(key=lambda c: c["mic_angle"])
            for on, off in zip(cabs, cabs[1:]):
                if on["mic_angle"] == off["mic_angle"]:
                    continue
                pairs += 1
                with self.subTest(on=on["name"], off=off["name"]):
                    self.assertLess(top(off["name"]), top(on["name"]) - 2.0)
        self.assertGreaterEqual(pairs, 2)


class Differences(unittest.TestCase):
    def test_every_pair_differs_audibly_in_the_guitar_band(self):
        """At matched loudness, two cabinets differ by 1.5 dB RMS over the third-octave
        bands from 80 Hz to 8 kHz and by 3 dB or more in at least one band: above the
        1 dB that a level change of a broad band needs to be heard."""
        levels = {name: third_octave_levels(h)
                  for name, h in _files.impulse_responses().items()}
        for a, b in itertools.combinations(levels, 2):
            with self.subTest(a=a, b=b):
                diff = levels[a] - levels[b]
                self.assertGreater(np.sqrt(np.mean(diff ** 2)), 1.5)
                self.assertGreater(np.max(np.abs(diff)), 3.0)


class Loudness(unittest.TestCase):
    def test_guitar_band_pink_noise_keeps_its_loudness_through_every_cabinet(self):
        x = guitar_band_pink(20.0, seed=2024)
        settle = FS // 5
        before = k_weighted_power_db(x, settle)
        gains = {}
        for name, h in _files.impulse_responses().items():
            y = signal.fftconvolve(x, h)[:len(x)]
            gains[name] = k_weighted_power_db(y, settle) - before
            with self.subTest(name):
                self.assertLess(abs(gains[name]), 0.5)
        self.assertLess(max(gains.values()) - min(gains.values()), 0.5)


if __name__ == "__main__":
    unittest.main()
