"""The pair checks: what is refused, with which line, and what a good pair measures."""
import tempfile
import unittest
from pathlib import Path

import numpy as np
import soundfile
from scipy import signal as sps

from . import _path  # noqa: F401
import capture_signal
import gear
import pair

FS = capture_signal.FS


def drive(x):
    """A quick stand-in pedal: a low-pass into a soft clipper, levelled to about -20 dBFS."""
    b, a = sps.butter(1, 2500.0, fs=FS)
    return 0.3 * np.tanh(5.0 * sps.lfilter(b, a, np.asarray(x, np.float64)))


def marks_distance():
    spans = capture_signal.cached()[1]
    centre = lambda s: 0.5 * (s[0] + s[1])
    return centre(spans["end_mark"]) - centre(spans["start_mark"])


class Fixtures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x, cls.spans, _ = capture_signal.cached()
        cls.y = drive(cls.x)
        cls.sig = cls.x[:, None].astype(np.float64)

    def recording(self, y=None, **iface):
        iface.setdefault("noise_db", -90.0)
        iface.setdefault("drift_db", 0.0)
        return gear.record(self.y if y is None else y, gear.Interface(**iface))

    def check(self, rec, rate=FS, subtype="PCM_24", sig=None):
        rec = np.asarray(rec, np.float64)
        rec = rec[:, None] if rec.ndim == 1 else rec
        return pair.check_audio(self.sig if sig is None else sig, FS, rec, rate, subtype,
                                "sig.wav", "rec.wav")

    def refused(self, rec, words, **kw):
        with self.assertRaises(pair.PairError) as cm:
            self.check(rec, **kw)
        msg = str(cm.exception)
        for w in words:
            self.assertIn(w, msg)
        self.assertNotIn("\n", msg)
        return msg


