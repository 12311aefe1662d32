"""The capture command's promises about files: what it writes, what it refuses to touch."""
import io
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
import soundfile

from . import _path
import capture
import capture_signal
import gear
import pair

CAPTURE = [str(_path.ROOT / "scripts" / "capture.sh")]
PYTHON_CAPTURE = ["/usr/bin/python3", str(_path.ROOT / "tools" / "capture" / "capture.py")]


def run(args, cwd):
    return subprocess.run(PYTHON_CAPTURE + args, cwd=cwd, capture_output=True, text=True)


class Signal(unittest.TestCase):
    def test_written_refused_over_an_existing_file_replaced_with_force(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run(CAPTURE + ["signal", "sig.wav"], cwd=tmp, capture_output=True,
                               text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            x, rate = soundfile.read(os.path.join(tmp, "sig.wav"), always_2d=True)
            self.assertEqual(rate, 48000)
            self.assertTrue(pair.is_capture_signal(x, rate))
            self.assertGreater(len(x) / rate, 180.0)
            self.assertEqual(sorted(os.listdir(tmp)), ["sig.wav"])

            mine = Path(tmp) / "mine.wav"
            mine.write_bytes(b"a take I want to keep")
            r = run(["signal", "mine.wav"], tmp)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr.count("\n"), 1)
            self.assertIn("mine.wav exists", r.stderr)
            self.assertEqual(mine.read_bytes(), b"a take I want to keep")
            r = run(["signal", "mine.wav", "--force"], tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(pair.is_capture_signal(*soundfile.read(str(mine), always_2d=True)))

            r = run(["signal", "sig.flac"], tmp)
            self.assertEqual(r.returncode, 2)
            self.assertIn("WAV", r.stderr)
            self.assertEqual(sorted(os.listdir(tmp)), ["mine.wav", "sig.wav"])


class Train(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        d = Path(cls.tmp.name)
        x = capture_signal.cached()[0]
        soundfile.write(str(d / "sig.wav"), x, 48000, subtype="FLOAT")
        gear.write(d / "rec.wav", gear.record(0.3 * np.tanh(3.0 * x)))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def listing(self):
        return sorted(os.listdir(self.tmp.name))

    def test_refusals_come_before_any_training_and_leave_the_folder_as_it_was(self):
        d = Path(self.tmp.name)
        (d / "kept.nam").write_text("my earlier capture")
        (d / "other.png").write_text("my earlier picture")
        # a recording whose name an output would take, even with --force
        os.link(d / "rec.wav", d / "take.png")
        before = self.listing()
        cases = [
            (["--name", "kept"], "kept.nam exists"),
            (["--name", "other"], "other.png exists"),
            (["--name", "take", "--force"], "never replaced"),
            (["--name", "nowhere/x"], "does not exist"),
            (["--name", "x", "--minutes", "0"], "--minutes"),
        ]
        for extra, words in cases:
            recorded = "take.png" if "take" in extra else "rec.wav"
            with self.subTest(extra):
                r = run(["train", "sig.wav", recorded] + extra, self.tmp.name)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(words, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1)
                self.assertEqual(self.listing(), before)
        self.assertEqual((d / "kept.nam").read_text(), "my earlier capture")
        # a broken pair: the pair check's line, and nothing written
        r = run(["train", "rec.wav", "sig.wav", "--name", "x"], self.tmp.name)
        self.assertEqual(r.returncode, 2)
        self.assertIn("swapped", r.stderr)
        self.assertEqual(self.listing(), before)
        for f in ("kept.nam", "other.png", "take.png"):
            os.unlink(d / f)


class Publish(unittest.TestCase):
    def test_an_interrupted_write_leaves_nothing_and_an_existing_file_is_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            target = Path(tmp) / "m.nam"

            def broken(path):
                Path(path).write_text("half a mod")
                raise KeyboardInterrupt

            with self.assertRaises(KeyboardInterrupt):
                capture.publish(target, broken, force=False)
            self.assertEqual(os.listdir(tmp), [])

            target.write_text("theirs")
            with self.assertRaises(capture.Refusal):
                capture.publish(target, lambda p: Path(p).write_text("mine"), force=False)
            self.assertEqual(target.read_text(), "theirs")
            capture.publish(target, lambda p: Path(p).write_text("mine"), force=True)
            self.assertEqual(target.read_text(), "mine")
            self.assertEqual(os.listdir(tmp), ["m.nam"])


class Grades(unittest.TestCase):
    def test_bands(self):
        cases = [(0.0, "excellent"), (0.0099, "excellent"), (0.01, "good"), (0.0299, "good"),
                 (0.03, "fair"), (0.2, "rough"), (0.5, "poor"), (3.0, "poor")]
        for esr, word in cases:
            with self.subTest(esr=esr):
                self.assertTrue(capture.grade(esr).startswith(word))


class ProgressLine(unittest.TestCase):
    def test_off_a_terminal_a_line_every_tenth_ending_at_the_whole(self):
        out = io.StringIO()
        bar = capture.Progress([("plain", 40, 1.0), ("aliasing-aware", 10, 2.0)], stream=out)
        for s in range(1, 41):
            bar.update(0, s)
        for s in range(1, 11):
            bar.update(1, s)
        lines = out.getvalue().splitlines()
        self.assertEqual([int(l.split("%")[0].split("]")[1]) // 10 for l in lines],
                         list(range(len(lines))))
        self.assertIn("100%  aliasing-aware run, step 10 of 10, 0:00 left", lines[-1])
        self.assertTrue(all("left" in l for l in lines))


if __name__ == "__main__":
    unittest.main()
