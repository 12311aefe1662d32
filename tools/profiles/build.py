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
results/<CODE>.antialias.ckpt.pt). "hot" adds a third run from there with the term
on the held tones and high notes at playing levels together (work/hot/<CODE>/);
"polish" a fourth from there on the same tones, gentler (its entry sets a lower
learning rate and more tones a step; work/polish/<CODE>/). A committed profile
stands for the runs it records, so adding a run to its entry starts that run from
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


def finish(code, runs, data, level):
    """Export the last of a profile's training runs, then check it; records
    results/<CODE>.json. runs: the plain run, then the fine-tuning runs the catalogue
    asks for, in order; the plain run's step count and history stay the summary's own,
    each fine-tuning run's are kept under its catalogue key."""
    base, res = runs[0], runs[-1]
    path, doc = export.write_profile(code, res["weights"], res["finished"])
    summary = {"code": code, "test_esr": res["test_esr"], "val_esr": res["val_esr"],
               "train_seconds": round(sum(r["train_seconds"] for r in runs), 1),
               "steps": base["steps"],
               "finished": res["finished"], "polarity_flips": base.get("polarity_flips"),
               "loudness": doc["metadata"]["loudness"], "history": base["history"]}
    for (key, _), before, run in zip(configured_fine_tunes(code), runs, runs[1:]):
        summary[key] = {
            "config": run["config"], "steps": run["steps"],
            "train_seconds": run["train_seconds"], "val_alias": run["val_alias"],
            "test_esr_before": before["test_esr"], "history": run["history"]}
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


# The fine-tuning runs after the plain one, in order: catalogue key and work directory
# (train.run_tones gives each its tones). Each continues from the previous run's best
# weights with a fresh optimiser.
FINE_TUNES = [("antialias", train.WORK / "antialias"), ("hot", train.WORK / "hot"),
              ("polish", train.WORK / "polish")]
ANTIALIAS_DEFAULTS = dict(lr=1e-3, warmup=20, val_every=100, ckpt_every=100)


def run_config(code, key):
    """The catalogue's fine-tuning run `key` for a profile (steps, alias_weight and any
    other Config field its entry sets), or None when its entry has none."""
    entry = catalogue.profile(code).get(key)
    return None if entry is None else train.Config(**dict(ANTIALIAS_DEFAULTS, **entry))


def configured_fine_tunes(code):
    """(key, work) of the fine-tuning runs the catalogue asks for, in order."""
    return [f for f in FINE_TUNES if run_config(code, f[0]) is not None]


def committed_stages_match(code, summary, count):
    """Whether the first `count` fine-tuning runs the catalogue asks for are the ones
    the committed summary records, with the same configurations, and no others."""
    wanted = [key for key, _ in configured_fine_tunes(code)]
    done = [key for key, _ in FINE_TUNES if key in summary]
    return (done == wanted[:count] and len(done) == count
            and all(summary[key]["config"] == asdict(run_config(code, key)) for key in done))


def is_current(code):
    """Built, and by the runs the catalogue asks for now."""
    if not is_built(code):
        return False
    with open(result_file(code)) as fh:
        summary = json.load(fh)
    return committed_stages_match(code, summary, len(configured_fine_tunes(code)))


def checkpoints(code):
    """Running checkpoints in the work tree and where --save-progress keeps them."""
    return [(train.WORK / code / "ckpt.pt", RESULTS / (code + ".ckpt.pt"))] + [
        (work / code / "ckpt.pt", RESULTS / ("%s.%s.ckpt.pt" % (code, key)))
        for key, work in FINE_TUNES]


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


def drop_other_run(code, cfg, work):
    """A finished or running fine-tuning run of another configuration (the catalogue
    entry changed) cannot be continued: its schedule is another one."""
    d = work / code
    res = train.load_result(code, work)
    if res is not None:
        ran = res["config"]
    elif (d / "ckpt.pt").exists():
        ran = torch.load(d / "ckpt.pt")["state"]["config"]
    else:
        return
    if ran != asdict(cfg):
        log("%s: the run in %s was another configuration, dropped" % (code, d))
        shutil.rmtree(d)


def committed_runs(code):
    """The runs a committed profile records, when the catalogue still asks for them (it
    may ask for more): the file holds the last run's best weights exactly, so further
    runs start from it without training the others again. None otherwise."""
    if not is_built(code):
        return None
    with open(result_file(code)) as fh:
        summary = json.load(fh)
    done = [key for key, _ in FINE_TUNES if key in summary]
    if not committed_stages_match(code, summary, len(done)):
        return None
    stages = [summary[key] for key in done]
    plain = {k: summary[k] for k in ("steps", "history", "finished", "polarity_flips")}
    plain["train_seconds"] = summary["train_seconds"] - sum(st["train_seconds"] for st in stages)
    runs = [plain] + [{k: st[k] for k in ("config", "steps", "train_seconds", "val_alias",
                                          "history")} for st in stages]
    # Each run's test error is recorded as the next one's starting point.
    for run, st in zip(runs, stages):
        run["test_esr"] = st["test_esr_before"]
    runs[-1].update(test_esr=summary["test_esr"], val_esr=summary["val_esr"],
                    finished=summary["finished"],
                    weights=wavenet.load_weights(resource_file(code))[0])
    return runs


def build(codes, steps=None, retrain=False):
    torch.set_num_threads(1)
    for code in codes:
        work = train.WORK / code
        if retrain:
            shutil.rmtree(work, ignore_errors=True)
            for _, fine_work in FINE_TUNES:
                shutil.rmtree(fine_work / code, ignore_errors=True)
            for _, saved in checkpoints(code):
                saved.unlink(missing_ok=True)
        elif is_current(code) and train.load_result(code) is None:
            log("%s: built (results/%s.json), skipped" % (code, code))
            continue
        data, level = train.dataset(code, log=log)
        restore_progress(code)
        res = train.load_result(code)
        runs = None
        if res is None and not retrain and not (work / "ckpt.pt").exists():
            runs = committed_runs(code)
        if runs is None:
            if res is None:
                train.train(code, data, training_config(code, steps), log=log)
                res = train.load_result(code)
            runs = [res]
        for key, fine_work in configured_fine_tunes(code)[len(runs) - 1:]:
            cfg = run_config(code, key)
            drop_other_run(code, cfg, fine_work)
            if train.load_result(code, fine_work) is None:
                tones = train.run_tones(code, level, cfg, key, log=log)
                train.train(code, data, cfg, work=fine_work, log=log,
                            init=runs[-1]["weights"], tones=tones)
            runs.append(train.load_result(code, fine_work))
        finish(code, runs, data, level)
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
