"""The LV2 build as a Linux host sees it: Debian's lv2ls and lv2info find and describe it
on the LV2 path, and a small lilv host (lv2_render_host) renders through it to the same
output as hollowgrit-render with the same settings, once the latency the LV2 reports is
taken off.

CTest sets LV2_PATH (the folder holding HOLLOWGRIT.lv2), HOLLOWGRIT_LV2_URI,
LV2_RENDER_HOST, HOLLOWGRIT_RENDER and DEMO_RIFF."""
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
import soundfile as sf

VARIABLES = ["LV2_PATH", "HOLLOWGRIT_LV2_URI", "LV2_RENDER_HOST", "HOLLOWGRIT_RENDER", "DEMO_RIFF"]
# Both renders run the same compiled processor in blocks of the same size, so they agree to
# float rounding; 1e-6 (-120 dBFS) leaves room for nothing audible.
TOLERANCE = 1e-6
# Both pedals, the gate, tight, the EQ and the cabinet all engaged; profile changes are left
# out, since a host's profile change is loaded on the plug-in's loader thread, a few blocks
# later.
SETTINGS = {"pedalBBypass": 0, "pedalAMix": 0.8, "gateThreshold": -60, "tight": 0.3, "tone": 25, "mid": 3,
            "shape": 2, "input": 3, "output": -2, "cabActive": 1, "cabModel": 6, "cabLowCut": 80,
            "cabHighCut": 9000}


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)


def reported_latency(stdout):
    return int(re.search(r"latency: (\d+) samples", stdout).group(1))


class Lv2Plugin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [v for v in VARIABLES if not os.environ.get(v)]
        if missing:
            raise RuntimeError(f"these variables must be set: {missing}")
        cls.uri = os.environ["HOLLOWGRIT_LV2_URI"]

    def test_lv2ls_and_lv2info_find_and_describe_it(self):
        self.assertIn(self.uri, run(["lv2ls"]).stdout.split())
        info = run(["lv2info", self.uri])
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertRegex(info.stdout, r"Name:\s+HOLLOWGRIT")
        self.assertRegex(info.stdout, r"Author:\s+Tallowmere Sound")
        self.assertRegex(info.stdout, r"Has latency:\s+yes")
        ports = re.findall(r"Port (\d+):\n((?:\t\t.*\n)+)", info.stdout)
        by_symbol = {re.search(r"Symbol:\s+(\S+)", body).group(1): body for _, body in ports}
        self.assertEqual(sorted(by_symbol), sorted(["audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2",
                                                    "in", "out", "latency", "freeWheeling", "enabled"]))
        for symbol in ("audio_in_1", "audio_in_2"):
            self.assertIn("lv2core#AudioPort", by_symbol[symbol])
            self.assertIn("lv2core#InputPort", by_symbol[symbol])
        for symbol in ("audio_out_1", "audio_out_2"):
            self.assertIn("lv2core#OutputPort", by_symbol[symbol])
        self.assertIn("lv2core#reportsLatency", by_symbol["latency"])
        self.assertIn("atom#AtomPort", by_symbol["in"])

    def test_renders_like_hollowgrit_render_after_the_reported_latency(self):
        with tempfile.TemporaryDirectory() as folder:
            work = Path(folder)
            # A stereo riff at 44.1 kHz, where the pedals resample and the latency is not 0;
            # the channels differ so that a swapped or shared channel shows.
            run([os.environ["DEMO_RIFF"], str(work / "riff.wav"), "--rate", "44100"]).check_returncode()
            riff, rate = sf.read(work / "riff.wav", dtype="float32")
            stereo = np.stack([riff, 0.5 * np.roll(riff, 5000)], axis=1)
            sf.write(work / "in.wav", stereo, rate, subtype="FLOAT")

            sets = [f"{key}={value}" for key, value in SETTINGS.items()]
            direct = run([os.environ["HOLLOWGRIT_RENDER"], str(work / "in.wav"), str(work / "direct.wav"), "--align",
                          *[a for s in sets for a in ("--set", s)]])
            self.assertEqual(direct.returncode, 0, direct.stderr)
            hosted = run([os.environ["LV2_RENDER_HOST"], self.uri, str(work / "in.wav"), str(work / "lv2.wav"),
                          "--block", "512", *[a for s in sets for a in ("--set", s)]])
            self.assertEqual(hosted.returncode, 0, hosted.stderr)

            latency = reported_latency(hosted.stdout)
            self.assertEqual(latency, reported_latency(direct.stdout))
            self.assertEqual(latency, 114)
            aligned, _ = sf.read(work / "direct.wav", dtype="float64")
            through_lv2, _ = sf.read(work / "lv2.wav", dtype="float64")
            self.assertEqual(through_lv2.shape, stereo.shape)
            overlap = len(stereo) - latency
            difference = np.abs(through_lv2[latency:] - aligned[:overlap]).max()
            print(f"lv2 vs hollowgrit-render: latency {latency}, max difference {difference:.3g}")
            self.assertLessEqual(difference, TOLERANCE)
            # The settings reached the plug-in: the result is not the default board's.
            default = run([os.environ["HOLLOWGRIT_RENDER"], str(work / "in.wav"), str(work / "default.wav"),
                           "--align"])
            default.check_returncode()
            plain, _ = sf.read(work / "default.wav", dtype="float64")
            self.assertGreater(np.abs(through_lv2[latency:] - plain[:overlap]).max(), 0.01)


if __name__ == "__main__":
    unittest.main()
