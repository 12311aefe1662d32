#!/usr/bin/python3
"""Regenerate the built-in cabinet impulse responses from tools/cabinets/cabinet_catalogue.py.

    /usr/bin/python3 tools/cabinets/build.py             # plugin/resources/cabinets and docs/
    /usr/bin/python3 tools/cabinets/build.py OUTDIR      # the files into OUTDIR, docs/ as well
    /usr/bin/python3 tools/cabinets/build.py OUTDIR --no-docs

Writes NAME.wav (48 kHz mono 32-bit float, minimum phase, 128 ms) for every cabinet and
catalogue.json, then docs/cabinets.png and the table in docs/cabinets.md. The same
catalogue gives the same files: nothing is random and no file carries a date.
"""
import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import cabinet_pipeline as pipeline  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("outdir", nargs="?", default=str(pipeline.RESOURCES),
                    help="where the WAV files and catalogue.json go (default %(default)s)")
    ap.add_argument("--docs", default=str(pipeline.DOCS),
                    help="folder of cabinets.md and cabinets.png (default %(default)s)")
    ap.add_argument("--no-docs", action="store_true", help="leave the picture and table alone")
    args = ap.parse_args(argv)
    irs = pipeline.build(args.outdir, None if args.no_docs else args.docs)
    print("%d cabinets written to %s" % (len(irs), args.outdir))


if __name__ == "__main__":
    main()
