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

A profile whose catalogue entry has "antialias" is trained in two runs: the plain
run on guitar audio, then a run from its best weights that adds the aliasing term
on held tones (train.ToneBank), kept in work/antialias/<CODE>/ (saved as
results/<CODE>.antialias.ckpt.pt). A committed profile built by the plain run alone
stands for that run, so adding "antialias" to its entry starts the second run from
the committed file.
"""
import argparse
import json
import shutil
import sys
import time
from dataclasses import asdict
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import numpy as np  # noqa: E402
import torch  # noqa: E402

import aliasing  # noqa: E402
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
    if export.NAM_RUN.exists():
        # the aliasing figures as the runtime plays the file
        rep["inharmonic_nam_run_db"] = aliasing.measure(lambda x: export.run_nam(path, x))[0]
    return rep


def finish(code, res, data, level, first=None):
    """Export a finished training run, then check it; records results/<CODE>.json.

    first: the plain run that an aliasing run (res) started from, whose step count and
    history stay the summary's own; the aliasing run's are kept under "antialias"."""
    path, doc = export.write_profile(code, res["weights"], res["finished"])
    base = first or res
    summary = {"code": code, "test_esr": res["test_esr"], "val_esr": res["val_esr"],
               "train_seconds": round(base["train_seconds"] + (res["train_seconds"]
                                                               if first else 0.0), 1),
               "steps": base["steps"],
               "finished": res["finished"], "polarity_flips": res.get("polarity_flips"),
               "loudness": doc["metadata"]["loudness"], "history": base["history"]}
    if first:
        summary["antialias"] = {
            "config": res["config"], "steps": res["steps"],
            "train_seconds": res["train_seconds"], "val_alias": res["val_alias"],
            "test_esr_before": first["test_esr"], "history": res["history"]}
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


# The aliasing run continues from the plain run's best weights with a fresh optimiser.
ANTIALIAS_WORK = train.WORK / "antialias"
ANTIALIAS_DEFAULTS = dict(lr=1e-3, warmup=20, val_every=100, ckpt_every=100)


def antialias_config(code):
    """The catalogue's aliasing run for a profile ("antialias": steps and alias_weight),
    or None for a profile trained on guitar audio only."""
    aa = catalogue.profile(code).get("antialias")
    return None if aa is None else train.Config(**dict(ANTIALIAS_DEFAULTS, **aa))


def is_current(code):
    """Built, and by the run the catalogue asks for now."""
    if not is_built(code):
        return False
    with open(result_file(code)) as fh:
        done = json.load(fh).get("antialias")
    cfg = antialias_config(code)
    return (cfg is None) == (done is None) and (cfg is None or done["config"] == asdict(cfg))


def checkpoints(code):
    """Running checkpoints in the work tree and where --save-progress keeps them."""
    return [(train.WORK / code / "ckpt.pt", RESULTS / (code + ".ckpt.pt")),
            (ANTIALIAS_WORK / code / "ckpt.pt", RESULTS / (code + ".antialias.ckpt.pt"))]


def save_progress(code):
    """Keep the running checkpoints beside the results, for a fresh work tree."""
    for ck, saved in checkpoints(code):
        if ck.exists():
            RESULTS.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ck, saved)


def restore_progress(code):
    for ck, saved in checkpoints(code):
        if not ck.exists() and saved.exists():
            ck.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(saved, ck)


def drop_other_antialias_run(code, cfg):
    """A finished or running aliasing run of another configuration (the catalogue entry
    changed) cannot be continued: its schedule is another one."""
    d = ANTIALIAS_WORK / code
    res = train.load_result(code, ANTIALIAS_WORK)
    if res is not None:
        ran = res["config"]
    elif (d / "ckpt.pt").exists():
        ran = torch.load(d / "ckpt.pt")["state"]["config"]
    else:
        return
    if ran != asdict(cfg):
        log("%s: the aliasing run in %s was another configuration, dropped" % (code, d))
        shutil.rmtree(d)


def committed_plain_run(code):
    """A committed profile that is still the plain run's result stands for that run in a
    fresh work tree (its file holds the run's best weights exactly), so an aliasing run
    can start from it without training it again."""
    if not is_built(code):
        return None
    with open(result_file(code)) as fh:
        res = json.load(fh)
    if "antialias" in res:
        return None
    d = train.WORK / code
    d.mkdir(parents=True, exist_ok=True)
    np.save(d / "weights.npy", wavenet.load_weights(resource_file(code))[0])
    keep = ("code", "test_esr", "val_esr", "steps", "train_seconds", "finished",
            "polarity_flips", "history")
    train._atomic_json({k: res[k] for k in keep}, d / "result.json")
    return train.load_result(code, d.parent)


def build(codes, steps=None, retrain=False):
    torch.set_num_threads(1)
    for code in codes:
        work = train.WORK / code
        if retrain:
            shutil.rmtree(work, ignore_errors=True)
            shutil.rmtree(ANTIALIAS_WORK / code, ignore_errors=True)
            for _, saved in checkpoints(code):
                saved.unlink(missing_ok=True)
        elif is_current(code) and train.load_result(code) is None:
            log("%s: built (results/%s.json), skipped" % (code, code))
            continue
        data, level = train.dataset(code, log=log)
        restore_progress(code)
        res = train.load_result(code)
        if res is None and not retrain and not (work / "ckpt.pt").exists():
            res = committed_plain_run(code)
        if res is None:
            train.train(code, data, training_config(code, steps), log=log)
            res = train.load_result(code)
        cfg = antialias_config(code)
        if cfg is None:
            finish(code, res, data, level)
        else:
            tones = train.tone_dataset(code, level, cfg, log=log)
            drop_other_antialias_run(code, cfg)
            if train.load_result(code, ANTIALIAS_WORK) is None:
                train.train(code, data, cfg, work=ANTIALIAS_WORK, log=log,
                            init=res["weights"], tones=tones)
            finish(code, train.load_result(code, ANTIALIAS_WORK), data, level, first=res)
        for _, saved in checkpoints(code):
            saved.unlink(missing_ok=True)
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
