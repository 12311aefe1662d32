"""Writes the built-in cabinets: one WAV per catalogue entry, catalogue.json, and (when
given the docs folder) the picture and the table of docs/cabinets.md."""
import json
import os
import struct
import tempfile
from pathlib import Path

import numpy as np

import cabinet_catalogue as catalogue
import cabinet_design as design
import cabinet_report as report

ROOT = Path(__file__).resolve().parents[2]
RESOURCES = ROOT / "plugin" / "resources" / "cabinets"
DOCS = ROOT / "docs"
CATALOGUE_FILE = "catalogue.json"
PICTURE_FILE = "cabinets.png"
DOC_FILE = "cabinets.md"
TABLE_START = "<!-- table: written by tools/cabinets/build.py -->\n"
TABLE_END = "<!-- end of table -->\n"


def wav_bytes(x):
    """A mono 32-bit float WAV at design.FS (format 3 with its fact chunk). Written by
    hand: libsndfile stamps the time into a PEAK chunk, so its files are never the same
    twice."""
    data = np.asarray(x, dtype="<f4").tobytes()
    chunk = lambda tag, body: tag + struct.pack("<I", len(body)) + body
    fmt = struct.pack("<HHIIHHH", 3, 1, design.FS, 4 * design.FS, 4, 32, 0)
    body = (b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"fact", struct.pack("<I", len(x)))
            + chunk(b"data", data))
    return b"RIFF" + struct.pack("<I", len(body)) + body


def write_atomically(path, content):
    """The file appears complete or not at all."""
    path = Path(path)
    fd, tmp = tempfile.mkstemp(prefix=path.name + ".partial-", dir=path.parent)
    try:
        with os.fdopen(fd, "wb") as fh:
            fh.write(content)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def catalogue_document():
    """What the plug-in reads to offer the cabinets: in its order, with index, name,
    file and a line of description."""
    return {
        "sample_rate": design.FS,
        "length": design.LENGTH,
        "loudness": ("BS.1770 K-weighted power of pink noise band-limited to %g-%g Hz "
                     "(second-order Butterworth edges); every file passes it at %+.1f dB"
                     % (design.REFERENCE_BAND + (design.LOUDNESS_TARGET_DB,))),
        "cabinets": [{"index": i, "name": cab["name"], "file": cab["name"] + ".wav",
                      "description": cab["description"]}
                     for i, cab in enumerate(catalogue.CABINETS)],
    }


def replace_table(doc_path, table):
    text = Path(doc_path).read_text()
    start, end = text.find(TABLE_START), text.find(TABLE_END)
    if start < 0 or end < start:
        raise ValueError("%s has no table markers" % doc_path)
    head = text[:start + len(TABLE_START)]
    write_atomically(doc_path, (head + table + text[end:]).encode())


def build(out_dir, docs_dir=None):
    """Writes every cabinet into out_dir; with docs_dir, also its picture and the table
    in its cabinets.md. Returns {name: impulse response as written (float32)}."""
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    irs = {}
    for cab in catalogue.CABINETS:
        h = design.impulse_response(cab).astype(np.float32)
        write_atomically(out_dir / (cab["name"] + ".wav"), wav_bytes(h))
        irs[cab["name"]] = h.astype(np.float64)
    doc = json.dumps(catalogue_document(), indent=2) + "\n"
    write_atomically(out_dir / CATALOGUE_FILE, doc.encode())
    if docs_dir is not None:
        docs_dir = Path(docs_dir)
        report.picture(catalogue.CABINETS, irs, docs_dir / PICTURE_FILE)
        replace_table(docs_dir / DOC_FILE,
                      report.table(catalogue.CABINETS, report.figures(irs)))
    return irs
