import unittest

import numpy as np

from . import _path  # noqa: F401
import aliasing as A

FS = A.FS
F0 = 3217.0


def t_axis():
    return np.arange(int((A.SETTLE + A.LENGTH) * FS)) / FS


def naive_square(f0):
    """sign(sin) sampled at 48 kHz: every harmonic above Nyquist folds back."""
    return np.sign(np.sin(2 * np.pi * f0 * t_axis()))


def bandlimited_square(f0):
    t = t_axis()
    ks = np.arange(1, int(FS / 2 / f0) + 1, 2)
    return sum(4 / (np.pi * k) * np.sin(2 * np.pi * k * f0 * t) for k in ks)


def expected_square_ratio_db(f0, k_max=400001):
    """The naive square's inharmonic ratio from its Fourier series: harmonic k (odd)
    has power 8/(pi k)^2 and lands at k f0 folded into 0 ... FS/2."""
    k = np.arange(1, k_max, 2).astype(np.float64)
    power = 8.0 / (np.pi * k) ** 2
    folded = np.abs((k * f0 + FS / 2) % FS - FS / 2)
    m = np.arange(1, int(FS / 2 // f0) + 1) * f0
    at_harmonic = np.min(np.abs(folded[:, None] - m[None, :]), axis=1) <= A.GUARD_HZ
    counted = folded >= A.LOW_HZ
    return 10 * np.log10(power[counted & ~at_harmonic].sum() / power[counted & at_harmonic].sum())


class InharmonicRatio(unittest.TestCase):
    def test_a_known_tone_beside_the_sine(self):
        # (offset of a -40 dB tone from the fundamental in Hz, expected figure or None for
        # "not counted": within the guard it is part of the harmonic, below 20 Hz ignored)
        cases = [(0.5 * F0, -40.0), (-0.77 * F0, -40.0), (10.0, -40.0), (-10.0, -40.0),
                 (4.0, None), (-4.0, None), (12.0 - F0, None), (30.0 - F0, -40.0)]
        t = t_axis()
        for offset, want in cases:
            y = np.sin(2 * np.pi * F0 * t) + 0.01 * np.sin(2 * np.pi * (F0 + offset) * t + 0.3)
            got = A.inharmonic_ratio_db(y, F0)
            with self.subTest(offset=offset):
                if want is None:
                    self.assertLess(got, -100.0)
                else:
                    self.assertAlmostEqual(got, want, delta=0.1)

    def test_dc_and_harmonics_are_not_inharmonic(self):
        t = t_axis()
        y = 0.3 + np.sin(2 * np.pi * F0 * t) + 0.5 * np.sin(2 * np.pi * 3 * F0 * t + 1.0)
        self.assertLess(A.inharmonic_ratio_db(y, F0), -100.0)

    def test_naive_square_wave_measures_its_folded_harmonics(self):
        for f0 in (1237.0, 3217.0):
            with self.subTest(f0=f0):
                got = A.inharmonic_ratio_db(naive_square(f0), f0)
                self.assertAlmostEqual(got, expected_square_ratio_db(f0), delta=0.3)
                self.assertGreater(got, -30.0)
                # the same wave band-limited has nothing between its harmonics
                self.assertLess(A.inharmonic_ratio_db(bandlimited_square(f0), f0), -100.0)

    def test_floor_of_float32_sines(self):
        floor = A.floor_db()
        self.assertEqual(set(floor), {A.key(f, lv) for f in A.FREQS for lv in A.LEVELS})
        for name, v in floor.items():
            with self.subTest(name):
                self.assertLess(v, -120.0)

    def test_measure_reports_every_tone_and_the_headline_spectrum(self):
        ratios, (freqs, power) = A.measure(lambda x: np.tanh(4.0 * x))
        self.assertEqual(len(ratios), len(A.FREQS) * len(A.LEVELS))
        # a memoryless curve at 48 kHz aliases, more on the louder, higher tone
        self.assertGreater(ratios[A.key(3217, -6)], ratios[A.key(3217, -18)])
        self.assertGreater(ratios[A.key(3217, -6)], -80.0)
        self.assertEqual(freqs[np.argmax(power)], 3217.0)

    def test_too_short_an_output_is_refused(self):
        with self.assertRaises(ValueError):
            A.inharmonic_ratio_db(np.zeros(FS), F0)


if __name__ == "__main__":
    unittest.main()
