"""The capture's training pieces: the standard layout as the runtime plays it, and the
trainer's deadline."""
import os
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import numpy as np
import torch

from . import _path
import audio
import catalogue
import layouts
import model
import train


class StandardLayout(unittest.TestCase):
    def test_nam_run_plays_the_network_as_trained(self):
        nam_run = Path(os.environ.get("NAM_RUN", _path.ROOT / "build" / "tools" / "nam-run"))
        if not nam_run.exists():
            self.skipTest("nam-run is not built")
        torch.manual_seed(3)
        net = layouts.StandardWaveNet(head_scale=0.5)
        with torch.no_grad():
            for p in net.parameters():
                p.add_(0.2 * torch.randn_like(p))
        w = net.export_weights()
        self.assertEqual(len(w), 13802)
        x = (0.4 * np.random.default_rng(4).standard_normal(12000)).astype(np.float32)
        y = net.process(x)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "std.nam")
            with open(path, "w") as f:
                f.write(model.dumps(layouts.document("standard", w, {"name": "std"})))
            summary = subprocess.run([str(nam_run), path], capture_output=True, text=True)
            self.assertIn("receptive field   4092 samples", summary.stdout)
            np.asarray(x, "<f4").tofile(os.path.join(tmp, "in.f32"))
            for flags, within in (([ "--fast-tanh"], 1e-5), ([], 1e-2)):
                with self.subTest(flags):
                    subprocess.run([str(nam_run), path, os.path.join(tmp, "in.f32"),
                                    os.path.join(tmp, "out.f32")] + flags, check=True)
                    z = np.fromfile(os.path.join(tmp, "out.f32"), "<f4")
                    self.assertLess(np.max(np.abs(z - y)) / np.max(np.abs(y)), within)

    def test_weights_round_trip(self):
        net = layouts.StandardWaveNet()
        w = np.arange(13802, dtype=np.float32) / 13802.0
        np.testing.assert_array_equal(net.import_weights(w).export_weights(), w)
        with self.assertRaises(ValueError):
            net.import_weights(w[:-1])


class Deadline(unittest.TestCase):
    def test_a_run_past_its_deadline_finishes_with_what_it_has(self):
        x = audio.make_audio(1.6, seed=7)
        y = catalogue.render("TOAD", x, level=0.5)
        cut = int(1.0 * audio.FS)
        data = {"train": (x[:cut], y[:cut]), "val": (x[cut:cut + 14000], y[cut:cut + 14000]),
                "test": (x[cut + 14000:], y[cut + 14000:])}
        cfg = train.Config(steps=50, batch=2, segment=512, warmup=2, val_every=20, ckpt_every=20)
        seen = []
        with tempfile.TemporaryDirectory() as tmp:
            res = train.train("CAP", data, cfg, work=tmp, log=lambda *_: None, seed=1,
                              flip=False, progress=lambda s, n, t: seen.append((s, n)),
                              stop_at=time.time() - 1.0)
            self.assertEqual(res["steps"], 1)
            self.assertEqual([h[0] for h in res["history"]], [1])
            self.assertTrue(np.isfinite(res["test_esr"]))
            self.assertEqual(seen, [(1, 50)])
            # finished: the same call again takes no step
            self.assertEqual(train.load_result("CAP", tmp)["steps"], 1)


if __name__ == "__main__":
    unittest.main()
