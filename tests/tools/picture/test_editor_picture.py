"""The editor drawn without a window: the picture has the editor's size, shows the board
with its controls drawn over the background, and is the picture the README shows.

CTest sets HOLLOWGRIT_PICTURE to the built hollowgrit-picture."""
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parents[3]
BACKGROUND = ROOT / "plugin" / "resources" / "background_new.png"
COMMITTED = ROOT / "docs" / "hollowgrit.png"
# Base rectangles (x, y, w, h) of controls drawn over the background at scale 1.
INPUT_KNOB = (166, 186, 128, 128)
PEDAL_A_NAME = (182, 526, 156, 78)


def rgb(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"), dtype=np.float64)


def region(pixels, rect):
    x, y, w, h = rect
    return pixels[y:y + h, x:x + w]


class EditorPicture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tool = os.environ.get("HOLLOWGRIT_PICTURE")
        if not tool:
            raise RuntimeError("HOLLOWGRIT_PICTURE must name the built hollowgrit-picture")
        cls.temp = tempfile.TemporaryDirectory()
        cls.path = Path(cls.temp.name) / "editor.png"
        subprocess.run([tool, str(cls.path)], check=True, capture_output=True, timeout=120)
        cls.pixels = rgb(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_has_the_editors_default_size(self):
        with Image.open(self.path) as image:
            self.assertEqual(image.size, (1000, 800))

    def test_is_not_blank(self):
        colours = np.unique(self.pixels.reshape(-1, 3), axis=0)
        self.assertGreater(len(colours), 1000)
        self.assertGreater(self.pixels.std(), 20.0)

    def test_draws_the_controls_over_the_background(self):
        background = rgb(BACKGROUND)
        for rect in (INPUT_KNOB, PEDAL_A_NAME):
            with self.subTest(rect=rect):
                difference = np.abs(region(self.pixels, rect) - region(background, rect)).mean()
                self.assertGreater(difference, 5.0)

    def test_matches_the_committed_picture(self):
        committed = rgb(COMMITTED)
        self.assertEqual(committed.shape, self.pixels.shape)
        # Text is drawn with the embedded fonts, so only rounding may differ.
        differing = (np.abs(committed - self.pixels).max(axis=2) > 16).mean()
        self.assertLess(differing, 0.001, "docs/hollowgrit.png is out of date: run scripts/picture.sh")


if __name__ == "__main__":
    unittest.main()
