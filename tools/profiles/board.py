#!/usr/bin/python3
"""Render the pedal board's two stages with the exported profiles, for listening.

    /usr/bin/python3 tools/profiles/board.py [A_CODE B_CODE] [--mix 0.5] [--out board.wav]

Pedal A (mixed with its dry signal) into Pedal B, on the reference phrase; the
plug-in's filters, gate and gains are left out. Defaults: TOAD at mix 0.5 into
FANG, the plug-in's default board. Prints the levels of each stage.
"""
import argparse
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import audio  # noqa: E402
import export  # noqa: E402
import model as wavenet  # noqa: E402


def run_profile(code, x):
    w, _ = wavenet.load_weights(export.RESOURCES / (code + ".nam"))
    return wavenet.WaveNet().import_weights(w).process(x)


def board(a, b, x, mix=0.5):
    wet_a = run_profile(a, x)
    stage_a = (1.0 - mix) * x + mix * wet_a
    return stage_a, run_profile(b, stage_a)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("codes", nargs="*", default=["TOAD", "FANG"])
    ap.add_argument("--mix", type=float, default=0.5)
    ap.add_argument("--out", default=str(HERE / "work" / "board.wav"))
    args = ap.parse_args()
    a, b = (c.upper() for c in args.codes)
    x = audio.reference_input()
    stage_a, out = board(a, b, x, args.mix)
    for name, s in (("input", x), (a + " mixed", stage_a), (b, out)):
        print("%-12s peak %6.1f dBFS  loudness %6.1f dB" % (
            name, 20 * np.log10(np.max(np.abs(s)) + 1e-12), audio.loudness_db(s)))
    import soundfile
    Path(args.out).parent.mkdir(parents=True, exist_ok=True)
    soundfile.write(args.out, np.stack([x, out], axis=1), audio.FS, subtype="FLOAT")
    print("wrote", args.out, "(left: dry, right: board)")


if __name__ == "__main__":
    main()
