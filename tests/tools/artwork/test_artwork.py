"""Checks the committed editor images against what the editor relies on."""
import math
import unittest

import numpy as np
from PIL import Image

from ._path import RESOURCES
import make_artwork as art

# The editor's contract, written out independently of the generator.
PIXEL_SIZES = {
    "about.png": (635, 358),
    "background.png": (800, 634),
    "background_new.png": (1000, 800),
    "info.png": (23, 23),
    "info_clicked.png": (23, 23),
    "lefty.png": (62, 36),
    "lefty_clicked.png": (62, 36),
    "lefty_hover.png": (62, 36),
    "light.png": (114, 58),
    "orangeknob101.png": (128, 12928),
    "pedal_toggle.png": (132, 71),
    "righty.png": (62, 36),
    "righty_clicked.png": (62, 36),
    "righty_hover.png": (62, 36),
}
# Drawn over the board, so everything outside the part itself must be clear.
OVERLAYS = ["info.png", "info_clicked.png", "lefty.png", "lefty_clicked.png", "lefty_hover.png",
            "righty.png", "righty_clicked.png", "righty_hover.png", "light.png",
            "orangeknob101.png", "pedal_toggle.png"]


def load(name):
    with Image.open(RESOURCES / name) as img:
        img.load()
        return img.copy()


def rgba(name):
    return np.asarray(load(name).convert("RGBA"), dtype=np.float64) / 255.0


def luminance(a):
    return a[..., 0] * 0.2126 + a[..., 1] * 0.7152 + a[..., 2] * 0.0722


class ResourceFiles(unittest.TestCase):
    def test_pixel_sizes(self):
        for name, size in PIXEL_SIZES.items():
            with self.subTest(name):
                self.assertEqual(load(name).size, size)

    def test_overlays_are_clear_around_the_part(self):
        for name in OVERLAYS:
            with self.subTest(name):
                img = load(name)
                self.assertEqual(img.mode, "RGBA")
                a = rgba(name)[..., 3]
                # Frame corners of every frame (knob: 101 stacked squares).
                step = 128 if name == "orangeknob101.png" else a.shape[0]
                for top in range(0, a.shape[0], step):
                    fr = a[top:top + step]
                    w = fr.shape[1] if name not in ("light.png", "pedal_toggle.png") else fr.shape[1] // 2
                    for left in range(0, fr.shape[1], w):
                        f = fr[:, left:left + w]
                        self.assertLess(max(f[0, 0], f[0, -1], f[-1, 0], f[-1, -1]), 0.05, (top, left))

    def test_backgrounds_are_opaque(self):
        for name in ("background_new.png", "background.png", "about.png"):
            with self.subTest(name):
                self.assertEqual(rgba(name)[..., 3].min(), 1.0)


class KnobStrip(unittest.TestCase):
    def test_pointer_sweeps_225_to_495_degrees_clockwise(self):
        strip = rgba("orangeknob101.png")
        ys, xs = np.mgrid[0:128, 0:128] + 0.5
        dx, dy = xs - 64, ys - 64
        on_cap = np.hypot(dx, dy) < 34
        for k in range(101):
            f = strip[k * 128:(k + 1) * 128]
            # The pointer is the only light cream mark on the cap.
            mark = (luminance(f) > 0.75) & on_cap
            self.assertGreater(mark.sum(), 40, f"frame {k}")
            ang = math.degrees(math.atan2(dx[mark].mean(), -dy[mark].mean()))
            # Clockwise from twelve o'clock; 225 deg is -135 in this range.
            expect = -135 + 270 * k / 100
            with self.subTest(frame=k):
                self.assertAlmostEqual(ang, expect, delta=2.5)


