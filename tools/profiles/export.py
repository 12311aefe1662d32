"""Write a trained profile as a .nam document and check it against the runtime.

Loudness: the trained model is run from silence over the fixed reference
phrase (audio.reference_input: 10 s of strummed chords and single-note lines,
seed 4004, normalised to -6 dBFS peak); the figure is the ungated BS.1770
loudness of that output, -0.691 + 10 log10(mean(K(y)^2)) with the K-weighting
filter at 48 kHz, in dB relative to full scale.
"""
import datetime
import os
import subprocess
import tempfile
from pathlib import Path

import numpy as np

import audio
import catalogue
import model as wavenet

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
RESOURCES = ROOT / "plugin" / "resources"
NAM_RUN = Path(os.environ.get("NAM_RUN", ROOT / "build" / "tools" / "nam-run"))


def model_loudness(weights):
    m = wavenet.WaveNet().import_weights(weights)
    return audio.loudness_db(m.process(audio.reference_input()))


def write_profile(code, weights, finished, out_dir=RESOURCES):
    """finished: 'YYYY-MM-DDTHH:MM:SSZ' of the training run, stamped as the file date."""
    date = datetime.datetime.strptime(finished, "%Y-%m-%dT%H:%M:%SZ")
    doc = wavenet.nam_document(weights, model_loudness(weights),
                               catalogue.profile(code)["drive"], date)
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    path = out_dir / (code + ".nam")
    text = wavenet.dumps(doc)
    tmp = str(path) + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)
    return path, doc


def run_nam(path, x, prewarm=True, block=None, nam_run=NAM_RUN):
    """Output of the C++ runtime's nam-run tool for input x (float32 raw files)."""
    with tempfile.TemporaryDirectory() as tmp:
        fin = os.path.join(tmp, "in.f32")
        fout = os.path.join(tmp, "out.f32")
        np.asarray(x, dtype="<f4").tofile(fin)
        cmd = [str(nam_run), str(path), fin, fout]
        if block:
            cmd += ["--block", str(block)]
        if not prewarm:
            cmd.append("--no-prewarm")
        subprocess.run(cmd, check=True, capture_output=True)
        return np.fromfile(fout, dtype="<f4")


def crosscheck(path, x, nam_run=NAM_RUN):
    """Max |difference| / output peak between the file as PyTorch and other readings.

    torch: the file's weights in the PyTorch model (silence before the input).
    reference: the numpy forward pass of the flat vector (zero history, run over
    a prepended stretch of silence as long as the pre-warm).
    nam-run: the C++ runtime with its default pre-warm, when the tool is built.
    """
    weights, _ = wavenet.load_weights(path)
    m = wavenet.WaveNet().import_weights(weights)
    y = m.process(x)
    peak = float(np.max(np.abs(y)))
    pre = wavenet.RECEPTIVE_FIELD + 1
    ref = wavenet.reference_forward(weights, np.concatenate([np.zeros(pre, np.float32), x]))
    # the same network in float64: how much of any difference is float32 rounding,
    # which the high small-signal gain of a fuzz amplifies
    y64 = float64_output(weights, x)
    out = {"peak": peak,
           "reference": float(np.max(np.abs(ref[pre:] - y)) / peak),
           "torch_float32_vs_float64": float(np.max(np.abs(y - y64)) / peak),
           "nam_run": None}
    if Path(nam_run).exists():
        z = run_nam(path, x, nam_run=nam_run)[: len(y)]
        out["nam_run"] = float(np.max(np.abs(z - y)) / peak)
        out["nam_run_vs_float64"] = float(np.max(np.abs(z - y64)) / peak)
        out["nam_run_samples"] = int(len(z))
    return out


def float64_output(weights, x):
    import torch
    m = wavenet.WaveNet().import_weights(weights).double()
    with torch.no_grad():
        xt = torch.from_numpy(np.asarray(x, np.float64)).reshape(1, -1)
        xt = torch.nn.functional.pad(xt, (wavenet.RECEPTIVE_FIELD, 0))
        return m(xt)[0].numpy()
