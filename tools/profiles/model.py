"""The profile WaveNet: PyTorch model, flat weight vector and .nam document.

One layer array: rechannel 1x1 (1 -> 3, no bias); 23 layers, each a dilated
causal conv 3 -> 3 with bias, an input mixin 1x1 from the raw input (1 -> 3, no
bias), LeakyReLU(0.01), a layer 1x1 3 -> 3 with bias back onto the residual
path, and the activation added to the head sum; then a head rechannel conv
3 -> 1 of 16 taps with bias, times the head scale.

Flat weight order: rechannel; per layer conv weights [out][in][tap] then conv
bias, mixin, layer 1x1 weights then bias; head conv weights then bias; head
scale last. A torch Conv1d weight [out, in, K] flattened in C order is exactly
that block order when the conv is causal with (K-1)*dilation samples of left
context, which is how the model below runs.
"""
import datetime
import json

import numpy as np
import torch
import torch.nn.functional as F

CHANNELS = 3
DILATIONS = [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13] + [1, 3, 7, 17, 41, 101, 239]
KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
HEAD_KERNEL = 16
SLOPE = 0.01
RECEPTIVE_FIELD = sum((k - 1) * d for k, d in zip(KERNEL_SIZES, DILATIONS)) + HEAD_KERNEL - 1
NUM_WEIGHTS = (CHANNELS + sum(9 * k + 3 + 3 + 12 for k in KERNEL_SIZES)
               + CHANNELS * HEAD_KERNEL + 1 + 1)
SAMPLE_RATE = 48000
VERSION = "0.7.0"


class WaveNet(torch.nn.Module):
    receptive_field = RECEPTIVE_FIELD

    def __init__(self, head_scale=0.02):
        super().__init__()
        c = CHANNELS
        self.rechannel = torch.nn.Parameter(torch.empty(c, 1, 1))
        self.convs = torch.nn.ModuleList(
            [torch.nn.Conv1d(c, c, k, dilation=d) for k, d in zip(KERNEL_SIZES, DILATIONS)])
        self.mixins = torch.nn.ParameterList(
            [torch.nn.Parameter(torch.empty(c, 1, 1)) for _ in DILATIONS])
        self.layer1x1 = torch.nn.ModuleList([torch.nn.Conv1d(c, c, 1) for _ in DILATIONS])
        self.head = torch.nn.Conv1d(c, 1, HEAD_KERNEL)
        self.head_scale = torch.nn.Parameter(torch.tensor(float(head_scale)))
        with torch.no_grad():
            torch.nn.init.normal_(self.rechannel, 0.0, 1.0)
            for m in self.mixins:
                torch.nn.init.normal_(m, 0.0, 1.0)

    def forward(self, x):
        """x: [batch, T] -> [batch, T - RECEPTIVE_FIELD] (valid causal output)."""
        x = x.unsqueeze(1)
        h = F.conv1d(x, self.rechannel)
        head = None
        for conv, mix, l1 in zip(self.convs, self.mixins, self.layer1x1):
            z = conv(h)
            n = z.shape[-1]
            z = z + F.conv1d(x[..., -n:], mix)
            a = F.leaky_relu(z, SLOPE)
            head = a if head is None else head[..., -n:] + a
            h = h[..., -n:] + l1(a)
        return self.head_scale * self.head(head).squeeze(1)

    def process(self, x):
        """Whole signal from silence: zero history before the first sample."""
        with torch.no_grad():
            xt = torch.as_tensor(np.asarray(x, np.float32)).reshape(1, -1)
            xt = F.pad(xt, (RECEPTIVE_FIELD, 0))
            return self(xt)[0].numpy()

    # ---- flat weights ---------------------------------------------------

    def blocks(self):
        """Parameters in file order (each flattened in C order)."""
        out = [self.rechannel]
        for conv, mix, l1 in zip(self.convs, self.mixins, self.layer1x1):
            out += [conv.weight, conv.bias, mix, l1.weight, l1.bias]
        out += [self.head.weight, self.head.bias, self.head_scale]
        return out

    def export_weights(self):
        w = np.concatenate([p.detach().cpu().numpy().reshape(-1) for p in self.blocks()])
        assert w.size == NUM_WEIGHTS
        return w.astype(np.float32)

    def import_weights(self, w):
        w = np.asarray(w, dtype=np.float32)
        if w.size != NUM_WEIGHTS:
            raise ValueError("expected %d weights, got %d" % (NUM_WEIGHTS, w.size))
        pos = 0
        with torch.no_grad():
            for p in self.blocks():
                n = p.numel()
                p.copy_(torch.from_numpy(w[pos:pos + n].copy()).reshape(p.shape))
                pos += n
        return self


