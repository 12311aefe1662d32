"""A capture of a few minutes, stopped and resumed as a user would, on stand-in gear the
profiles do not hold; the model it writes must follow the gear and play in the board.
(tools/capture/selftest.py is the full-length run, with the tighter bound.)"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np
import soundfile

from . import _path
import capture_signal
import gear
import layouts
import model as wavenet
import train

MINUTES = 3.0
MAX_ESR = 0.15          # a full capture reaches 0.02 (docs/capture.md); three minutes, less
SLACK_SECONDS = 60.0    # past the budget: starting Python twice, the resume, a busy machine
INTERFACE = gear.Interface(latency=157.3, noise_db=-88.0, drift_db=-0.4, tail=0.5, seed=5)
CAPTURE = ["/usr/bin/python3", str(_path.ROOT / "tools" / "capture" / "capture.py")]


def tool(env, default):
    path = Path(os.environ.get(env, _path.ROOT / "build" / "tools" / default))
    return path if path.exists() else None


class QuickCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = Path(cls.tmp.name)
        x, cls.spans, _ = capture_signal.cached()
        subprocess.run(CAPTURE + ["signal", "sig.wav"], cwd=cls.dir, check=True,
                       capture_output=True)
        cls.x = x
        cls.y = gear.render("SELFTEST", x, oversample=2)
        gear.write(cls.dir / "rec.wav", gear.record(cls.y, INTERFACE))
        cmd = CAPTURE + ["train", "sig.wav", "rec.wav", "--name", "quick",
                         "--minutes", str(MINUTES)]
        t0 = time.time()
        # stopped once its first checkpoint is down, then the same command again
        first = subprocess.Popen(cmd, cwd=cls.dir, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        ckpt = cls.dir / "quick.capture-work" / "plain" / "capture" / "ckpt.pt"
        while not ckpt.exists() and first.poll() is None and time.time() - t0 < 600:
            time.sleep(0.5)
        first.send_signal(signal.SIGINT)
        cls.first_out, cls.first_err = first.communicate()
        cls.first_code = first.returncode
        cls.after_stop = sorted(os.listdir(cls.dir))
        cls.second = subprocess.run(cmd, cwd=cls.dir, capture_output=True, text=True)
        cls.wall = time.time() - t0

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_stopped_then_resumed_within_its_time(self):
        self.assertEqual(self.first_code, 130, self.first_err)
        self.assertIn("run the same command again to resume", self.first_err)
        self.assertNotIn("quick.nam", self.after_stop)
        self.assertEqual(self.second.returncode, 0, self.second.stderr)
        self.assertIn("resuming the stopped capture", self.second.stdout)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["quick.nam", "quick.png", "rec.wav", "sig.wav"])
        self.assertLess(self.wall, MINUTES * 60.0 + SLACK_SECONDS)

    def test_the_pair_was_measured(self):
        out = self.first_out
        latency = float(out.split("latency ")[1].split(" samples")[0])
        self.assertAlmostEqual(latency, INTERFACE.latency, delta=1.5)
        self.assertIn("level drift -0.", out)

    def test_the_model_follows_the_gear(self):
        with open(self.dir / "quick.nam") as f:
            doc = json.load(f)
        meta = doc["metadata"]
        self.assertEqual(meta["name"], "quick")
        self.assertEqual(meta["layout"], "small")
        self.assertEqual(set(meta["date"]), {"year", "month", "day", "hour", "minute", "second"})
        self.assertIn("held-out error (ESR) %.4f" % meta["esr"], self.second.stdout)
        self.assertLessEqual(meta["esr"], MAX_ESR)
        # against the gear itself, free of the interface's noise and drift, delayed as the
        # model learnt it: the true latency less the samples cut from the recording
        weights = np.asarray(doc["weights"], np.float32)
        test = slice(*self.spans["test"])
        out = layouts.LAYOUTS["small"][0]().import_weights(weights).process(self.x[test])
        late = INTERFACE.latency - meta["capture"]["aligned_samples"]
        self.assertTrue(0.0 <= late <= 1.5, late)
        against_gear = train.esr(gear.delay(self.y, late)[test], out)
        self.assertLessEqual(against_gear, MAX_ESR)
        print("\nquick capture: held-out ESR %.4f, against the gear %.4f, %d steps, %.0f s "
              "in all" % (meta["esr"], against_gear, meta["capture"]["steps"], self.wall),
              file=sys.stderr)
        # its stated loudness is the gear's, within what its error allows
        gear_loudness = gear.TARGET_LOUDNESS + INTERFACE.gain_db
        self.assertAlmostEqual(meta["loudness"], gear_loudness, delta=1.5)
        self.assertEqual(doc["config"], wavenet.config(float(weights[-1])))

    def test_the_board_plays_it(self):
        nam_run = tool("NAM_RUN", "nam-run")
        render = tool("HOLLOWGRIT_RENDER", "hollowgrit-render")
        if nam_run is None or render is None:
            self.skipTest("nam-run and hollowgrit-render are not built")
        summary = subprocess.run([str(nam_run), str(self.dir / "quick.nam")],
                                 capture_output=True, text=True)
        self.assertEqual(summary.returncode, 0, summary.stderr)
        self.assertIn("weights           1871", summary.stdout)
        outs = {}
        for name, extra in (("profile", []), ("a", ["--model-a", "quick.nam"]),
                            ("b", ["--model-b", "quick.nam", "--set", "pedalBBypass=off"])):
            wav = "board-%s.wav" % name
            r = subprocess.run([str(render), "--demo", wav, "--set", "pedalAMix=1"] + extra,
                               cwd=self.dir, capture_output=True, text=True)
            with self.subTest(name):
                self.assertEqual(r.returncode, 0, r.stderr)
                y, rate = soundfile.read(str(self.dir / wav))
                os.unlink(self.dir / wav)
                self.assertEqual(rate, 48000)
                self.assertTrue(np.all(np.isfinite(y)))
                self.assertGreater(np.sqrt(np.mean(y ** 2)), 10 ** (-50 / 20))
                outs[name] = y
        self.assertGreater(np.max(np.abs(outs["a"] - outs["profile"])), 0.01)


if __name__ == "__main__":
    unittest.main()
