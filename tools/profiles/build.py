#!/usr/bin/python3
"""Rebuild the embedded profiles: circuit audio, training, export, checks, docs.

    /usr/bin/python3 tools/profiles/build.py            # all twenty, in catalogue order
    /usr/bin/python3 tools/profiles/build.py TOAD FANG  # some
    /usr/bin/python3 tools/profiles/build.py --report   # only redo docs from finished runs

Each step is cached under tools/profiles/work/ (git-ignored): a stopped run
resumes from its last checkpoint, and a finished profile is only re-exported.
Delete work/<CODE>/ to retrain a profile from scratch.
"""
import argparse
import json
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import torch  # noqa: E402

import catalogue  # noqa: E402
import export  # noqa: E402
import report  # noqa: E402
import train  # noqa: E402


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, flush=True)


def summary_file(code):
    return train.WORK / code / "summary.json"


def finish(code, res, data, level):
    """Export a finished run, cross-check the file and draw its picture."""
    path, doc = export.write_profile(code, res["weights"], res["finished"])
    x_te = data["test"][0]
    check = export.crosscheck(path, x_te)
    log("%s: wrote %s (%d bytes), loudness %.2f dB; torch vs numpy reference %.2e, "
        "vs nam-run %s" % (code, path, path.stat().st_size, doc["metadata"]["loudness"],
                           check["reference"],
                           "%.2e" % check["nam_run"] if check["nam_run"] is not None
                           else "(not built)"))
    rep = report.profile_report(code, res["weights"], level, res["test_esr"])
    summary = {"code": code, "test_esr": res["test_esr"], "val_esr": res["val_esr"],
               "train_seconds": res["train_seconds"], "steps": res["steps"],
               "loudness": doc["metadata"]["loudness"], "crosscheck": check}
    summary.update(rep)
    train._atomic_json(summary, summary_file(code))
    return summary


def write_docs():
    rows = {}
    for code in catalogue.CODES:
        f = summary_file(code)
        if f.exists():
            with open(f) as fh:
                rows[code] = json.load(fh)
    report.write_table(rows)
    return rows


def build(codes, steps=None):
    torch.set_num_threads(1)
    for code in codes:
        data, level = train.dataset(code, log=log)
        res = train.load_result(code)
        if res is None:
            cfg = train.Config() if steps is None else train.Config(steps=steps)
            train.train(code, data, cfg, log=log)
            res = train.load_result(code)
        finish(code, res, data, level)
        write_docs()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("codes", nargs="*", help="profile codes (default: all)")
    ap.add_argument("--report", action="store_true", help="only rewrite docs/profiles.md")
    ap.add_argument("--steps", type=int, help="training steps (default %d)" % train.Config.steps)
    args = ap.parse_args()
    if args.report:
        write_docs()
        return
    codes = [c.upper() for c in args.codes] or catalogue.CODES
    for c in codes:
        catalogue.profile(c)
    build(codes, args.steps)


if __name__ == "__main__":
    main()
