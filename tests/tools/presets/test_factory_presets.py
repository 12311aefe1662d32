"""The factory presets of plugin/resources/presets/factory.xml: the file as the plug-in's
reader takes it, and every preset rendered through the real processor, held to the
targets (finite and not silent, level within 1.5 dB of the default board, every pair at
least 1 dB apart on the spectral distance of tools/presets/preset_measure.py).

The renderer is $HOLLOWGRIT_RENDER (CTest sets it); without it the renders are skipped."""
import os
import re
import subprocess
import tempfile
import unittest

import numpy as np

from ._path import ROOT
import preset_measure as measure

README = ROOT / "README.md"
RENDERER = os.environ.get("HOLLOWGRIT_RENDER", "")
CHOICE_COUNTS = {"the 20 profiles below": 20, "the 8 cabinets below": 8}


def readme_parameters():
    """(id, low, high, whole positions only, default text) of the README's parameter table,
    in its order."""
    rows = []
    for line in README.read_text(encoding="utf-8").splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 6 and re.fullmatch(r"`\w+`", cells[1]):
            span = cells[2].replace("\u2212", "-")
            whole = True
            if span in CHOICE_COUNTS:
                low, high = 0, CHOICE_COUNTS[span] - 1
            elif span == "off, on":
                low, high = 0, 1
            else:
                low, high = map(float, re.fullmatch(r"(-?[\d.]+) to (-?[\d.]+)", span).groups())
                whole = False
            rows.append((cells[1].strip("`"), low, high, whole, cells[4].replace("\u2212", "-")))
    return rows


class TheFile(unittest.TestCase):
    def setUp(self):
        self.text = measure.FACTORY_FILE.read_text(encoding="utf-8")
        self.presets = measure.read_presets()

    def test_count_and_names(self):
        names = [name for name, _ in self.presets]
        self.assertTrue(16 <= len(names) <= 24, len(names))
        self.assertEqual(len({n.casefold() for n in names}), len(names), names)
        for name in names:
            with self.subTest(name=name):
                self.assertTrue(0 < len(name) <= 14)
                self.assertEqual(name, name.strip())
                self.assertFalse(set(name) & set('/\\:*?"<>|.'), "not a file name everywhere")
                self.assertTrue(name.isprintable() and name.isascii())

    def test_every_preset_sets_the_readme_parameters_in_order_within_their_ranges(self):
        table = readme_parameters()
        self.assertEqual(len(table), 17)
        for order, (name, values) in zip(measure.param_order(), self.presets):
            with self.subTest(preset=name):
                self.assertEqual(order, [row[0] for row in table])
                for id, low, high, whole, _ in table:
                    self.assertTrue(low <= values[id] <= high, (id, values[id]))
                    if whole:
                        self.assertEqual(values[id], int(values[id]), id)

    def test_measure_tables_defaults_are_the_readmes(self):
        # Parameters a board leaves out take these defaults, so they must be the plug-in's.
        for (id, low, high, _, default), p in zip(readme_parameters(), measure.PARAMETERS):
            with self.subTest(id=id):
                self.assertEqual((p.id, p.low, p.high), (id, low, high))
                self.assertEqual(p.plain(default), p.plain(p.default))

    def test_layout_is_the_readers(self):
        lines = self.text.splitlines()
        self.assertEqual(lines[:3], ['<?xml version="1.0" encoding="UTF-8"?>', "",
                                     '<HOLLOWGRITPRESETS format="1">'])
        self.assertEqual(lines[-1], "</HOLLOWGRITPRESETS>")
        params = [line for line in lines if "<PARAM " in line]
        self.assertEqual(len(params), 17 * len(self.presets))
        for line in params:
            self.assertRegex(line, r'^      <PARAM id="\w+" value="-?\d+(\.\d+)?"/>$')


