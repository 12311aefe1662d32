import json
import unittest

import numpy as np
import torch

from . import _path  # noqa: F401
import model as M


def random_model(seed=0, scale=0.3):
    torch.manual_seed(seed)
    m = M.WaveNet(head_scale=0.5)
    with torch.no_grad():
        for p in m.parameters():
            p.add_(scale * torch.randn_like(p))
    return m


def blocks_of(weights):
    """Split a flat vector into named blocks, in the file order."""
    w = list(weights)
    pos = 0
    out = {}

    def take(name, n):
        nonlocal pos
        out[name] = w[pos:pos + n]
        pos += n

    take("rechannel", 3)
    for i, k in enumerate(M.KERNEL_SIZES):
        take("conv%d" % i, 9 * k)
        take("conv_bias%d" % i, 3)
        take("mixin%d" % i, 3)
        take("l1x1_%d" % i, 9)
        take("l1x1_bias%d" % i, 3)
    take("head", 48)
    take("head_bias", 1)
    take("head_scale", 1)
    assert pos == len(w)
    return out


class WeightOrder(unittest.TestCase):
    def test_layout_totals(self):
        # one layer array of 23 layers, head of 16 taps: 1871 values, 6346 samples of history
        self.assertEqual(M.NUM_WEIGHTS, 1871)
        self.assertEqual(M.RECEPTIVE_FIELD, 6346)
        self.assertEqual(len(random_model().export_weights()), 1871)

    def test_single_tap_fixture(self):
        # Only the oldest tap of layer 0 and the oldest head tap are set: the output
        # must be LeakyReLU of the input delayed by 5 (layer 0: K=6, d=1) plus 15.
        w = np.zeros(M.NUM_WEIGHTS, np.float32)
        b = blocks_of(np.arange(M.NUM_WEIGHTS))
        w[b["rechannel"][0]] = 1.0                # channel 0 carries the input
        w[b["conv0"][0]] = 1.0                    # out 0, in 0, tap 0
        w[b["head"][0]] = 1.0                     # in 0, tap 0
        w[b["head_scale"][0]] = 2.0
        x = np.random.default_rng(1).standard_normal(400).astype(np.float32)
        d = np.zeros_like(x)
        d[20:] = x[:-20]
        want = 2.0 * np.where(d > 0, d, 0.01 * d)
        m = M.WaveNet().import_weights(w)
        np.testing.assert_allclose(m.process(x), want, atol=1e-6)
        np.testing.assert_allclose(M.reference_forward(w, x), want, atol=1e-6)

    def test_torch_equals_reference_on_random_weights(self):
        # the numpy pass reads the flat vector the way the runtime does; run it over
        # a pre-warm of silence so both start from the same state
        for seed in (0, 1):
            m = random_model(seed)
            w = m.export_weights()
            x = (0.5 * np.random.default_rng(seed).standard_normal(9000)).astype(np.float32)
            pre = M.RECEPTIVE_FIELD + 1
            ref = M.reference_forward(w, np.concatenate([np.zeros(pre, np.float32), x]))[pre:]
            y = m.process(x)
            with self.subTest(seed=seed):
                self.assertLess(np.max(np.abs(ref - y)), 1e-5 * np.max(np.abs(y)))

    def test_round_trip_and_block_positions(self):
        m = random_model(3)
        w = m.export_weights()
        np.testing.assert_array_equal(M.WaveNet().import_weights(w).export_weights(), w)
        b = blocks_of(w)
        layer = 15  # the second K=15 layer
        np.testing.assert_array_equal(
            b["conv%d" % layer], m.convs[layer].weight.detach().numpy().reshape(-1))
        self.assertEqual(b["head_scale"][0], np.float32(m.head_scale.item()))
        with self.assertRaises(ValueError):
            M.WaveNet().import_weights(w[:-1])
        with self.assertRaises(ValueError):
            M.reference_forward(np.concatenate([w, [0.0]]), np.zeros(10, np.float32))


class Document(unittest.TestCase):
    def test_nam_document(self):
        w = random_model(4).export_weights()
        text = M.dumps(M.nam_document(w, -17.25, 6.0, {"year": 2026, "month": 12, "day": 12,
                                                        "hour": 1, "minute": 2, "second": 3}))
        self.assertLess(len(text), 45000)
        doc = json.loads(text)
        self.assertEqual(sorted(doc), ["architecture", "config", "metadata", "sample_rate",
                                       "version", "weights"])
        self.assertEqual((doc["architecture"], doc["version"], doc["sample_rate"]),
                         ("WaveNet", "0.7.0", 48000))
        np.testing.assert_array_equal(np.array(doc["weights"], np.float32), w)
        md = doc["metadata"]
        self.assertEqual(sorted(md), ["date", "gain", "loudness"])
        self.assertEqual(sorted(md["date"]), ["day", "hour", "minute", "month", "second", "year"])
        self.assertEqual((md["gain"], md["loudness"]), (6.0, -17.25))
        cfg = doc["config"]
        self.assertEqual(sorted(cfg), ["head", "head_scale", "layers"])
        self.assertEqual(cfg["head_scale"], float(w[-1]))
        self.assertIsNone(cfg["head"])
        (la,) = cfg["layers"]
        self.assertEqual((la["input_size"], la["condition_size"], la["channels"],
                          la["bottleneck"]), (1, 1, 3, 3))
        self.assertEqual(la["dilations"], [1, 3, 7, 17, 41, 101, 239] * 2 + [1, 13]
                         + [1, 3, 7, 17, 41, 101, 239])
        self.assertEqual(la["kernel_sizes"], [6] * 14 + [15, 15] + [6] * 7)
        self.assertEqual(la["activation"], [{"type": "LeakyReLU", "negative_slope": 0.01}] * 23)
        self.assertEqual(la["gating_mode"], ["none"] * 23)
        self.assertEqual(la["secondary_activation"], [None] * 23)
        self.assertEqual(la["layer1x1"], {"active": True, "groups": 1})
        self.assertEqual(la["head1x1"], {"active": False, "groups": 1, "out_channels": 1})
        self.assertEqual(la["head"], {"bias": True, "kernel_size": 16, "out_channels": 1})
        self.assertEqual((la["groups_input"], la["groups_input_mixin"], la["slimmable"]),
                         (1, 1, None))
        films = [k for k in la if k.endswith("_film")]
        self.assertEqual(len(films), 8)
        for k in films:
            self.assertEqual(la[k], {"active": False, "groups": 1, "shift": True})

    def test_rejects_bad_weights(self):
        w = random_model(5).export_weights()
        date = {"year": 2026, "month": 1, "day": 1, "hour": 0, "minute": 0, "second": 0}
        bad = w.copy()
        bad[7] = np.nan
        for weights in (w[:-1], bad):
            with self.assertRaises(ValueError):
                M.nam_document(weights, -18.0, 5.0, date)


if __name__ == "__main__":
    unittest.main()
