"""The committed cabinet files: what the plug-in reads, and that the pipeline makes them."""
import shutil
import struct
import tempfile
import unittest
from pathlib import Path

import numpy as np
import soundfile

from . import _files
from ._path import DOCS, RESOURCES
import cabinet_pipeline

# Regenerated samples may differ from the committed ones by float rounding when NumPy or
# the processor differs (the design is float64 FFTs and transcendental functions); a
# millionth of the peak is a few float32 steps there. Any change to a parameter or a
# step moves them by orders of magnitude more.
REBUILD_TOLERANCE = 1e-6


def png_size(path):
    head = Path(path).read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Catalogue(unittest.TestCase):
    def test_lists_every_file_once_in_order(self):
        doc = _files.catalogue()
        cabinets = doc["cabinets"]
        self.assertEqual(doc["sample_rate"], _files.FS)
        self.assertTrue(6 <= len(cabinets) <= 8, len(cabinets))
        self.assertEqual([c["index"] for c in cabinets], list(range(len(cabinets))))
        names = [c["name"] for c in cabinets]
        self.assertEqual(len(set(names)), len(names))
        # the pedals' codes are the board's other names; a cabinet must not read as one
        profiles = {p.stem for p in RESOURCES.parent.glob("*.nam")}
        for c in cabinets:
            with self.subTest(c["name"]):
                self.assertRegex(c["name"], r"^[A-Z]{4,5}$")
                self.assertNotIn(c["name"], profiles)
                self.assertEqual(c["file"], c["name"] + ".wav")
                self.assertTrue(0 < len(c["description"]) <= 100)
                self.assertNotIn("\n", c["description"])
        on_disk = {p.name for p in RESOURCES.iterdir() if p.suffix == ".wav"}
        self.assertEqual(on_disk, {c["file"] for c in cabinets})

    def test_files_are_short_mono_float_at_48k(self):
        total = 0
        for c in _files.catalogue()["cabinets"]:
            with self.subTest(c["name"]):
                path = RESOURCES / c["file"]
                info = soundfile.info(path)
                self.assertEqual((info.samplerate, info.channels, info.subtype),
                                 (_files.FS, 1, "FLOAT"))
                self.assertTrue(0.1 <= info.frames / _files.FS <= 0.2, info.frames)
                self.assertEqual(info.frames, _files.catalogue()["length"])
                total += path.stat().st_size
        self.assertLess(total, 300_000)

    def test_finite_and_faded_to_silence(self):
        for name, h in _files.impulse_responses().items():
            with self.subTest(name):
                self.assertTrue(np.all(np.isfinite(h)))
                peak = np.max(np.abs(h))
                self.assertGreater(peak, 0.01)
                # cutting the file off is inaudible: the last 10 ms hold next to nothing
                # and the last sample leaves no step
                tail = h[-_files.FS // 100:]
                self.assertLess(10 * np.log10(np.sum(tail ** 2) / np.sum(h ** 2)), -100.0)
                self.assertLess(abs(h[-1]), 1e-7 * peak)


class Rebuild(unittest.TestCase):
    def test_rebuilding_gives_the_committed_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            docs = tmp / "docs"
            docs.mkdir()
            shutil.copyfile(DOCS / "cabinets.md", docs / "cabinets.md")
            cabinet_pipeline.build(tmp / "a", docs)
            cabinet_pipeline.build(tmp / "b")

            committed = sorted(p.name for p in RESOURCES.iterdir() if p.suffix != ".md")
            self.assertEqual(sorted(p.name for p in (tmp / "a").iterdir()), committed)
            self.assertEqual((tmp / "a" / "catalogue.json").read_text(),
                             (RESOURCES / "catalogue.json").read_text())
            for name in committed:
                if not name.endswith(".wav"):
                    continue
                with self.subTest(name):
                    new = (tmp / "a" / name).read_bytes()
                    old = (RESOURCES / name).read_bytes()
                    # on one machine a rebuild is bit for bit the same
                    self.assertEqual(new, (tmp / "b" / name).read_bytes())
                    self.assertEqual(len(new), len(old))
                    a = soundfile.read(tmp / "a" / name, dtype="float64")[0]
                    b = soundfile.read(RESOURCES / name, dtype="float64")[0]
                    self.assertLessEqual(np.max(np.abs(a - b)),
                                         REBUILD_TOLERANCE * np.max(np.abs(b)))

            # the table in the docs is the one the committed files give
            self.assertEqual((docs / "cabinets.md").read_text(),
                             (DOCS / "cabinets.md").read_text())
            self.assertEqual(png_size(docs / "cabinets.png"), png_size(DOCS / "cabinets.png"))

    def test_docs_without_table_markers_are_left_alone(self):
        with tempfile.TemporaryDirectory() as tmp:
            doc = Path(tmp) / "cabinets.md"
            doc.write_text("# Cabinets\n\nWritten by hand.\n")
            with self.assertRaises(ValueError):
                cabinet_pipeline.replace_table(doc, "| table |\n")
            self.assertEqual(doc.read_text(), "# Cabinets\n\nWritten by hand.\n")
            self.assertEqual([p.name for p in Path(tmp).iterdir()], ["cabinets.md"])


if __name__ == "__main__":
    unittest.main()
