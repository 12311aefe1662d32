#!/usr/bin/python3
"""The capture's self-test: stand-in gear recorded through a simulated interface, captured
with scripts/capture.sh as a user would, the model checked against the gear itself.

    /usr/bin/python3 tools/capture/selftest.py [--minutes N] [--size small|standard]
        [--gear SELFTEST] [--json FILE] [--picture FILE]

The gear is a circuit of the profile pipeline with settings no profile has (gear.py); the
interface delays it by a fractional latency, adds noise and drifts in level. Passes when
the held-out ESR is at most 0.02 and the capture took at most 20 minutes; prints the
figures, and writes them to --json (and the capture's picture to --picture) when asked.
"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path[:0] = [str(HERE), str(ROOT / "tools" / "profiles")]

import numpy as np  # noqa: E402

import capture_signal  # noqa: E402
import gear  # noqa: E402
import layouts  # noqa: E402
import train  # noqa: E402

INTERFACE = gear.Interface(latency=211.4, lead=0, noise_db=-90.0, drift_db=0.3, tail=1.0)
MAX_ESR = 0.02
MAX_SECONDS = 20 * 60


def esr_against_gear(nam, size, x, y, test, latency):
    """ESR of the written model against the gear's own output, free of the interface's
    noise and drift, delayed as the model learnt it: the interface's true latency less the
    whole samples the capture cut from the recording."""
    with open(nam) as f:
        doc = json.load(f)
    shift = doc["metadata"]["capture"]["aligned_samples"]
    out = layouts.LAYOUTS[size][0]().import_weights(np.asarray(doc["weights"], np.float32))
    target = gear.delay(y, latency - shift)[test]
    return train.esr(target, out.process(x[test]))


def run(minutes, size, gear_name, work):
    work = Path(work)
    subprocess.run([sys.executable, str(HERE / "capture.py"), "signal", "sig.wav"], cwd=work,
                   check=True, capture_output=True)
    x, spans, _ = capture_signal.cached()
    t0 = time.time()
    y = gear.render(gear_name, x)
    render_seconds = time.time() - t0
    rec = gear.record(y, INTERFACE)
    gear.write(work / "rec.wav", rec)
    cmd = [sys.executable, str(HERE / "capture.py"), "train", "sig.wav", "rec.wav",
           "--name", "selftest", "--size", size]
    if minutes is not None:
        cmd += ["--minutes", str(minutes)]
    t0 = time.time()
    done = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
    wall = time.time() - t0
    if done.returncode != 0:
        raise SystemExit("capture failed: " + done.stderr.strip())
    with open(work / "selftest.nam") as f:
        meta = json.load(f)["metadata"]
    test = slice(*spans["test"])
    latency_found = meta["capture"]["latency_samples"]
    # the drift gear.record applies between the marks' centres
    centre = lambda s: 0.5 * (s[0] + s[1])
    drift_between_marks = INTERFACE.drift_db * (
        centre(spans["end_mark"]) - centre(spans["start_mark"])) / (len(rec) - 1)
    return {
        "gear": gear_name, "size": size, "minutes": minutes,
        "interface": vars(INTERFACE),
        "held_out_esr": meta["esr"],
        "esr_against_gear": esr_against_gear(work / "selftest.nam", size, x, y, test,
                                             INTERFACE.latency),
        "capture_seconds": round(wall, 1),
        "train_seconds": meta["capture"]["train_seconds"],
        "steps": meta["capture"]["steps"],
        "latency_true": INTERFACE.latency, "latency_found": latency_found,
        "drift_true_db": round(drift_between_marks, 4), "drift_found_db": meta["capture"]["drift_db"],
        "gear_render_seconds": round(render_seconds, 1),
        "output": done.stdout.strip().splitlines(),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=float, help="the capture's --minutes (default: its own)")
    ap.add_argument("--size", default="small", choices=sorted(layouts.LAYOUTS))
    ap.add_argument("--gear", default="SELFTEST", choices=sorted(gear.GEAR))
    ap.add_argument("--json", help="write the figures here")
    ap.add_argument("--picture", help="copy the capture's picture here")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        res = run(args.minutes, args.size, args.gear, work)
        if args.picture:
            Path(args.picture).write_bytes((Path(work) / "selftest.png").read_bytes())
    for line in res["output"]:
        print("  " + line)
    ok = res["held_out_esr"] <= MAX_ESR and res["capture_seconds"] <= MAX_SECONDS
    print("self-test %s: held-out ESR %.4f (against the gear itself %.4f), capture %.1f min "
          "(training %.1f min, %d steps); latency %.2f found for %.2f, drift %+.3f dB found "
          "for %+.3f dB"
          % ("passed" if ok else "FAILED", res["held_out_esr"], res["esr_against_gear"],
             res["capture_seconds"] / 60, res["train_seconds"] / 60, res["steps"],
             res["latency_found"], res["latency_true"], res["drift_found_db"],
             res["drift_true_db"]))
    if args.json:
        res["passed"] = ok
        res["date"] = time.strftime("%Y-%m-%d")
        with open(args.json, "w") as f:
            json.dump(res, f, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