class Refusals(Fixtures):
    def test_broken_pairs_are_refused_with_their_reason(self):
        good = self.recording(latency=240.0)
        n = len(self.x)
        clipped = np.clip(good * 8.0, -1.0, 1.0)
        cases = [
            ("swapped", lambda: self.check(self.sig, sig=good[:, None]), ["swapped"]),
            ("the signal itself", lambda: self.check(self.x), ["capture signal itself"]),
            ("not the signal", lambda: self.check(good, sig=self.sig[::-1].copy()),
             ["not the capture signal"]),
            ("wrong rate", lambda: self.check(good, rate=44100), ["44100 Hz", "48000"]),
            ("cut short", lambda: self.check(good[:int(0.6 * n)]), ["shorter", "whole signal"]),
            ("far too long", lambda: self.check(np.concatenate([good, np.zeros(90 * FS)])),
             ["far longer"]),
            ("digital silence", lambda: self.check(np.zeros(n + FS)), ["silent", "digital"]),
            ("only noise", lambda: self.check(1e-3 * np.random.default_rng(1)
                                              .standard_normal(n + FS)), ["silent", "-60 dBFS"]),
            ("clipped at full scale", lambda: self.check(clipped), ["clipped", "held"]),
            ("clipped lower down", lambda: self.check(np.clip(good, -0.05, 0.05)),
             ["clipped", "-26.0 dBFS"]),
            ("clipped, noise after", lambda: self.check(
                clipped + 2e-5 * np.random.default_rng(2).standard_normal(len(clipped))),
             ["clipped", "pile up"]),
            ("16-bit clipped", lambda: self.check(np.round(clipped * 32767) / 32768,
                                                  subtype="PCM_16"), ["clipped"]),
            ("too noisy", lambda: self.check(self.recording(noise_db=-32.0)), ["too noisy"]),
            ("level jumps", lambda: self.check(self.recording(drift_db=5.0)), ["+4.", "dB"]),
        ]
        for name, run, words in cases:
            with self.subTest(name):
                with self.assertRaises(pair.PairError) as cm:
                    run()
                msg = str(cm.exception)
                for w in words:
                    self.assertIn(w, msg)
                self.assertNotIn("\n", msg)

    def test_missing_marks(self):
        s0, s1 = self.spans["start_mark"]
        e0, e1 = self.spans["end_mark"]
        for where, (a, b) in (("start", (s0, s1)), ("end", (e0, e1))):
            y = self.y.copy()
            y[a:b + FS // 10] = 0.0
            with self.subTest(where):
                self.refused(self.recording(y=y, latency=100.0),
                             ["the %s mark is missing" % where])

    def test_a_recording_that_stops_before_the_end_mark(self):
        # long enough in samples, but with 1.7 s of lead-in the end mark falls off
        rec = self.recording(latency=1.7 * FS, tail=0.0)[:len(self.x) + FS // 10]
        self.refused(rec, ["too early", "end mark"])

    def test_a_clock_that_runs_off(self):
        # the recording played back 100 ppm fast: the end mark arrives 24 samples early
        y = sps.resample_poly(self.y, 10000, 10001)
        self.refused(self.recording(y=y, latency=300.0), ["clock", "resampling"])

    def test_stereo(self):
        rec = self.recording(latency=50.0)
        p = self.check(np.stack([np.zeros_like(rec), rec], axis=1))
        self.assertIn("channel 2 holds the recording", p.notes[0])
        other = 0.5 * self.recording(latency=70.0)
        n = min(len(rec), len(other))
        self.refused(np.stack([rec[:n], other[:n]], axis=1), ["2 channels that differ"])


class Measurements(Fixtures):
    def test_latency_is_found_within_a_sample(self):
        # (latency in samples, the gear): a gear that only scales shows its latency
        # exactly; a filtered, clipping one starts its response within a sample of it
        scale = lambda x: 0.2 * np.asarray(x, np.float64)
        cases = [(0.0, scale, 0.05), (1.0, scale, 0.05), (37.3, scale, 0.05),
                 (211.0, scale, 0.05), (4000.5, scale, 0.05), (2.3 * FS, scale, 0.05),
                 (5.0, None, 1.0), (211.4, None, 1.0), (1499.0, None, 1.0)]
        for latency, gear_fn, within in cases:
            y = None if gear_fn is None else gear_fn(self.x)
            with self.subTest(latency=latency, gear="scale" if gear_fn else "drive"):
                p = self.check(self.recording(y=y, latency=latency))
                self.assertAlmostEqual(p.latency, latency, delta=within)
                self.assertAlmostEqual(p.end_latency, latency, delta=within)
                # the aligned recording starts up to a sample and a half early, never
                # late: a causal model can learn a delay but cannot run ahead
                self.assertGreaterEqual(latency - p.shift, 0.0 if gear_fn else -0.5)
                self.assertLessEqual(latency - p.shift, 1.5)

    def test_drift_is_found_and_removed(self):
        tail = 1.0
        for drift in (-1.5, -0.2, 0.0, 0.4, 2.5):
            latency = 150.0
            rec = self.recording(latency=latency, drift_db=drift, tail=tail)
            # gear.record ramps the gain in dB over the whole recording
            expected = drift * marks_distance() / (len(rec) - 1)
            with self.subTest(drift=drift):
                p = self.check(rec)
                self.assertAlmostEqual(p.drift_db, expected, delta=0.02)
                # after its removal the two marks' responses are as loud
                a = p.recording[slice(*self.spans["start_mark"])]
                b = p.recording[slice(*self.spans["end_mark"])]
                self.assertAlmostEqual(20 * np.log10(np.std(b) / np.std(a)), 0.0, delta=0.03)

    def test_levels(self):
        p = self.check(self.recording(latency=10.0, noise_db=-80.0))
        self.assertAlmostEqual(p.noise_floor_db, -80.0, delta=1.0)
        played = self.y[slice(*self.spans["playing_train"])]
        self.assertAlmostEqual(p.level_db, 20 * np.log10(np.std(played)), delta=0.2)
        self.assertEqual(p.notes, [])

    def test_a_recording_cut_at_the_signals_length_is_enough(self):
        # a recorder that stops with the playback loses part of the last silence only
        rec = self.recording(latency=0.4 * FS)[:len(self.x)]
        p = self.check(rec)
        self.assertAlmostEqual(p.latency, 0.4 * FS, delta=1.0)
        self.assertEqual(len(p.recording), len(self.x))

    def test_a_peak_held_flat_is_not_yet_clipping_three_are(self):
        base = self.recording(latency=120.0)
        top = np.abs(base).max()
        first = self.spans["playing_train"][0] + 120
        for count in (1, 3):
            rec = base.copy()
            # the loudest sample of each of `count` seconds of playing and its two
            # neighbours held at the recording's extreme
            for a in range(first, first + count * FS, FS):
                k = a + int(np.argmax(np.abs(rec[a:a + FS])))
                rec[k - 1:k + 2] = np.sign(rec[k]) * top
            with self.subTest(count=count):
                if count == 1:
                    self.assertEqual(self.check(rec).notes, [])
                else:
                    self.refused(rec, ["clipped", "samples are held at its extremes"])

    def test_strong_saturation_is_not_clipping(self):
        # a fuzz's squared-off output, filtered as any gear's output stage filters it,
        # then recorded with the interface's noise: nothing sits at one value
        b, a = sps.butter(2, 6000.0, fs=FS)
        y = 0.6 * sps.lfilter(b, a, np.tanh(40.0 * self.x))
        p = self.check(self.recording(y=y, latency=64.0, noise_db=-96.0))
        self.assertEqual(p.notes, [])


class Files(Fixtures):
    def test_files_as_a_user_gives_them(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            sig = tmp / "signal.wav"
            soundfile.write(str(sig), self.x, FS, subtype="FLOAT")
            rec = tmp / "take.wav"
            gear.write(rec, self.recording(latency=99.0))
            p = pair.check(sig, rec)
            self.assertAlmostEqual(p.latency, 99.0, delta=1.0)
            low = tmp / "low.wav"
            soundfile.write(str(low), np.zeros(4410), 44100)
            text = tmp / "notes.wav"
            text.write_text("not audio")
            cases = [((sig, low), ["low.wav is at 44100 Hz"]),
                     ((low, sig), ["swapped"]),
                     ((sig, text), ["cannot be read as audio"]),
                     ((sig, tmp / "none.wav"), ["does not exist"]),
                     ((rec, sig), ["swapped"])]
            for (a, b), words in cases:
                with self.subTest(a=a.name, b=b.name):
                    with self.assertRaises(pair.PairError) as cm:
                        pair.check(a, b)
                    for w in words:
                        self.assertIn(w, str(cm.exception))


if __name__ == "__main__":
    unittest.main()
