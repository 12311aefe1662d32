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

import aliasing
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
    alias_weight: float = 0.0  # weight of the aliasing term on held tones (0: none)
    tone_batch: int = 4
    tone_segment: int = 8192  # output samples per tone segment, from the tone's end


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


# Aliasing term: the bins of a tone's error spectrum between its harmonics, relative to
# the target's energy at the harmonics, in log10 with a floor at -50 dB, below which
# aliasing is inaudible and no longer worth trading accuracy for.
ALIAS_FLOOR = 1e-5
GUARD_BINS = 3.5  # a Blackman window's main lobe is 3 bins either side


class ToneBank:
    """Held tones and the circuit's output, cut into segments that end with each tone,
    with each tone's harmonic and inharmonic bins."""

    def __init__(self, x, y, freqs, segment, receptive_field=RECEPTIVE_FIELD):
        n = len(x) // len(freqs)
        seg_in = segment + receptive_field
        self.x = torch.from_numpy(np.ascontiguousarray(
            np.asarray(x, np.float32).reshape(len(freqs), n)[:, n - seg_in:]))
        self.y = torch.from_numpy(np.ascontiguousarray(
            np.asarray(y, np.float32).reshape(len(freqs), n)[:, n - segment:]))
        bins = np.fft.rfftfreq(segment, 1.0 / audio.FS)
        counted = bins >= aliasing.LOW_HZ
        harm = np.stack([aliasing.harmonic_bins(bins, f, GUARD_BINS * audio.FS / segment)
                         for f in freqs]) & counted
        self.harm = torch.from_numpy(harm.astype(np.float32))
        self.inharm = torch.from_numpy((counted & ~harm).astype(np.float32))
        self.window = torch.from_numpy(np.blackman(segment).astype(np.float32))

    def __len__(self):
        return len(self.harm)

    @classmethod
    def joined(cls, first, second):
        """One bank of the tones of both (same segment length), first's then second's."""
        bank = cls.__new__(cls)
        for k in ("x", "y", "harm", "inharm"):
            setattr(bank, k, torch.cat([getattr(first, k), getattr(second, k)]))
        bank.window = first.window
        return bank

    def loss(self, model, idx, sign=None):
        """Mean over the tones idx of log10(inharmonic error / harmonic energy + floor)."""
        x, y = self.x[idx], self.y[idx]
        if sign is not None:
            x, y = x * sign[:, None], y * sign[:, None]
        err = torch.fft.rfft((model(x) - y) * self.window).abs() ** 2
        ref = torch.fft.rfft(y * self.window).abs() ** 2
        ratio = (err * self.inharm[idx]).sum(-1) / ((ref * self.harm[idx]).sum(-1) + 1e-20)
        return torch.log10(ratio + ALIAS_FLOOR).mean()

    def evaluate(self, model, chunk=8):
        with torch.no_grad():
            parts = [float(self.loss(model, np.arange(i, min(i + chunk, len(self)))))
                     * (min(i + chunk, len(self)) - i) for i in range(0, len(self), chunk)]
        return sum(parts) / len(self)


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


# The tone banks: "held" for the aliasing run, "hot" the high notes at playing levels added
# for the third run. Each has a training and a validation split, named as train() expects.
TONE_BANKS = {
    "held": (audio.TONE_SPLITS, audio.TONE_HZ, audio.TONE_DB, ""),
    "hot": (audio.HOT_TONE_SPLITS, audio.HOT_TONE_HZ, audio.HOT_TONE_DB, "hot_"),
}


def tone_input(work=WORK, bank="held"):
    """A tone bank's splits, shared by all profiles (cached): name -> (input, freqs)."""
    splits, hz, db, prefix = TONE_BANKS[bank]
    d = Path(work) / "data"
    d.mkdir(parents=True, exist_ok=True)
    out = {}
    for name, (count, seed) in splits.items():
        f = d / (prefix + name + ".npz")
        if not f.exists():
            x, freqs = audio.tone_bank(count, seed, hz, db)
            np.savez(f, x=x, freqs=freqs)
        z = np.load(f)
        out[name] = (z["x"], z["freqs"])
    return out


def run_tones(code, level, cfg, run, work=WORK, log=print):
    """The ToneBanks of a fine-tuning run: the held tones for the aliasing run
    ("antialias"); the held tones and the high notes at playing levels together for the
    later runs ("hot", "polish"), so that the tones the second run cleaned keep counting."""
    held = tone_dataset(code, level, cfg, work, log)
    if run == "antialias":
        return held
    hot = tone_dataset(code, level, cfg, work, log, bank="hot")
    return {name: ToneBank.joined(held[name], hot[name]) for name in held}


def tone_dataset(code, level, cfg, work=WORK, log=print, bank="held"):
    """A tone bank with the circuit's output, as ToneBanks (output cached per profile)."""
    prefix = TONE_BANKS[bank][3]
    banks = {}
    for name, (x, freqs) in tone_input(work, bank).items():
        f = Path(work) / code / ("target_%s%s.npy" % (prefix, name))
        if not f.exists():
            t0 = time.time()
            np.save(f, catalogue.render(code, x, level))
            log("%s: rendered %s%s (%.1f s)" % (code, prefix, name, time.time() - t0))
        banks[name] = ToneBank(x, np.load(f), freqs, cfg.tone_segment)
    return banks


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


