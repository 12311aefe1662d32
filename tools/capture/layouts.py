"""The two network layouts a capture can be trained in.

small     the embedded profiles' WaveNet (tools/profiles/model.py): 1871 weights, light
          enough for both pedals on any computer
standard  two layer arrays of ten layers each (kernel 3, dilations 1 ... 512), 16 then 8
          channels, tanh, head sizes 8 and 1: 13802 weights, within the runtime's fast
          path (plain layers, layer 1x1 on, channels equal to the bottleneck, heads of at
          most 16). The plug-in plays tanh through its fast approximation
          (nam/activations.cpp, ActivationFastTanh), so it is trained through that same
          function.

Both run causally with the runtime's arithmetic: each layer's dilated convolution of the
residual stream plus a 1x1 mix of the raw input, the activation summed into the array's
head and passed through the layer 1x1 back onto the residual stream; the second array
takes the first's residual stream as input and its head output as the start of its own
head sum. Flat weight order: per array the rechannel, per layer the conv weights [out][in]
[tap] and bias, the input mixin, the layer 1x1 weights and bias, then the head's weights
(and bias); the head scale last.
"""
import numpy as np
import torch

import model as small_model

KERNEL = 3
DILATIONS = [2 ** i for i in range(10)]
ARRAYS = [dict(input_size=1, channels=16, head_size=8, head_bias=False),
          dict(input_size=16, channels=8, head_size=1, head_bias=True)]
SAMPLE_RATE = 48000
BLOCK = 1 << 13  # samples a network runs over at once outside training

# ActivationFastTanh::fast_tanh's coefficients
_A, _B, _C, _D, _E = 2.45550752, 0.821226656, 0.893229842, 2.44506645, 0.814642727


def fast_tanh(x):
    # |E x |x| + x| = |x| (E |x| + 1): the same function in fewer passes over the tensor
    ax = x.abs()
    x2 = x * x
    return ((_B * ax + _C) * x2 + _A * (ax + 1.0)) * x / ((_E * ax + 1.0) * ax * (x2 + _D) + _D)


class _Array(torch.nn.Module):
    def __init__(self, input_size, channels, head_size, head_bias):
        super().__init__()
        c = channels
        self.rechannel = torch.nn.Conv1d(input_size, c, 1, bias=False)
        self.convs = torch.nn.ModuleList([torch.nn.Conv1d(c, c, KERNEL, dilation=d)
                                          for d in DILATIONS])
        self.mixins = torch.nn.ModuleList([torch.nn.Conv1d(1, c, 1, bias=False)
                                           for _ in DILATIONS])
        self.layer1x1 = torch.nn.ModuleList([torch.nn.Conv1d(c, c, 1) for _ in DILATIONS])
        self.head = torch.nn.Conv1d(c, head_size, 1, bias=head_bias)

    def forward(self, x, cond, head_in):
        h = self.rechannel(x)
        head = head_in
        for conv, mix, l1 in zip(self.convs, self.mixins, self.layer1x1):
            z = conv(h)
            n = z.shape[-1]
            a = fast_tanh(z + mix(cond[..., -n:]))
            head = a if head is None else head[..., -n:] + a
            h = h[..., -n:] + l1(a)
        return h, self.head(head)

    def blocks(self):
        out = [self.rechannel.weight]
        for conv, mix, l1 in zip(self.convs, self.mixins, self.layer1x1):
            out += [conv.weight, conv.bias, mix.weight, l1.weight, l1.bias]
        out.append(self.head.weight)
        if self.head.bias is not None:
            out.append(self.head.bias)
        return out


class StandardWaveNet(torch.nn.Module):
    receptive_field = len(ARRAYS) * sum((KERNEL - 1) * d for d in DILATIONS)

    def __init__(self, head_scale=0.02):
        super().__init__()
        self.arrays = torch.nn.ModuleList([_Array(**a) for a in ARRAYS])
        self.head_scale = torch.nn.Parameter(torch.tensor(float(head_scale)))

    def forward(self, x):
        """x: [batch, T] -> [batch, T - receptive_field] (valid causal output)."""
        cond = x.unsqueeze(1)
        h, head = cond, None
        for array in self.arrays:
            h, head = array(h, cond, head)
        return self.head_scale * head.squeeze(1)

    def process(self, x, block=BLOCK):
        """Whole signal from silence, a block at a time (16 channels of a long signal
        would stream through memory at every operation)."""
        rf = self.receptive_field
        padded = np.concatenate([np.zeros(rf, np.float32), np.asarray(x, np.float32)])
        out = []
        with torch.no_grad():
            for start in range(0, len(x), block):
                seg = torch.from_numpy(padded[start:start + block + rf]).reshape(1, -1)
                out.append(self(seg)[0].numpy())
        return np.concatenate(out) if out else np.zeros(0, np.float32)

    def blocks(self):
        return [p for a in self.arrays for p in a.blocks()] + [self.head_scale]

    def export_weights(self):
        return np.concatenate([p.detach().cpu().numpy().reshape(-1)
                               for p in self.blocks()]).astype(np.float32)

    def import_weights(self, w):
        w = np.asarray(w, dtype=np.float32)
        total = sum(p.numel() for p in self.blocks())
        if w.size != total:
            raise ValueError("expected %d weights, got %d" % (total, w.size))
        pos = 0
        with torch.no_grad():
            for p in self.blocks():
                p.copy_(torch.from_numpy(w[pos:pos + p.numel()].copy()).reshape(p.shape))
                pos += p.numel()
        return self


def standard_config(head_scale):
    film = {"active": False, "groups": 1, "shift": True}
    arrays = []
    for a in ARRAYS:
        n = len(DILATIONS)
        la = {
            "input_size": a["input_size"], "condition_size": 1, "channels": a["channels"],
            "bottleneck": a["channels"], "dilations": list(DILATIONS),
            "kernel_sizes": [KERNEL] * n, "activation": [{"type": "Tanh"}] * n,
            "gating_mode": ["none"] * n, "secondary_activation": [None] * n,
            "groups_input": 1, "groups_input_mixin": 1,
            "layer1x1": {"active": True, "groups": 1},
            "head1x1": {"active": False, "groups": 1, "out_channels": a["channels"]},
            "head": {"bias": a["head_bias"], "kernel_size": 1, "out_channels": a["head_size"]},
            "slimmable": None,
        }
        for key in ("conv_pre_film", "conv_post_film", "input_mixin_pre_film",
                    "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                    "layer1x1_post_film", "head1x1_post_film"):
            la[key] = dict(film)
        arrays.append(la)
    return {"layers": arrays, "head_scale": head_scale, "head": None}


# name -> (network class, config from the head scale, runs on nam-run's fast tanh)
LAYOUTS = {
    "small": (small_model.WaveNet, small_model.config, False),
    "standard": (StandardWaveNet, standard_config, True),
}


def document(size, weights, metadata):
    """The .nam document of a trained network (weights: the flat vector)."""
    _, config, _ = LAYOUTS[size]
    w = np.asarray(weights, np.float32)
    if not np.all(np.isfinite(w)):
        raise ValueError("non-finite weight")
    return {"architecture": "WaveNet", "config": config(float(w[-1])), "metadata": metadata,
            "sample_rate": SAMPLE_RATE, "version": small_model.VERSION, "weights": w}
