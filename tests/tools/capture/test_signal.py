"""The capture signal: the demo riff as the C++ tool plays it, and parts that keep the
held-out passage apart from everything trained on."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
import soundfile

from . import _path
import capture_signal
import layouts
import model
import riff

FS = capture_signal.FS


class DemoRiff(unittest.TestCase):
    def test_the_same_samples_as_the_demo_riff_tool(self):
        tool = Path(os.environ.get("DEMO_RIFF", _path.ROOT / "build" / "tools" / "demo-riff"))
        if not tool.exists():
            self.skipTest("demo-riff is not built")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "riff.wav")
            subprocess.run([str(tool), out], check=True, capture_output=True)
            want, rate = soundfile.read(out)
        self.assertEqual(rate, FS)
        got = riff.render(FS)
        self.assertEqual(len(got), len(want))
        # the tool writes 32-bit float
        self.assertLess(np.max(np.abs(got - want)), 1e-7)


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x, cls.spans, cls.hz = capture_signal.cached()

    def test_parts(self):
        x, spans = self.x, self.spans
        self.assertEqual(x.dtype, np.float32)
        self.assertTrue(180.0 < len(x) / FS < 300.0)
        self.assertLessEqual(np.max(np.abs(x)), 1.0)
        # the marks are one burst, at both ends
        a, b = (x[slice(*spans[k])] for k in ("start_mark", "end_mark"))
        np.testing.assert_array_equal(a, b)
        self.assertLess(spans["start_mark"][0], FS)
        self.assertGreater(spans["end_mark"][0], len(x) - 3 * FS)
        for name in ("floor", "end_floor"):
            self.assertEqual(np.max(np.abs(x[slice(*spans[name])])), 0.0)
        for name in ("tones_train", "tones_val"):
            s, e = spans[name]
            self.assertEqual(e - s, len(self.hz[name]) * int(capture_signal.TONE_SECONDS * FS))
        # the riff at four levels, each the demo riff itself
        demo = riff.render(FS)
        for i, gain in enumerate(capture_signal.RIFF_GAINS_DB):
            part = x[slice(*spans["riff_%d" % i])]
            np.testing.assert_allclose(part, demo * 10 ** (gain / 20), atol=1e-6)

    def test_held_out_passage_is_apart_from_training(self):
        # training, validation and held-out spans do not overlap, and silence longer than
        # either network's memory lies between them (the recording there carries nothing
        # of what came before)
        spans = self.spans
        memory = max(model.RECEPTIVE_FIELD, layouts.StandardWaveNet.receptive_field)
        order = [spans["train"], spans["val"], spans["test"], spans["end_mark"]]
        for (s0, e0), (s1, e1) in zip(order, order[1:]):
            self.assertGreaterEqual(s1 - e0, memory)
            self.assertEqual(np.max(np.abs(self.x[e0:s1])), 0.0)
        self.assertTrue(spans["tones_val"][0] >= spans["val"][0]
                        and spans["tones_val"][1] <= spans["val"][1])

    def test_the_same_signal_every_time(self):
        again = capture_signal.build()
        np.testing.assert_array_equal(again[0], self.x)
        self.assertEqual(again[1], self.spans)


if __name__ == "__main__":
    unittest.main()