def train(code, data, cfg=Config(), work=WORK, log=print, seed=None, max_seconds=None,
          init=None, tones=None, flip=None, model_class=WaveNet, progress=None, stop_at=None):
    """Train (or resume) until cfg.steps; returns the result dict.

    max_seconds stops early (checkpointed) so a caller can bound one call. init: flat
    weights to start from instead of the seeded initialisation. tones: the ToneBanks
    "tones_train" and "tones_val", needed when cfg.alias_weight is set; the loss is then
    ESR + alias_weight * the tones' aliasing term, and the weights kept are those with
    the lowest value of the same sum on the validation audio and tones. flip: whether to
    train on inverted copies too (default: the catalogue's word for the profile's
    circuit). model_class: the network (a WaveNet layout with the same interface and a
    receptive_field). progress(step, steps, seconds): called after every step. stop_at: a
    time.time() after which the run validates and finishes with the steps it has taken
    (for a caller bound to a time).
    """
    torch.set_num_threads(1)
    d = Path(work) / code
    d.mkdir(parents=True, exist_ok=True)
    ckpt_file = d / "ckpt.pt"
    seed = profile_seed(code) if seed is None else seed
    torch.manual_seed(seed)
    model = model_class()
    if init is not None:
        model.import_weights(init)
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
    rf = model.receptive_field
    seg_in = cfg.segment + rf
    starts_max = len(x_tr) - seg_in
    xt = torch.from_numpy(np.ascontiguousarray(x_tr))
    yt = torch.from_numpy(np.ascontiguousarray(y_tr))
    t_start = time.time()
    elapsed0 = state["elapsed"]

    def checkpoint():
        state["elapsed"] = elapsed0 + time.time() - t_start
        _atomic_save({"model": model.state_dict(), "opt": opt.state_dict(), "state": state},
                     ckpt_file)

    def validate():
        v = evaluate(model, x_va, y_va)
        if not cfg.alias_weight:
            return v, v, ()
        a = tones["tones_val"].evaluate(model)
        return v + cfg.alias_weight * a, v, (a,)

    # a symmetric circuit answers -x with -y: flipping half the segments doubles
    # the material and keeps the model from inventing even harmonics
    if flip is None:
        flip = catalogue.symmetric(code)
    run_loss = []
    while state["step"] < cfg.steps:
        step = state["step"]
        rng = np.random.default_rng([seed, step])
        starts = rng.integers(0, starts_max, cfg.batch)
        xb = torch.stack([xt[s:s + seg_in] for s in starts])
        yb = torch.stack([yt[s + rf:s + seg_in] for s in starts])
        if flip:
            sign = torch.from_numpy(rng.choice([-1.0, 1.0], cfg.batch).astype(np.float32))
            xb = xb * sign[:, None]
            yb = yb * sign[:, None]
        for g in opt.param_groups:
            g["lr"] = lr_at(cfg, step)
        loss = _esr_loss(yb, model(xb), cfg.preemph)
        if cfg.alias_weight:
            bank = tones["tones_train"]
            idx = rng.integers(0, len(bank), cfg.tone_batch)
            tsign = (torch.from_numpy(rng.choice([-1.0, 1.0], cfg.tone_batch).astype(np.float32))
                     if flip else None)
            loss = loss + cfg.alias_weight * bank.loss(model, idx, tsign)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        run_loss.append(float(loss))
        state["step"] = step + 1
        late = stop_at is not None and time.time() > stop_at
        done = state["step"] == cfg.steps or late
        if progress is not None:
            progress(state["step"], cfg.steps, elapsed0 + time.time() - t_start)
        if state["step"] % cfg.val_every == 0 or done:
            score, v, extra = validate()
            if not np.isfinite(score):
                raise RuntimeError("%s: training diverged at step %d" % (code, state["step"]))
            if score < state["best_val"]:
                state["best_val"] = score
                state["best"] = model.export_weights()
            state["history"].append((state["step"], float(np.mean(run_loss)), v) + extra)
            log("%s: step %d loss %.5f val ESR %.5f%s (best %.5f) %.0f s" % (
                code, state["step"], np.mean(run_loss), v,
                " alias %.3f" % extra[0] if extra else "", state["best_val"],
                elapsed0 + time.time() - t_start))
            run_loss = []
        if state["step"] % cfg.ckpt_every == 0 or done:
            checkpoint()
        if max_seconds is not None and time.time() - t_start > max_seconds and not done:
            checkpoint()
            return None
        if late:
            break
    checkpoint()
    best = model_class().import_weights(state["best"])
    x_te, y_te = data["test"]
    result = {
        "code": code,
        "test_esr": evaluate(best, x_te, y_te),
        "val_esr": evaluate(best, x_va, y_va) if cfg.alias_weight else state["best_val"],
        "steps": state["step"],
        "train_seconds": round(state["elapsed"], 1),
        "finished": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
        "config": asdict(cfg),
        "seed": seed,
        "polarity_flips": flip,
        "history": state["history"],
    }
    if cfg.alias_weight:
        result["val_alias"] = tones["tones_val"].evaluate(best)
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
