#!/usr/bin/python3
"""Capture your own pedal or amp as a model for the board.

    scripts/capture.sh signal OUT.wav [--force]
    scripts/capture.sh train SIGNAL.wav RECORDED.wav --name NAME [--size small|standard]
                             [--minutes N] [--force]

`signal` writes the capture signal. Play it from the interface's output through the gear
and record the gear's output at 48 kHz; `train` checks the pair, trains a WaveNet on one
core of this computer (the profile pipeline's trainer: a plain run, then its
aliasing-aware run) and writes NAME.nam and NAME.png.

A stopped training (Ctrl-C, a closed terminal) resumes when the same command is run
again: its state is kept in NAME.capture-work/ beside the outputs, which is removed once
NAME.nam is written. Existing files are never replaced without --force, and never the
capture signal or the recording, even with it.
"""
import argparse
import datetime
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path[:0] = [str(HERE), str(ROOT / "tools" / "profiles")]

import numpy as np  # noqa: E402
import soundfile  # noqa: E402
import torch  # noqa: E402

import audio  # noqa: E402
import capture_report  # noqa: E402
import capture_signal  # noqa: E402
import layouts  # noqa: E402
import model as wavenet  # noqa: E402
import pair as pairs  # noqa: E402
import train  # noqa: E402

NAM_RUN = Path(os.environ.get("NAM_RUN", ROOT / "build" / "tools" / "nam-run"))
DEFAULT_MINUTES = {"small": 15.0, "standard": 30.0}
# Batches per layout: the standard layout is seven times the work per sample, so it
# trains on shorter segments to take as many steps.
BATCHES = {"small": dict(batch=8, segment=16384), "standard": dict(batch=8, segment=8192)}
PLAIN_SHARE = 0.8            # of the training time; the aliasing-aware run has the rest
PACE = 0.9                   # of the training time planned in steps
ALIAS = dict(lr=1e-3, warmup=20, alias_weight=0.02)
VAL_EVERY = 100
EXPORT_SECONDS = 5.0         # writing the files and drawing the picture
MIN_STEPS = 20
SEED = 20240611
WORK_VERSION = 1
GRADES = [(0.01, "excellent"), (0.03, "good"), (0.1, "fair: close, with audible differences"),
          (0.3, "rough: recognisable, clearly different"),
          (float("inf"), "poor: it does not sound like the gear")]


class Refusal(Exception):
    """A request that cannot be carried out; the message is the one line shown."""


def grade(esr):
    return next(g for limit, g in GRADES if esr < limit)


def say(msg):
    print(msg, flush=True)


# ---- files -------------------------------------------------------------------


def same_file(a, b):
    a, b = Path(a), Path(b)
    try:
        return a.exists() and b.exists() and os.path.samefile(a, b)
    except OSError:
        return False


def check_output(path, force, inputs=()):
    """Refuses an output that would replace an input, or an existing file without force."""
    path = Path(path)
    for src in inputs:
        if same_file(path, src) or path.resolve() == Path(src).resolve():
            raise Refusal("%s is one of your inputs: it is never replaced" % path)
    if not path.parent.is_dir():
        raise Refusal("the folder %s does not exist" % path.parent)
    if not os.access(path.parent, os.W_OK):
        raise Refusal("the folder %s cannot be written" % path.parent)
    if path.is_dir():
        raise Refusal("%s is a folder" % path)
    if (path.exists() or path.is_symlink()) and not force:
        raise Refusal("%s exists: give another name, or --force to replace it" % path)


