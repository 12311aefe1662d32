#!/usr/bin/python3
"""Rebuild the embedded profiles: circuit audio, training, export, checks, docs.

    /usr/bin/python3 tools/profiles/build.py                # every profile not yet built
    /usr/bin/python3 tools/profiles/build.py TOAD FANG      # some
    /usr/bin/python3 tools/profiles/build.py --retrain TOAD # from scratch, reproducibly
    /usr/bin/python3 tools/profiles/build.py --recheck      # re-run checks and pictures
    /usr/bin/python3 tools/profiles/build.py --report       # only rewrite docs/profiles.md

A profile is built when plugin/resources/<CODE>.nam and tools/profiles/results/
<CODE>.json (its measured figures) are committed; those are skipped unless
--retrain or --recheck is given. Training state lives in tools/profiles/work/
(git-ignored): a stopped run resumes from its last checkpoint there, or from a
checkpoint saved in results/<CODE>.ckpt.pt when the work tree is fresh.
"""
import argparse
import json
import shutil
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import torch  # noqa: E402

import catalogue  # noqa: E402
import export  # noqa: E402
import model as wavenet  # noqa: E402
import report  # noqa: E402
import train  # noqa: E402

RESULTS = HERE / "results"


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, flush=True)


def result_file(code):
    return RESULTS / (code + ".json")


def resource_file(code):
    return export.RESOURCES / (code + ".nam")


def is_built(code):
    return result_file(code).exists() and resource_file(code).exists()


def check(code, path, weights, test_esr, x_test, level):
    """Cross-check the file against the runtime readings and draw its picture."""
    chk = export.crosscheck(path, x_test)
    log("%s: %s (%d bytes); max difference / peak: numpy reference %.2e, nam-run %s"
        % (code, path.name, path.stat().st_size, chk["reference"],
           "%.2e" % chk["nam_run"] if chk["nam_run"] is not None else "(not built)"))
    rep = report.profile_report(code, weights, level, test_esr)
    rep["crosscheck"] = chk
    return rep


def finish(code, res, data, level):
    """Export a finished training run, then check it; records results/<CODE>.json."""
    path, doc = export.write_profile(code, res["weights"], res["finished"])
    summary = {"code": code, "test_esr": res["test_esr"], "val_esr": res["val_esr"],
               "train_seconds": res["train_seconds"], "steps": res["steps"],
               "finished": res["finished"], "polarity_flips": res.get("polarity_flips"),
               "loudness": doc["metadata"]["loudness"], "history": res["history"]}
    summary.update(check(code, path, res["weights"], res["test_esr"], data["test"][0], level))
    RESULTS.mkdir(parents=True, exist_ok=True)
    train._atomic_json(summary, result_file(code))
    return summary


def recheck(code):
    data, level = train.dataset(code, log=log, splits=("test",))
    with open(result_file(code)) as fh:
        summary = json.load(fh)
    weights, _ = wavenet.load_weights(resource_file(code))
    summary.update(check(code, resource_file(code), weights, summary["test_esr"],
                         data["test"][0], level))
    train._atomic_json(summary, result_file(code))


def write_docs():
    rows = {}
    for code in catalogue.CODES:
        if is_built(code):
            with open(result_file(code)) as fh:
                rows[code] = json.load(fh)
    report.write_table(rows)
    return rows


def training_config(code, steps=None):
    """The run that built a profile: --steps if given, else the catalogue's own count for the
    circuits that needed longer (a "steps" entry), else the default."""
    if steps is None:
        steps = catalogue.profile(code).get("steps")
    return train.Config() if steps is None else train.Config(steps=steps)


def save_progress(code):
    """Keep the running checkpoint beside the results, for a fresh work tree."""
    ck = train.WORK / code / "ckpt.pt"
    if ck.exists():
        RESULTS.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ck, RESULTS / (code + ".ckpt.pt"))


def build(codes, steps=None, retrain=False):
    torch.set_num_threads(1)
    for code in codes:
        work = train.WORK / code
        if retrain:
            shutil.rmtree(work, ignore_errors=True)
            (RESULTS / (code + ".ckpt.pt")).unlink(missing_ok=True)
        elif is_built(code) and train.load_result(code) is None:
            log("%s: built (results/%s.json), skipped" % (code, code))
            continue
        data, level = train.dataset(code, log=log)
        res = train.load_result(code)
        if res is None:
            saved = RESULTS / (code + ".ckpt.pt")
            if not (work / "ckpt.pt").exists() and saved.exists():
                shutil.copyfile(saved, work / "ckpt.pt")
            train.train(code, data, training_config(code, steps), log=log)
            res = train.load_result(code)
        finish(code, res, data, level)
        (RESULTS / (code + ".ckpt.pt")).unlink(missing_ok=True)
        write_docs()


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("codes", nargs="*", help="profile codes (default: all)")
    ap.add_argument("--report", action="store_true", help="only rewrite docs/profiles.md")
    ap.add_argument("--recheck", action="store_true",
                    help="re-run cross-checks and pictures of built profiles")
    ap.add_argument("--retrain", action="store_true", help="train from scratch")
    ap.add_argument("--save-progress", action="store_true",
                    help="copy running checkpoints into results/ (to commit them)")
    ap.add_argument("--steps", type=int,
                    help="training steps (default: the catalogue's, else %d)" % train.Config.steps)
    args = ap.parse_args()
    codes = [c.upper() for c in args.codes] or catalogue.CODES
    for c in codes:
        catalogue.profile(c)
    if args.report:
        write_docs()
    elif args.save_progress:
        for c in codes:
            save_progress(c)
    elif args.recheck:
        for c in codes:
            if is_built(c):
                recheck(c)
        write_docs()
    else:
        build(codes, args.steps, args.retrain)


if __name__ == "__main__":
    main()
