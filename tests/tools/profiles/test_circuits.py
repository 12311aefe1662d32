import unittest

import numpy as np

from . import _path  # noqa: F401
import circuits as C

FS = C.FS


def tone_gain(render, freq, amp=1e-4, seconds=0.4):
    """Complex gain of `render` at `freq` from a small steady sine (last 0.1 s)."""
    t = np.arange(int(seconds * FS)) / FS
    y = render(amp * np.sin(2 * np.pi * freq * t))
    n = int(FS * round(0.1 * freq) / freq)  # whole periods
    tt, yy = t[-n:], y[-n:]
    return 2.0 * np.mean(yy * np.exp(-2j * np.pi * freq * tt)) / (-1j * amp)


def harmonic_db(y, f0, k):
    seg = y[-FS // 2:]
    w = np.blackman(len(seg))
    s = np.abs(np.fft.rfft(seg * w))
    def amp(h):
        b = int(round(h * f0 * len(seg) / FS))
        return s[b - 2:b + 3].max()

    return 20 * np.log10(amp(k) / amp(1))


OD = dict(r4=4.7e3, c4=47e-9, rf=301e3, cf=51e-12, diodes=("si", 1, "si", 1), treble_db=3.0)
HC = dict(rf=144.7e3, cf=100e-12, rg=4.7e3, cg=0.47e-6, diodes=("si", 1, "si", 1),
          r_series=2.2e3, c_shunt=10e-9, gbw=3e6, tone=("lp", 3000.0))


class SmallSignal(unittest.TestCase):
    """Below the diodes' knee every stage is linear: the simulation must equal the
    analogue transfer function with each diode pair replaced by its conductance."""

    FREQS = [80.0, 300.0, 1000.0, 2500.0]

    def check(self, render, expected):
        for f in self.FREQS:
            got = tone_gain(render, f)
            want = expected(f)
            with self.subTest(freq=f):
                self.assertAlmostEqual(20 * np.log10(abs(got)), 20 * np.log10(abs(want)),
                                       delta=0.25)

    def test_opamp_overdrive(self):
        gd = C.diode_small_signal_conductance(*OD["diodes"])

        def expected(f):
            s = 2j * np.pi * f
            zf = 1.0 / (1.0 / OD["rf"] + s * OD["cf"] + gd)
            zg = OD["r4"] + 1.0 / (s * OD["c4"])
            h = 1.0 + zf / zg
            h *= s / (s + 2 * np.pi * 20.0)                        # input coupling
            h *= 1.0 / (1.0 + s / (2 * np.pi * 723.0))              # tone low-pass
            g = 10 ** (3.0 / 20)                                   # treble shelf
            w = 2 * np.pi * 1500.0 * np.sqrt(g)
            h *= (g * s + w) / (s + w)
            return h * s / (s + 2 * np.pi * 16.0)                  # output coupling

        self.check(lambda x: C.opamp_od(x, OD), expected)

    def test_hard_clipper(self):
        gd = C.diode_small_signal_conductance(*HC["diodes"])

        def expected(f):
            s = 2j * np.pi * f
            zf = HC["rf"] / (1.0 + s * HC["rf"] * HC["cf"])
            h = 1.0 + zf / (HC["rg"] + 1.0 / (s * HC["cg"]))
            h /= 1.0 + s / (2 * np.pi * HC["gbw"] / (1.0 + HC["rf"] / HC["rg"]))
            gs = 1.0 / HC["r_series"]
            h *= gs / (gs + 1e-6 + gd + s * HC["c_shunt"])
            h *= s / (s + 2 * np.pi * 20.0)
            h *= 1.0 / (1.0 + s / (2 * np.pi * 3000.0))
            return h * s / (s + 2 * np.pi * 16.0)

        self.check(lambda x: C.hard_clip(x, HC), expected)

    def test_fuzz_transient_matches_ac_analysis(self):
        # transient solver (trapezoidal + Newton) against a frequency-domain solve
        # of the same network linearised at its operating point
        p = dict(q1="si", q2="si", fuzz=0.6, oversample=4)
        nl, v0 = C.fuzz_operating_point(p)
        n, el, va = nl.arrays()
        dt = 1.0 / (FS * 4)
        for f in (150.0, 700.0, 2000.0):
            t = np.arange(int(0.25 / dt)) * dt
            x = 1e-4 * np.sin(2 * np.pi * f * t)
            y, _, _ = C.simulate_network(n, el, va, nl.node("in"), 1 / 5e3, x, nl.node("vcc"),
                                         1 / 5.0, np.full(len(t), 9.0), nl.node("out"), dt, v0)
            m = int(round(0.05 * f) / f / dt)
            got = 2.0 * np.mean((y[-m:] - y[-m:].mean()) * np.exp(-2j * np.pi * f * t[-m:]))
            got /= -1j * 1e-4
            want = nl.ac_response(v0, "in", 5e3, "vcc", 5.0, "out", [f])[0]
            with self.subTest(freq=f):
                self.assertAlmostEqual(20 * np.log10(abs(got)), 20 * np.log10(abs(want)),
                                       delta=0.2)
                self.assertLess(abs(np.angle(got / want)), 0.05)


class ToneStack(unittest.TestCase):
    def test_polynomial_solution_equals_nodal_solve(self):
        r1, c1, r2, c2, rp = 39e3, 10e-9, 22e3, 4e-9, 100e3
        for t in (0.05, 0.3, 0.9):
            b, a = C.muff_tone(r1, c1, r2, c2, rp, t)
            for f in (50.0, 800.0, 5000.0):
                s = 2j * np.pi * f
                ra, rb = t * rp, (1 - t) * rp
                # nodes A, wiper W, B with the pot split at the wiper
                g = np.array([[1 / r1 + s * c1 + 1 / ra, -1 / ra, 0],
                              [-1 / ra, 1 / ra + 1 / rb, -1 / rb],
                              [0, -1 / rb, 1 / rb + s * c2 + 1 / r2]])
                v = np.linalg.solve(g, np.array([1 / r1, 0, s * c2]))
                with self.subTest(t=t, f=f):
                    got = C.analog_response(b, a, [f])[0]
                    self.assertAlmostEqual(abs(got), abs(v[1]), delta=1e-6 + 1e-6 * abs(v[1]))


class Clipping(unittest.TestCase):
    """Even harmonics vanish for symmetric diode pairs and appear for asymmetric ones."""

    def test_symmetry_of_harmonics(self):
        t = np.arange(FS) / FS
        x = 0.5 * np.sin(2 * np.pi * 220.0 * t)
        cases = [
            ("od symmetric", lambda: C.opamp_od(x, OD), None, -90),
            ("od 2:1 diodes", lambda: C.opamp_od(x, dict(OD, diodes=("si", 2, "si", 1))), -40, None),
            ("clipper symmetric", lambda: C.hard_clip(x, HC), None, -90),
            ("clipper 2:1 diodes", lambda: C.hard_clip(x, dict(HC, diodes=("si", 2, "si", 1))),
             -40, None),
            ("fuzz", lambda: C.fuzz(x, dict(q1="si", q2="si", fuzz=1.0, oversample=4)), -20, None),
        ]
        for name, run, h2_min, h2_max in cases:
            y = run()
            h2 = harmonic_db(y, 220.0, 2)
            h3 = harmonic_db(y, 220.0, 3)
            with self.subTest(name):
                self.assertGreater(h3, -40)  # it does distort
                if h2_min is not None:
                    self.assertGreater(h2, h2_min)
                if h2_max is not None:
                    self.assertLess(h2, h2_max)

    def test_diode_node_settles_on_the_dc_solution(self):
        isf, nvf, isr, nvr = C.diode_params("si", 2, "led", 1)
        for i_in in (-3e-3, -1e-5, 0.0, 2e-7, 4e-4, 5e-2):
            v, _ = C.solve_diode_node(np.full(4000, i_in), 10e-9, 1e-4, isf, nvf, isr, nvr,
                                      1.0 / 384000)
            x = v[-1]
            resid = i_in - 1e-4 * x - (isf * np.expm1(x / nvf) - isr * np.expm1(-x / nvr))
            with self.subTest(i_in=i_in):
                self.assertLess(abs(resid), 1e-9 + 1e-6 * abs(i_in))

    def test_oversampling_keeps_aliases_out_of_the_audio_band(self):
        # a 9 kHz tone clipped hard has harmonics at 27, 45 kHz ... that fold back
        # unless the clipper runs oversampled behind a proper decimation filter
        t = np.arange(FS) / FS
        x = 0.5 * np.sin(2 * np.pi * 9000.0 * t)
        hc = dict(HC, tone=("lp", 20000.0))

        def alias_db(p):
            y = C.hard_clip(x, p)[FS // 2:]
            w = np.blackman(len(y))
            s = np.abs(np.fft.rfft(y * w))
            f = np.fft.rfftfreq(len(y), 1 / FS)
            fund = s[np.abs(f - 9000) < 20].max()
            near = np.zeros_like(f, dtype=bool)
            for h in (9000.0, 18000.0):
                near |= np.abs(f - h) < 60
            band = (f > 100) & (f < 19000) & ~near
            return 20 * np.log10(s[band].max() / fund)

        self.assertLess(alias_db(hc), -70)
        self.assertGreater(alias_db(dict(hc, oversample=1)), -50)


class BiasShift(unittest.TestCase):
    def test_loud_burst_moves_the_fuzz_bias_and_it_recovers(self):
        p = dict(q1="ge", q2="ge", fuzz=1.0, oversample=4)
        t = np.arange(int(0.3 * FS)) / FS
        burst = np.sin(2 * np.pi * 110.0 * t)
        _, v0, v_burst = C.fuzz(np.concatenate([burst, np.zeros(48)]), p, return_state=True)
        _, _, v_rest = C.fuzz(np.concatenate([burst, np.zeros(FS)]), p, return_state=True)
        self.assertGreater(np.max(np.abs(v_burst - v0)), 0.05)
        self.assertLess(np.max(np.abs(v_rest - v0)), 0.01)


if __name__ == "__main__":
    unittest.main()