def publish(path, write, force):
    """Writes a file under a temporary name beside it, then moves it into place, so that
    an interrupted run never leaves a partial file; without force an existing file is
    never replaced, even one that appeared meanwhile."""
    path = Path(path)
    fd, tmp = tempfile.mkstemp(prefix=path.name + ".partial-", dir=str(path.parent))
    os.close(fd)
    try:
        write(tmp)
        os.chmod(tmp, 0o644)
        if force:
            os.replace(tmp, path)
        else:
            try:
                os.link(tmp, path)
            except FileExistsError:
                raise Refusal("%s appeared while training: left as it is" % path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# ---- signal ------------------------------------------------------------------


def write_signal(out, force):
    out = Path(out)
    if out.suffix.lower() != ".wav":
        raise Refusal("%s: the capture signal is written as a WAV file (name it .wav)" % out)
    check_output(out, force)
    x, spans, _ = capture_signal.cached()
    publish(out, lambda tmp: soundfile.write(tmp, x, capture_signal.FS, subtype="FLOAT",
                                             format="WAV"), force)
    say("wrote %s: the capture signal, %.1f s at %d Hz, mono, 32-bit float"
        % (out, len(x) / capture_signal.FS, capture_signal.FS))
    say("play it from the interface's output through the gear, record the gear's output at "
        "%d Hz, then: scripts/capture.sh train %s RECORDED.wav --name NAME"
        % (capture_signal.FS, out))


# ---- progress ----------------------------------------------------------------


def clock(seconds):
    seconds = max(0, int(round(seconds)))
    return "%d:%02d" % (seconds // 60, seconds % 60) if seconds < 3600 else "%d:%02d:%02d" % (
        seconds // 3600, seconds // 60 % 60, seconds % 60)


class Progress:
    """One bar over both runs, with the time left at the pace of this session's steps.
    On a terminal it redraws one line; elsewhere it prints a line every 10 %."""

    WIDTH = 30

    def __init__(self, runs, stream=sys.stderr):
        self.runs = runs              # [(label, steps, cost of a step relative to the first)]
        self.total = sum(s * c for _, s, c in runs)
        self.stream = stream
        self.tty = stream.isatty()
        self.t0 = time.time()
        self.done0 = None
        self.shown = -1

    def update(self, run, step):
        before = sum(s * c for _, s, c in self.runs[:run])
        done = before + step * self.runs[run][2]
        if self.done0 is None:
            self.done0, self.t0 = done, time.time()
            return
        frac = done / self.total
        rate = (done - self.done0) / max(1e-9, time.time() - self.t0)
        left = (self.total - done) / rate if rate > 0 else float("nan")
        label, steps, _ = self.runs[run]
        bar = "#" * int(frac * self.WIDTH)
        line = "[%-*s] %3d%%  %s run, step %d of %d, %s left" % (
            self.WIDTH, bar, int(100 * frac), label, step, steps, clock(left))
        if self.tty:
            self.stream.write("\r" + line + "\033[K")
            self.stream.flush()
        elif int(10 * frac) > self.shown:
            self.shown = int(10 * frac)
            self.stream.write(line + "\n")
            self.stream.flush()

    def close(self):
        if self.tty:
            self.stream.write("\r\033[K")
            self.stream.flush()


# ---- training ----------------------------------------------------------------


def splits(p, size):
    """The trainer's data from a checked pair: training, validation and held-out spans,
    and the held notes as tone banks."""
    x, y = p.signal, p.recording
    cut = lambda name: (x[slice(*p.spans[name])], y[slice(*p.spans[name])])
    data = {"train": cut("train"), "val": cut("val"), "test": cut("test")}
    cls = layouts.LAYOUTS[size][0]
    tones = {name: train.ToneBank(*cut(name), p.tone_hz[name], train.Config.tone_segment,
                                  receptive_field=cls.receptive_field)
             for name in ("tones_train", "tones_val")}
    return data, tones


def timings(size, cfg, tones):
    """Measured seconds of a plain training step, of a step with the aliasing term, and of
    running the network over one second of audio, on one thread (after a warm-up)."""
    cls = layouts.LAYOUTS[size][0]
    m = cls()
    opt = torch.optim.Adam(m.parameters(), lr=1e-4)
    x = torch.zeros(cfg.batch, cfg.segment + cls.receptive_field)

    def step(with_tones):
        t0 = time.time()
        loss = torch.mean(m(x) ** 2)
        if with_tones:
            loss = loss + tones.loss(m, np.arange(cfg.tone_batch))
        opt.zero_grad()
        loss.backward()
        opt.step()
        return time.time() - t0

    step(False)
    plain = min(step(False) for _ in range(2))
    alias = min(step(True) for _ in range(2))
    t0 = time.time()
    m.process(np.zeros(2 * capture_signal.FS, np.float32))
    return plain, alias, (time.time() - t0) / 2.0


def plan(size, minutes, spent, tones, val_seconds, test_seconds):
    """Step counts of the two runs that fit the time left of the budget, with their
    validation passes, the held-out measurement and the export after them."""
    batch = BATCHES[size]
    plain = train.Config(**batch, val_every=VAL_EVERY, ckpt_every=50)
    alias = train.Config(**batch, val_every=VAL_EVERY, ckpt_every=50, **ALIAS)
    t_plain, t_alias, t_audio = timings(size, plain, tones)
    t_val = t_audio * val_seconds
    # each run validates at its end and measures the held-out passage; the aliasing-aware
    # run validates its best weights once more; the export runs the held-out passage,
    # the loudness phrase and nam-run's check
    fixed = (3 * t_val + 2 * t_audio * test_seconds + t_audio * (2 * test_seconds + 10.0)
             + EXPORT_SECONDS)
    budget = minutes * 60.0 - spent - fixed
    per_val = t_val / VAL_EVERY
    # steps for a little less than the time: the machine may get busier; the runs'
    # deadlines (run_training) hold the time if it does
    plain.steps = max(MIN_STEPS, int(PACE * PLAIN_SHARE * budget / (t_plain + per_val)))
    alias.steps = max(MIN_STEPS, int(PACE * (1.0 - PLAIN_SHARE) * budget / (t_alias + per_val)))
    plain.warmup = min(plain.warmup, plain.steps // 4)
    alias.warmup = min(alias.warmup, alias.steps // 4)
    return {"plain": vars(plain), "alias": vars(alias), "cost": t_alias / t_plain,
            "seconds": budget, "alias_seconds": (1.0 - PLAIN_SHARE) * budget}


def seconds_spent(run):
    """Training time a run has taken so far, in this session and earlier ones."""
    res = train.load_result("capture", run)
    if res is not None:
        return res["train_seconds"]
    ckpt = run / "capture" / "ckpt.pt"
    return torch.load(ckpt)["state"]["elapsed"] if ckpt.exists() else 0.0


def work_folder(name):
    return Path(str(name) + ".capture-work")


def open_work(work, fingerprint):
    """The work folder of this pair and these options; another one's is started over."""
    stamp = work / "capture.json"
    if stamp.exists():
        with open(stamp) as f:
            if json.load(f) == fingerprint:
                return True
        say("%s holds a stopped capture of another pair or options: starting over" % work)
        shutil.rmtree(work)
    work.mkdir(parents=True, exist_ok=True)
    train._atomic_json(fingerprint, stamp)
    return False


def run_training(p, size, minutes, work, started, log):
    cls = layouts.LAYOUTS[size][0]
    data, tones = splits(p, size)
    plan_file = work / "plan.json"
    if plan_file.exists():
        with open(plan_file) as f:
            steps = json.load(f)
    else:
        steps = plan(size, minutes, time.time() - started, tones["tones_train"],
                     len(data["val"][0]) / capture_signal.FS,
                     len(data["test"][0]) / capture_signal.FS)
        train._atomic_json(steps, plan_file)
    plain, alias = train.Config(**steps["plain"]), train.Config(**steps["alias"])
    bar = Progress([("plain", plain.steps, 1.0), ("aliasing-aware", alias.steps, steps["cost"])])
    common = dict(log=log, seed=SEED, flip=False, model_class=cls)

    def deadline(reserve=0.0):
        """When the training time (of all sessions) runs out, less what is reserved."""
        left = steps["seconds"] - seconds_spent(work / "plain") - seconds_spent(work / "alias")
        return time.time() + left - reserve

    try:
        first = train.load_result("capture", work / "plain")
        if first is None:
            train.train("capture", data, plain, work=work / "plain",
                        progress=lambda s, n, t: bar.update(0, s),
                        stop_at=deadline(steps["alias_seconds"]), **common)
            first = train.load_result("capture", work / "plain")
        second = train.load_result("capture", work / "alias")
        if second is None:
            train.train("capture", data, alias, work=work / "alias", init=first["weights"],
                        tones=tones, progress=lambda s, n, t: bar.update(1, s),
                        stop_at=deadline(), **common)
            second = train.load_result("capture", work / "alias")
    finally:
        bar.close()
    return first, second, data


def crosscheck(path, size, weights, x):
    """Largest difference between nam-run playing the written file and the trained
    network, relative to the output's peak; None when nam-run is not built."""
    if not NAM_RUN.exists():
        return None
    cls, _, fast_tanh = layouts.LAYOUTS[size]
    y = cls().import_weights(weights).process(x)
    with tempfile.TemporaryDirectory() as tmp:
        fin, fout = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
        np.asarray(x, "<f4").tofile(fin)
        cmd = [str(NAM_RUN), str(path), fin, fout] + (["--fast-tanh"] if fast_tanh else [])
        run = subprocess.run(cmd, capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("nam-run refused the written model: " + run.stderr.strip())
        z = np.fromfile(fout, "<f4")[:len(y)]
    return float(np.max(np.abs(z - y)) / max(1e-12, np.max(np.abs(y))))


def train_capture(args):
    started = time.time()
    torch.set_num_threads(1)
    name = Path(args.name)
    if name.suffix.lower() in (".nam", ".png"):
        name = name.with_suffix("")
    label = name.name
    if not label or label in (".", ".."):
        raise Refusal("--name needs a name for the model, such as my-drive")
    nam_path, png_path = Path(str(name) + ".nam"), Path(str(name) + ".png")
    inputs = (args.signal, args.recorded)
    for out in (nam_path, png_path):
        check_output(out, args.force, inputs)
    minutes = args.minutes if args.minutes is not None else DEFAULT_MINUTES[args.size]
    if not 0.0 < minutes <= 24 * 60:
        raise Refusal("--minutes must be more than 0 and at most 1440 (a day)")
    try:
        p = pairs.check(args.signal, args.recorded)
    except pairs.PairError as e:
        raise Refusal(str(e))
    for line in p.summary():
        say(line)
    work = work_folder(name)
    fingerprint = {"version": WORK_VERSION, "signal": digest(args.signal),
                   "recording": digest(args.recorded), "size": args.size, "minutes": minutes}
    if open_work(work, fingerprint):
        say("resuming the stopped capture in %s" % work)
    log = lambda msg: None
    if args.verbose:
        log = lambda msg: say(time.strftime("%H:%M:%S ") + msg)
    say("training the %s layout on one core for about %s (Ctrl-C stops it; the same command "
        "resumes)" % (args.size, clock(minutes * 60.0)))
    first, second, data = run_training(p, size=args.size, minutes=minutes, work=work,
                                       started=started, log=log)
    weights = second["weights"]
    cls = layouts.LAYOUTS[args.size][0]
    net = cls().import_weights(weights)
    x_test, y_test = data["test"]
    y_model = net.process(x_test)
    esr = train.esr(y_test, y_model)
    loudness = audio.loudness_db(net.process(audio.reference_input()))
    now = datetime.datetime.now()
    metadata = {
        "name": label, "loudness": round(loudness, 3),
        "date": {"year": now.year, "month": now.month, "day": now.day, "hour": now.hour,
                 "minute": now.minute, "second": now.second},
        "esr": round(esr, 6), "layout": args.size,
        "capture": {"latency_samples": round(p.latency, 2), "aligned_samples": p.shift,
                    "drift_db": round(p.drift_db, 3),
                    "noise_floor_db": round(p.noise_floor_db, 1),
                    "train_seconds": round(first["train_seconds"] + second["train_seconds"], 1),
                    "steps": first["steps"] + second["steps"]},
    }
    text = wavenet.dumps(layouts.document(args.size, weights, metadata))

    def write_nam(tmp):
        with open(tmp, "w") as f:
            f.write(text)
        diff = crosscheck(tmp, args.size, weights, x_test[:5 * capture_signal.FS])
        if diff is not None and diff > 1e-3:
            raise RuntimeError("nam-run plays the written model %.1e off the trained one" % diff)
        if diff is not None:
            say("nam-run plays the written model as trained (largest difference %.1e of its "
                "peak)" % diff)

    title = "%s (%s layout): held-out ESR %.4f, %s; latency %.1f samples, drift %+.2f dB" % (
        label, args.size, esr, grade(esr).split(":")[0], p.latency, p.drift_db)
    runs = [("plain", [(h[0], h[2]) for h in first["history"]]),
            ("aliasing-aware", [(h[0], h[2]) for h in second["history"]])]
    publish(nam_path, write_nam, args.force)
    publish(png_path, lambda tmp: capture_report.draw(tmp, title, y_test, y_model, runs, esr),
            args.force)
    shutil.rmtree(work, ignore_errors=True)
    say("held-out error (ESR) %.4f: %s" % (esr, grade(esr)))
    say("loudness %.1f dB; trained %d steps in %s; %s in all"
        % (loudness, metadata["capture"]["steps"], clock(metadata["capture"]["train_seconds"]),
           clock(time.time() - started)))
    say("wrote %s and %s" % (nam_path, png_path))


def main(argv=None):
    ap = argparse.ArgumentParser(prog="capture.sh", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    s = sub.add_parser("signal", help="write the capture signal")
    s.add_argument("out", metavar="OUT.wav")
    s.add_argument("--force", action="store_true", help="replace OUT.wav if it exists")
    t = sub.add_parser("train", help="check a recording and train a model on it")
    t.add_argument("signal", metavar="SIGNAL.wav", help="the capture signal that was played")
    t.add_argument("recorded", metavar="RECORDED.wav", help="the gear's recording of it")
    t.add_argument("--name", required=True, help="writes NAME.nam and NAME.png")
    t.add_argument("--size", choices=sorted(layouts.LAYOUTS), default="small",
                   help="small: the profiles' layout (default); standard: two layer arrays")
    t.add_argument("--minutes", type=float,
                   help="time for the whole capture (default %s)" % ", ".join(
                       "%s %.0f" % kv for kv in sorted(DEFAULT_MINUTES.items())))
    t.add_argument("--force", action="store_true", help="replace NAME.nam and NAME.png")
    t.add_argument("--verbose", action="store_true", help="log the validation passes")
    args = ap.parse_args(argv)
    # SIGTERM and a closed terminal stop like Ctrl-C: checkpoints stay, temporary files go
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.default_int_handler)
    try:
        if args.command == "signal":
            write_signal(args.out, args.force)
        else:
            train_capture(args)
    except Refusal as e:
        print("capture: %s" % e, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("\ncapture: stopped; run the same command again to resume", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