# ---------------------------------------------------------------------------
# Reference forward pass straight from the flat vector, without torch: the
# runtime's arithmetic (tap k sees the input delayed by (K-1-k)*d, history
# starts at zero), used to check the torch model's weight order independently.


def _delayed(x, delay):
    if delay == 0:
        return x
    out = np.zeros_like(x)
    out[:, delay:] = x[:, :-delay]
    return out


def reference_forward(weights, x):
    w = iter(np.asarray(weights, dtype=np.float32).tolist())

    def take(shape):
        n = int(np.prod(shape))
        return np.array([next(w) for _ in range(n)], dtype=np.float32).reshape(shape)

    x = np.asarray(x, dtype=np.float32)[None, :]
    c = CHANNELS
    rechannel = take((c, 1))
    layers = []
    for k, d in zip(KERNEL_SIZES, DILATIONS):
        conv_w = take((c, c, k))
        conv_b = take((c,))
        mix = take((c, 1))
        l1_w = take((c, c))
        l1_b = take((c,))
        layers.append((k, d, conv_w, conv_b, mix, l1_w, l1_b))
    head_w = take((1, c, HEAD_KERNEL))
    head_b = take((1,))
    head_scale = take((1,))[0]
    if next(w, None) is not None:
        raise ValueError("too many weights")

    h = rechannel @ x
    head = np.zeros((c, x.shape[1]), dtype=np.float32)
    for k, d, conv_w, conv_b, mix, l1_w, l1_b in layers:
        z = conv_b[:, None] + mix @ x
        for tap in range(k):
            z = z + conv_w[:, :, tap] @ _delayed(h, (k - 1 - tap) * d)
        a = np.where(z > 0, z, SLOPE * z).astype(np.float32)
        head += a
        h = h + l1_w @ a + l1_b[:, None]
    y = head_b[:, None] + sum(head_w[:, :, tap] @ _delayed(head, HEAD_KERNEL - 1 - tap)
                              for tap in range(HEAD_KERNEL))
    return (head_scale * y[0]).astype(np.float32)


# ---------------------------------------------------------------------------
# .nam document


def config(head_scale=0.02):
    n = len(DILATIONS)
    film = {"active": False, "groups": 1, "shift": True}
    layer_array = {
        "input_size": 1,
        "condition_size": 1,
        "channels": CHANNELS,
        "bottleneck": CHANNELS,
        "dilations": list(DILATIONS),
        "kernel_sizes": list(KERNEL_SIZES),
        "activation": [{"type": "LeakyReLU", "negative_slope": SLOPE} for _ in range(n)],
        "gating_mode": ["none"] * n,
        "secondary_activation": [None] * n,
        "groups_input": 1,
        "groups_input_mixin": 1,
        "layer1x1": {"active": True, "groups": 1},
        "head1x1": {"active": False, "groups": 1, "out_channels": 1},
        "head": {"bias": True, "kernel_size": HEAD_KERNEL, "out_channels": 1},
        "slimmable": None,
    }
    for key in ("conv_pre_film", "conv_post_film", "input_mixin_pre_film",
                "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                "layer1x1_post_film", "head1x1_post_film"):
        layer_array[key] = dict(film)
    return {"layers": [layer_array], "head_scale": head_scale, "head": None}


def float_text(v):
    # shortest text that reads back to the same float32
    return np.format_float_positional(np.float32(v), unique=True, trim="-")


def nam_document(weights, loudness, gain, date):
    """Top-level keys: architecture, config, metadata, sample_rate, version, weights."""
    w = np.asarray(weights, dtype=np.float32)
    if w.size != NUM_WEIGHTS:
        raise ValueError("expected %d weights, got %d" % (NUM_WEIGHTS, w.size))
    if not np.all(np.isfinite(w)):
        raise ValueError("non-finite weight")
    if isinstance(date, datetime.datetime):
        date = {"year": date.year, "month": date.month, "day": date.day,
                "hour": date.hour, "minute": date.minute, "second": date.second}
    return {
        "architecture": "WaveNet",
        # the loader takes the head scale from the last weight; the config repeats it
        "config": config(float(w[-1])),
        "metadata": {"date": date, "gain": float(gain), "loudness": round(float(loudness), 3)},
        "sample_rate": SAMPLE_RATE,
        "version": VERSION,
        "weights": w,
    }


def dumps(doc):
    """Compact JSON with float32-exact weights (about 40 KB for this layout)."""
    body = dict(doc)
    weights = body.pop("weights")
    text = json.dumps(body, separators=(",", ":"), sort_keys=True)
    wtext = "[" + ",".join(float_text(v) for v in weights) + "]"
    # keys stay in sorted order: "weights" sorts last
    return text[:-1] + ',"weights":' + wtext + "}\n"


def load_weights(path):
    with open(path) as f:
        doc = json.load(f)
    return np.asarray(doc["weights"], dtype=np.float32), doc
