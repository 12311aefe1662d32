import json
import tempfile
import unittest
from unittest import mock
from dataclasses import asdict
from pathlib import Path

import numpy as np

from . import _path  # noqa: F401
import audio
import build
import catalogue
import export
import model as M
import train

TINY = train.Config(steps=6, batch=2, segment=512, warmup=2, val_every=3, ckpt_every=2)


def tiny_data():
    x = audio.make_audio(1.6, seed=7)
    y = catalogue.render("TOAD", x, level=0.5)
    cut = int(1.0 * audio.FS)
    part = lambda a, b: (x[a:b], y[a:b])
    return {"train": part(0, cut), "val": part(cut, cut + 14000), "test": part(cut + 14000, None)}


def tiny_tones(cfg):
    """Three short tones each for training and validation, through the TOAD circuit."""
    banks = {}
    for name, seed in (("tones_train", 1), ("tones_val", 2)):
        rng = np.random.default_rng(seed)
        freqs = rng.uniform(500.0, 3000.0, 3)
        t = np.arange(cfg.tone_segment + M.RECEPTIVE_FIELD + 2000) / audio.FS
        x = np.concatenate([0.3 * np.sin(2 * np.pi * f * t) for f in freqs]).astype(np.float32)
        banks[name] = train.ToneBank(x, catalogue.render("TOAD", x, level=0.5), freqs,
                                     cfg.tone_segment)
    return banks


