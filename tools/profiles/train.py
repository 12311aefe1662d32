"""Resumable training of one profile's WaveNet against its circuit.

Work files live in tools/profiles/work/<CODE>/ (git-ignored): the circuit's
output for each split, a checkpoint written every few hundred steps (model,
optimiser, best weights so far, history, elapsed time) and result.json once
training has finished. Batches are drawn from a Generator seeded by
(profile seed, step), so a run that is stopped and resumed takes the same
batches as one that never stopped.
"""
import argparse
import json
import os
import time
import zlib
from dataclasses import asdict, dataclass
from pathlib import Path

import numpy as np
import torch

import audio
import catalogue
from model import RECEPTIVE_FIELD, WaveNet

HERE = Path(__file__).resolve().parent
WORK = HERE / "work"


@dataclass
class Config:
    steps: int = 2000
    batch: int = 8
    segment: int = 16384      # output samples per segment (plus the receptive field)
    lr: float = 4e-3
    lr_end: float = 3e-5
    warmup: int = 50
    val_every: int = 200
    ckpt_every: int = 100
    preemph: float = 0.0      # optional first-order pre-emphasis in the loss


def esr(target, pred):
    """Error-to-signal ratio sum((y - y^)^2) / sum(y^2)."""
    target = np.asarray(target, np.float64)
    pred = np.asarray(pred, np.float64)
    return float(np.sum((target - pred) ** 2) / max(1e-30, np.sum(target ** 2)))


def _esr_loss(y, yhat, preemph):
    if preemph:
        y = y[:, 1:] - preemph * y[:, :-1]
        yhat = yhat[:, 1:] - preemph * yhat[:, :-1]
    return torch.sum((y - yhat) ** 2) / (torch.sum(y ** 2) + 1e-10)


def profile_seed(code):
    return zlib.crc32(code.encode()) & 0x7FFFFFFF


def _atomic_save(obj, path):
    tmp = str(path) + ".tmp"
    torch.save(obj, tmp)
    os.replace(tmp, path)


def _atomic_json(obj, path):
    tmp = str(path) + ".tmp"
    with open(tmp, "w") as f:
        json.dump(obj, f, indent=1)
    os.replace(tmp, path)


def input_audio(work=WORK):
    """The DI splits, shared by all profiles (cached)."""
    d = Path(work) / "data"
    d.mkdir(parents=True, exist_ok=True)
    out = {}
    for name in audio.SPLITS:
        f = d / (name + ".npy")
        if not f.exists():
            np.save(f, audio.split_audio(name))
        out[name] = np.load(f)
    return out


def dataset(code, work=WORK, log=print, splits=tuple(audio.SPLITS)):
    """Input and circuit output per split (circuit output cached per profile)."""
    x = input_audio(work)
    d = Path(work) / code
    d.mkdir(parents=True, exist_ok=True)
    meta_file = d / "level.json"
    if meta_file.exists():
        with open(meta_file) as fh:
            level = json.load(fh)["level"]
    else:
        t0 = time.time()
        level = catalogue.output_level(code)
        _atomic_json({"level": level}, meta_file)
        log("%s: output level %.4g (%.1f s)" % (code, level, time.time() - t0))
    data = {}
    for name in splits:
        f = d / ("target_%s.npy" % name)
        if not f.exists():
            t0 = time.time()
            np.save(f, catalogue.render(code, x[name], level))
            log("%s: rendered %s split (%.1f s)" % (code, name, time.time() - t0))
        data[name] = (x[name], np.load(f))
    return data, level


def evaluate(model, x, y):
    return esr(y, model.process(x))


def lr_at(cfg, step):
    if step < cfg.warmup:
        return cfg.lr * (step + 1) / cfg.warmup
    t = (step - cfg.warmup) / max(1, cfg.steps - cfg.warmup)
    return cfg.lr_end + 0.5 * (cfg.lr - cfg.lr_end) * (1.0 + np.cos(np.pi * min(1.0, t)))