class TwoStateStrips(unittest.TestCase):
    def test_lamp_is_lit_when_active_and_dark_when_bypassed(self):
        lamp = rgba("light.png")
        lens = lambda f: f[24:34, 24:33]
        active, bypassed = lens(lamp[:, :57]), lens(lamp[:, 57:])
        self.assertGreater(active[..., 0].mean(), 0.8)
        self.assertLess(bypassed[..., 0].mean(), 0.4)

    def test_lamp_is_round_once_the_editor_stretches_it(self):
        # The editor stretches each 57 x 58 frame into 96.9 x 93.1, unevenly;
        # a lamp drawn round in the frame would come out 6 % too wide.
        lamp = rgba("light.png")
        ys, xs = np.mgrid[0:58, 0:57] + 0.5
        sx, sy = 96.9 / 57, 93.1 / 58
        for half in (0, 1):
            with self.subTest(frame=half):
                # Opaque bezel and lens only: the halo and shadow are translucent.
                w = np.clip((lamp[:, 57 * half:57 * half + 57, 3] - 0.9) * 10, 0, 1)
                cx, cy = (xs * w).sum() / w.sum(), (ys * w).sum() / w.sum()
                spread_x = math.sqrt((((xs - cx) * sx) ** 2 * w).sum() / w.sum())
                spread_y = math.sqrt((((ys - cy) * sy) ** 2 * w).sum() / w.sum())
                self.assertAlmostEqual(spread_x / spread_y, 1.0, delta=0.02)

    def test_footswitch_frames_differ_and_stay_centred(self):
        sw = rgba("pedal_toggle.png")
        up, down = sw[:, :66], sw[:, 66:]
        self.assertGreater(np.abs(up - down).max(), 0.2)
        for f in (up, down):
            ys, xs = np.nonzero(f[..., 3] > 0.95)
            self.assertAlmostEqual((xs.min() + xs.max() + 1) / 2, 33, delta=1.5)


class Board(unittest.TestCase):
    """Regions the editor paints into stay dark; labels sit under their controls."""

    @classmethod
    def setUpClass(cls):
        cls.lum = luminance(rgba("background_new.png"))

    def region(self, x0, y0, x1, y1):
        return self.lum[int(y0):int(y1), int(x0):int(x1)]

    def test_painted_regions_are_dark_wells(self):
        cases = {
            "pedal A name": (182 + 8, 526 + 8, 182 + 156 - 8, 526 + 78 - 8),
            "pedal B name": (656 + 8, 526 + 8, 656 + 156 - 8, 526 + 78 - 8),
            "input meters": (32, 170, 66, 710),
            "output meters": (932, 170, 966, 710),
            "input readout": (20, 736, 78, 758),
            "output readout": (922, 736, 980, 758),
        }
        for name, box in cases.items():
            with self.subTest(name):
                self.assertLess(self.region(*box).mean(), 0.06)

    def test_labels_are_printed_under_their_controls(self):
        # Bright silkscreen in a band just below each control's rectangle.
        cases = {
            "INPUT": (166, 322, 294, 348), "GATE": (344, 322, 472, 348),
            "TIGHT": (534, 322, 662, 348), "OUTPUT": (708, 322, 836, 348),
            "TONE": (369, 130, 425, 148), "MID": (472, 130, 528, 148), "SHAPE": (568, 130, 624, 148),
            "MIX (above)": (230, 390, 294, 408),
        }
        for name, box in cases.items():
            with self.subTest(name):
                band = self.region(*box)
                self.assertGreater(band.max(), 0.6)
                self.assertGreater((band > 0.5).sum(), 15)


class Reproducible(unittest.TestCase):
    def test_small_parts_match_the_committed_files(self):
        cases = {
            "lefty.png": lambda: art.arrow_button("left", "normal"),
            "righty_hover.png": lambda: art.arrow_button("right", "hover"),
            "lefty_clicked.png": lambda: art.arrow_button("left", "clicked"),
            "info.png": lambda: art.info_button(False),
            "info_clicked.png": lambda: art.info_button(True),
            "light.png": art.light_strip,
            "pedal_toggle.png": art.pedal_toggle,
        }
        for name, make in cases.items():
            with self.subTest(name):
                fresh = np.asarray(make().convert("RGBA"))
                committed = np.asarray(load(name).convert("RGBA"))
                self.assertTrue(np.array_equal(fresh, committed), f"{name} is stale: rerun make_artwork.py")


if __name__ == "__main__":
    unittest.main()