class Pipeline(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tiny_data()

    def test_interrupted_training_resumes_to_the_same_weights(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            quiet = lambda *_: None
            whole = train.train("TOAD", self.data, TINY, work=a, log=quiet)
            # stop after the first step, then resume from the checkpoint
            self.assertIsNone(train.train("TOAD", self.data, TINY, work=b, log=quiet,
                                          max_seconds=0.0))
            self.assertEqual(train.torch.load(Path(b) / "TOAD" / "ckpt.pt")["state"]["step"], 1)
            resumed = train.train("TOAD", self.data, TINY, work=b, log=quiet)
            np.testing.assert_array_equal(train.load_result("TOAD", a)["weights"],
                                          train.load_result("TOAD", b)["weights"])
            self.assertEqual(whole["test_esr"], resumed["test_esr"])
            self.assertTrue(np.isfinite(whole["test_esr"]))
            self.assertEqual(len(whole["history"]), 2)

            # the exported file reads back as the same model
            res = train.load_result("TOAD", a)
            path, doc = export.write_profile("TOAD", res["weights"], res["finished"], out_dir=a)
            w, back = M.load_weights(path)
            np.testing.assert_array_equal(w, res["weights"])
            self.assertEqual(back["metadata"]["gain"], catalogue.profile("TOAD")["drive"])
            check = export.crosscheck(path, self.data["test"][0][:6000])
            self.assertLess(check["reference"], 1e-5)
            if check["nam_run"] is not None:
                self.assertLess(check["nam_run"], 1e-5)

    def test_aliasing_run_starts_from_given_weights_and_resumes_exactly(self):
        cfg = train.Config(**dict(vars(TINY), alias_weight=0.01, tone_batch=2, tone_segment=512))
        tones = tiny_tones(cfg)
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            quiet = lambda *_: None
            init = M.WaveNet(head_scale=0.3).export_weights()
            whole = train.train("TOAD", self.data, cfg, work=a, log=quiet, init=init,
                                tones=tones)
            self.assertIsNone(train.train("TOAD", self.data, cfg, work=b, log=quiet,
                                          max_seconds=0.0, init=init, tones=tones))
            resumed = train.train("TOAD", self.data, cfg, work=b, log=quiet, init=init,
                                  tones=tones)
            np.testing.assert_array_equal(train.load_result("TOAD", a)["weights"],
                                          train.load_result("TOAD", b)["weights"])
            self.assertEqual(whole["val_alias"], resumed["val_alias"])
            # validation records ESR and the aliasing term; the kept weights have the best sum
            steps, _, val, alias = zip(*whole["history"])
            self.assertEqual(steps, (3, 6))
            best = min(v + cfg.alias_weight * al for v, al in zip(val, alias))
            kept = M.WaveNet().import_weights(train.load_result("TOAD", a)["weights"])
            self.assertAlmostEqual(train.evaluate(kept, *self.data["val"])
                                   + cfg.alias_weight * tones["tones_val"].evaluate(kept), best,
                                   places=6)
            # the same seed without the given weights trains a different model
            other = train.train("TOAD", self.data, cfg, work=Path(a) / "x", log=quiet,
                                tones=tones)
            self.assertNotEqual(other["test_esr"], whole["test_esr"])

    def test_esr(self):
        y = np.sin(np.linspace(0, 20, 500))
        self.assertEqual(train.esr(y, y), 0.0)
        self.assertAlmostEqual(train.esr(y, 0.9 * y), 0.01)
        self.assertAlmostEqual(train.esr(y, np.zeros_like(y)), 1.0)


class AliasingTerm(unittest.TestCase):
    """The training term counts a tone's error between its harmonics, not at them."""

    def test_only_error_between_the_harmonics_counts(self):
        seg, rf = 4096, M.RECEPTIVE_FIELD
        freqs = np.array([1000.0, 2500.0])
        t = np.arange(seg + rf + 300) / audio.FS
        x = np.concatenate([0.5 * np.sin(2 * np.pi * f * t) for f in freqs]).astype(np.float32)
        bank = train.ToneBank(x, np.tanh(3 * x), freqs, seg)
        target = lambda xb: train.torch.tanh(3 * xb[:, rf:])
        tt = train.torch.from_numpy(t[-seg:].astype(np.float32))
        stray = lambda xb: 0.01 * train.torch.sin(2 * np.pi * 1.37 * train.torch.from_numpy(
            freqs.astype(np.float32))[:, None] * tt)
        # the target's mean square over the segment sets the expected ratio of a stray tone
        ms = np.mean(np.tanh(3 * x.reshape(2, -1)[:, -seg:].astype(np.float64)) ** 2, axis=1)
        floor = np.log10(train.ALIAS_FLOOR)
        self.assertEqual(float(bank.loss(target, np.arange(2))), floor)
        # what leaks past the guard from wrong harmonics stays below -60 dB
        halved = float(bank.loss(lambda xb: 0.5 * target(xb), np.arange(2)))
        self.assertLess(halved, np.log10(train.ALIAS_FLOOR + 1e-6))
        with_stray = lambda xb: target(xb) + stray(xb)
        want = np.mean(np.log10(0.5e-4 / ms + train.ALIAS_FLOOR))
        self.assertAlmostEqual(float(bank.loss(with_stray, np.arange(2))), want, delta=0.02)
        self.assertAlmostEqual(bank.evaluate(with_stray, chunk=1), want, delta=0.02)

    def test_a_joined_bank_holds_both_banks_tones(self):
        seg, rf = 4096, M.RECEPTIVE_FIELD
        t = np.arange(seg + rf + 300) / audio.FS

        def bank(freqs, level):
            x = np.concatenate([level * np.sin(2 * np.pi * f * t) for f in freqs]).astype(np.float32)
            return train.ToneBank(x, np.tanh(3 * x), np.array(freqs), seg)

        low, high = bank([800.0], 0.1), bank([2100.0, 3900.0], 0.8)
        joined = train.ToneBank.joined(low, high)
        self.assertEqual(len(joined), 3)
        # a model that leaves a stray tone on every segment: each tone weighs the same
        tt = train.torch.from_numpy(t[-seg:].astype(np.float32))
        stray = lambda xb: train.torch.tanh(3 * xb[:, rf:]) + 0.01 * train.torch.sin(2 * np.pi * 1531.0 * tt)
        want = (low.evaluate(stray) + 2 * high.evaluate(stray)) / 3
        self.assertAlmostEqual(joined.evaluate(stray), want, places=5)
        self.assertEqual(float(joined.loss(stray, np.array([0]))), float(low.loss(stray, np.array([0]))))


class Audio(unittest.TestCase):
    def test_seeded_and_within_di_levels(self):
        a = audio.make_audio(6.0, seed=11)
        self.assertTrue(np.array_equal(a, audio.make_audio(6.0, seed=11)))
        self.assertFalse(np.array_equal(a, audio.make_audio(6.0, seed=12)))
        self.assertLessEqual(np.max(np.abs(a)), 1.0)
        self.assertGreater(np.max(np.abs(a)), 10 ** (-30 / 20))

    def test_string_pitch(self):
        for f0 in (82.4, 196.0, 659.3):
            n = audio.FS
            exc = np.zeros(n)
            exc[:50] = np.random.default_rng(0).uniform(-1, 1, 50)
            y = audio.ks_string(np.full(n, f0), exc, 3.0, 0.3)
            mag = np.abs(np.fft.rfft(y * np.hanning(n)))
            freqs = np.fft.rfftfreq(n, 1 / audio.FS)
            band = (freqs > 0.7 * f0) & (freqs < 1.3 * f0)
            peak = freqs[band][np.argmax(mag[band])]
            with self.subTest(f0=f0):
                self.assertLess(abs(peak / f0 - 1), 0.01)

    def test_loudness_calibration(self):
        # BS.1770: a full-scale 997 Hz sine reads -3.01; 20 dB quieter reads 20 dB less
        t = np.arange(5 * audio.FS) / audio.FS
        s = np.sin(2 * np.pi * 997 * t)
        self.assertAlmostEqual(audio.loudness_db(s), -3.01, delta=0.02)
        self.assertAlmostEqual(audio.loudness_db(0.1 * s), -23.01, delta=0.02)


class Catalogue(unittest.TestCase):
    def test_twenty_codes_with_their_circuits(self):
        self.assertEqual(len(catalogue.CODES), 20)
        self.assertEqual(set(catalogue.CODES), set(catalogue.PROFILES))
        fams = {catalogue.profile(c)["family"] for c in catalogue.CODES}
        self.assertEqual(fams, {"opamp_od", "hard_clip", "fuzz"})
        self.assertEqual(catalogue.profile("TOAD")["family"], "opamp_od")
        self.assertEqual(catalogue.profile("FANG")["family"], "hard_clip")
        with self.assertRaises(KeyError):
            catalogue.profile("NOPE")

    def test_polarity_flip_only_where_the_circuit_is_odd(self):
        # training flips the sign of input and target for profiles marked symmetric;
        # that is only valid when the circuit itself answers -x with -y
        x = audio.make_audio(0.4, seed=3) * 3.0
        for code in catalogue.CODES:
            if catalogue.profile(code)["family"] == "fuzz":
                self.assertFalse(catalogue.symmetric(code))
                continue
            y = catalogue.render_volts(code, x)
            odd = np.max(np.abs(y + catalogue.render_volts(code, -x))) / np.max(np.abs(y))
            with self.subTest(code):
                if catalogue.symmetric(code):
                    self.assertLess(odd, 1e-5)  # solver tolerance
                else:
                    self.assertGreater(odd, 1e-2)


RESOURCES = _path.ROOT / "plugin" / "resources"


class ShippedProfiles(unittest.TestCase):
    """Every committed profile loads with the shared layout and stays finite and
    bounded from silence to full-scale input."""

    def test_profiles(self):
        files = sorted(RESOURCES.glob("*.nam"))
        if not files:
            self.skipTest("no profiles committed yet")
        t = np.arange(audio.FS // 2) / audio.FS
        inputs = {
            "silence": np.zeros(len(t), np.float32),
            "0 dBFS sine": np.sin(2 * np.pi * 110 * t).astype(np.float32),
            "0 dBFS noise": np.clip(np.random.default_rng(0).standard_normal(len(t)), -1, 1)
            .astype(np.float32),
        }
        for f in files:
            self.assertIn(f.stem, catalogue.CODES)
            w, doc = M.load_weights(f)
            with self.subTest(f.stem):
                self.assertEqual(w.size, 1871)
                self.assertEqual(doc["config"], M.config(float(w[-1])))
                self.assertTrue(np.all(np.isfinite(w)))
                m = M.WaveNet().import_weights(w)
                for name, x in inputs.items():
                    y = m.process(x)
                    self.assertTrue(np.all(np.isfinite(y)), name)
                    if name == "silence":
                        self.assertLess(np.max(np.abs(y)), 0.01)
                    else:
                        self.assertLess(np.max(np.abs(y)), 2.0, name)


class Rebuild(unittest.TestCase):
    def test_every_recorded_profile_was_trained_as_a_rebuild_trains_it(self):
        built = [c for c in catalogue.CODES if build.result_file(c).exists()]
        for code in built:
            with open(build.result_file(code)) as fh:
                recorded = json.load(fh)
            with self.subTest(code):
                self.assertEqual(build.training_config(code).steps, recorded["steps"])
                matches = True
                for key, _ in build.FINE_TUNES:
                    cfg = build.run_config(code, key)
                    if key in recorded:
                        self.assertIsNotNone(cfg, key)
                        self.assertEqual(recorded[key]["config"], asdict(cfg))
                        self.assertEqual(recorded[key]["steps"], cfg.steps)
                    matches = matches and (cfg is None) == (key not in recorded)
                self.assertEqual(build.is_current(code), matches)
        self.assertEqual(build.training_config("TOAD", 17).steps, 17)

    def test_a_committed_profile_stands_for_its_runs_unless_the_catalogue_changed_them(self):
        built = [c for c in catalogue.CODES if build.is_built(c)]
        if not built:
            self.skipTest("no profile built")
        for code in built:
            with self.subTest(code):
                with open(build.result_file(code)) as fh:
                    summary = json.load(fh)
                runs = build.committed_runs(code)
                done = [key for key, _ in build.FINE_TUNES if key in summary]
                self.assertEqual(len(runs), 1 + len(done))
                w, _ = M.load_weights(build.resource_file(code))
                np.testing.assert_array_equal(runs[-1]["weights"], w)
                self.assertEqual(runs[0]["steps"], summary["steps"])
                self.assertEqual(runs[-1]["test_esr"], summary["test_esr"])
                self.assertAlmostEqual(sum(r["train_seconds"] for r in runs),
                                       summary["train_seconds"], places=3)
                for key, run in zip(done, runs[1:]):
                    self.assertEqual(run["config"], summary[key]["config"])
                if done:
                    self.assertEqual(runs[0]["test_esr"], summary[done[0]]["test_esr_before"])
                    # another configuration for a recorded run: the file no longer stands for it
                    other = train.Config(steps=3, alias_weight=0.7)
                    with mock.patch.object(build, "run_config",
                                           lambda c, k: other if k == done[0] else None):
                        self.assertIsNone(build.committed_runs(code))

    def test_a_run_of_another_configuration_is_dropped_the_same_one_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp) / "hot"
            run = work / "TOAD"
            ran = train.Config(steps=5, alias_weight=0.5)
            run.mkdir(parents=True)
            train._atomic_json({"config": asdict(ran)}, run / "result.json")
            np.save(run / "weights.npy", np.zeros(3, np.float32))
            build.drop_other_run("TOAD", ran, work)
            self.assertTrue(run.exists())
            build.drop_other_run("TOAD", train.Config(steps=6, alias_weight=0.5), work)
            self.assertFalse(run.exists())

    def test_the_hot_bank_holds_high_notes_at_playing_levels(self):
        x, freqs = audio.tone_bank(12, 3, audio.HOT_TONE_HZ, audio.HOT_TONE_DB)
        self.assertTrue(np.all((freqs >= 1500.0) & (freqs <= 6000.0)))
        peaks = np.abs(x.reshape(12, -1)).max(axis=1)
        self.assertTrue(np.all(peaks >= 10 ** (-12.1 / 20)) and np.all(peaks <= 10 ** (-1 / 20)))
        held, held_freqs = audio.tone_bank(12, 3)
        self.assertFalse(np.array_equal(held_freqs, freqs))


if __name__ == "__main__":
    unittest.main()