def train(code, data, cfg=Config(), work=WORK, log=print, seed=None, max_seconds=None):
    """Train (or resume) until cfg.steps; returns the result dict.

    max_seconds stops early (checkpointed) so a caller can bound one call.
    """
    torch.set_num_threads(1)
    d = Path(work) / code
    d.mkdir(parents=True, exist_ok=True)
    ckpt_file = d / "ckpt.pt"
    seed = profile_seed(code) if seed is None else seed
    torch.manual_seed(seed)
    model = WaveNet()
    opt = torch.optim.Adam(model.parameters(), lr=cfg.lr)
    state = {"step": 0, "best_val": float("inf"), "best": None, "history": [],
             "elapsed": 0.0, "config": asdict(cfg)}
    if ckpt_file.exists():
        ck = torch.load(ckpt_file)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        state = ck["state"]
        log("%s: resuming at step %d (%.0f s done)" % (code, state["step"], state["elapsed"]))
    x_tr, y_tr = data["train"]
    x_va, y_va = data["val"]
    seg_in = cfg.segment + RECEPTIVE_FIELD
    starts_max = len(x_tr) - seg_in
    xt = torch.from_numpy(np.ascontiguousarray(x_tr))
    yt = torch.from_numpy(np.ascontiguousarray(y_tr))
    t_start = time.time()
    elapsed0 = state["elapsed"]

    def checkpoint():
        state["elapsed"] = elapsed0 + time.time() - t_start
        _atomic_save({"model": model.state_dict(), "opt": opt.state_dict(), "state": state},
                     ckpt_file)

    # a symmetric circuit answers -x with -y: flipping half the segments doubles
    # the material and keeps the model from inventing even harmonics
    flip = catalogue.symmetric(code)
    run_loss = []
    while state["step"] < cfg.steps:
        step = state["step"]
        rng = np.random.default_rng([seed, step])
        starts = rng.integers(0, starts_max, cfg.batch)
        xb = torch.stack([xt[s:s + seg_in] for s in starts])
        yb = torch.stack([yt[s + RECEPTIVE_FIELD:s + seg_in] for s in starts])
        if flip:
            sign = torch.from_numpy(rng.choice([-1.0, 1.0], cfg.batch).astype(np.float32))
            xb = xb * sign[:, None]
            yb = yb * sign[:, None]
        for g in opt.param_groups:
            g["lr"] = lr_at(cfg, step)
        loss = _esr_loss(yb, model(xb), cfg.preemph)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        run_loss.append(float(loss))
        state["step"] = step + 1
        done = state["step"] == cfg.steps
        if state["step"] % cfg.val_every == 0 or done:
            v = evaluate(model, x_va, y_va)
            if not np.isfinite(v):
                raise RuntimeError("%s: training diverged at step %d" % (code, state["step"]))
            if v < state["best_val"]:
                state["best_val"] = v
                state["best"] = model.export_weights()
            state["history"].append((state["step"], float(np.mean(run_loss)), v))
            log("%s: step %d loss %.5f val ESR %.5f (best %.5f) %.0f s" % (
                code, state["step"], np.mean(run_loss), v, state["best_val"],
                elapsed0 + time.time() - t_start))
            run_loss = []
        if state["step"] % cfg.ckpt_every == 0 or done:
            checkpoint()
        if max_seconds is not None and time.time() - t_start > max_seconds and not done:
            checkpoint()
            return None
    checkpoint()
    best = WaveNet().import_weights(state["best"])
    x_te, y_te = data["test"]
    result = {
        "code": code,
        "test_esr": evaluate(best, x_te, y_te),
        "val_esr": state["best_val"],
        "steps": state["step"],
        "train_seconds": round(state["elapsed"], 1),
        "finished": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
        "config": asdict(cfg),
        "seed": seed,
        "polarity_flips": flip,
        "history": state["history"],
    }
    np.save(d / "weights.npy", state["best"])
    _atomic_json(result, d / "result.json")
    log("%s: finished, test ESR %.5f after %.0f s" % (code, result["test_esr"],
                                                     result["train_seconds"]))
    return result


def load_result(code, work=WORK):
    f = Path(work) / code / "result.json"
    if not f.exists():
        return None
    with open(f) as fh:
        res = json.load(fh)
    res["weights"] = np.load(Path(work) / code / "weights.npy")
    return res


def main():
    ap = argparse.ArgumentParser(description="train one profile (resumes if interrupted)")
    ap.add_argument("code")
    ap.add_argument("--steps", type=int, default=Config.steps)
    args = ap.parse_args()
    data, _ = dataset(args.code)
    train(args.code, data, Config(steps=args.steps))


if __name__ == "__main__":
    main()