@unittest.skipUnless(RENDERER, "HOLLOWGRIT_RENDER is not set")
class Renders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.by_name = measure.renderer_plays_presets(RENDERER)
        cls.presets = [(name, measure.full_board(values)) for name, values in measure.read_presets()]
        arguments = [[]] + [measure.preset_arguments(n, b, cls.by_name) for n, b in cls.presets]
        audio = measure.render_all(arguments, jobs=2, tool=RENDERER)
        cls.reference = measure.Measured(audio[0])
        cls.audio = dict(zip([n for n, _ in cls.presets], audio[1:]))
        cls.measured = [(n, measure.Measured(a)) for n, a in cls.audio.items()]

    def test_every_render_is_finite_and_not_silent(self):
        for name, m in [("default board", self.reference)] + self.measured:
            with self.subTest(preset=name):
                self.assertTrue(m.finite)
                self.assertGreater(m.rms_db, measure.SILENCE_DB)

    def test_levels_match_the_default_board(self):
        for name, m in self.measured:
            with self.subTest(preset=name):
                self.assertLessEqual(abs(m.rms_db - self.reference.rms_db), 1.5)

    def test_every_pair_is_at_least_1_dB_apart(self):
        for i, (name_a, a) in enumerate(self.measured):
            for name_b, b in self.measured[i + 1:]:
                with self.subTest(pair=(name_a, name_b)):
                    self.assertGreaterEqual(measure.spectral_distance(a.levels, b.levels), 1.0)

    def test_renderer_lists_the_files_presets_in_its_order(self):
        if not self.by_name:
            self.skipTest("the renderer does not take --preset yet")
        with tempfile.TemporaryDirectory() as config:  # no user presets in the list
            listed = subprocess.run([RENDERER, "--list-presets"], capture_output=True, text=True, timeout=60,
                                    env=dict(os.environ, XDG_CONFIG_HOME=config))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        factory = [line.split("\t", 1)[1] for line in listed.stdout.splitlines() if line.startswith("factory\t")]
        self.assertEqual(factory, [name for name, _ in self.presets])

    def test_preset_option_plays_the_files_values(self):
        if not self.by_name:
            self.skipTest("the renderer does not take --preset yet")
        # Presets that between them move every parameter away from its default, so a value
        # the reader drops or misplaces shows in at least one of them.
        uncovered = {p.id for p in measure.PARAMETERS}
        chosen = []
        while uncovered:
            name, board = max(self.presets, key=lambda nb: len(uncovered & changed(nb[1])))
            if not uncovered & changed(board):
                break
            chosen.append((name, board))
            uncovered -= changed(board)
        by_values = measure.render_all([measure.board_arguments(b) for _, b in chosen], jobs=2, tool=RENDERER)
        for (name, _), audio in zip(chosen, by_values):
            with self.subTest(preset=name):
                error = np.sqrt(np.mean(np.square(self.audio[name] - audio)))
                self.assertLess(error, 1e-3 * np.sqrt(np.mean(np.square(audio))))


def changed(board):
    return {p.id for p in measure.PARAMETERS if board[p.id] != p.plain(p.default)}


class TheMeasure(unittest.TestCase):
    """The spectral distance the presets are held to."""

    def test_a_tone_lands_in_its_band_alone_whatever_its_level(self):
        # 1050 Hz is inside the 1 kHz third octave (891 to 1122 Hz) and 70 Hz from the next.
        t = np.arange(48000 * 2) / 48000
        tone = np.sin(2 * np.pi * 1050 * t)[:, None]
        levels = measure.band_levels(tone)
        band = measure.BAND_NAMES.index("1k")
        self.assertGreater(levels[band], -0.1)
        self.assertLess(np.delete(levels, band).max(), -40)
        np.testing.assert_allclose(measure.band_levels(0.01 * tone), levels, atol=1e-9)

    def test_white_noise_rises_one_third_octave_step_per_band_over_pink(self):
        # White noise has power in proportion to a band's width, pink the same in every
        # band: 10 log10(2^(1/3)) = 1.0 dB more per band.
        rng = np.random.default_rng(63)
        white = rng.standard_normal(48000 * 20)
        spectrum = np.fft.rfft(white)
        f = np.fft.rfftfreq(len(white), 1 / 48000)
        spectrum[1:] /= np.sqrt(f[1:])
        spectrum[0] = 0
        pink = np.fft.irfft(spectrum, len(white))
        tilt = measure.band_levels(white[:, None]) - measure.band_levels(pink[:, None])
        np.testing.assert_allclose(np.diff(tilt), 10 * np.log10(2 ** (1 / 3)), atol=0.25)


if __name__ == "__main__":
    unittest.main()
