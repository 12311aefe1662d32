"""The twenty profiles: which circuit, with which parts and knob settings.

"drive" is the pedal's gain knob on a 0-10 scale (stored as the file's "gain"
metadata); the circuit values derived from it are in "params". Each profile's
output level knob is set so that the fixed reference phrase comes out at
"target_loudness" dB (see audio.loudness_db); the exported loudness is then
measured again on the trained model. "steps" lengthens the plain training run;
"antialias" (steps, alias_weight) adds a second run that penalises aliasing on held
tones (train.ToneBank, build.py); "hot" (steps, alias_weight) a third run from there on
the held tones and high notes at playing levels together (train.run_tones);
"polish" (steps, alias_weight, lr, tone_batch) a fourth on the same tones.
"""
import numpy as np

import audio
import circuits

CODES = ["BLOT", "DANK", "DRAB", "FANG", "GNAR", "GRUB", "HULK", "KNOT", "LURK", "MIRE",
         "MOLD", "PYRE", "RASP", "ROIL", "SILT", "TACK", "TOAD", "TUSK", "VILE", "VOID"]

FAMILY_NAMES = {
    "opamp_od": "op-amp overdrive, diodes in feedback",
    "hard_clip": "op-amp gain, hard clipping to ground",
    "fuzz": "two-transistor feedback fuzz",
}


def _od(drive, r4, c4, diodes, cf=51e-12, pot=500e3, rmin=51e3, **kw):
    p = dict(r4=r4, c4=c4, rf=rmin + pot * drive / 10.0, cf=cf, diodes=diodes)
    p.update(kw)
    return p


def _hc(drive, pot, rg, cg, diodes, r_series, c_shunt, rmin=4.7e3, cf=100e-12, **kw):
    p = dict(rf=rmin + pot * drive / 10.0, cf=cf, rg=rg, cg=cg, diodes=diodes,
             r_series=r_series, c_shunt=c_shunt)
    p.update(kw)
    return p


def _fz(drive, q1, q2, **kw):
    p = dict(q1=q1, q2=q2, fuzz=drive / 10.0)
    p.update(kw)
    return p


PROFILES = {
    # --- op-amp overdrives: diodes across the feedback resistor ------------
    "TOAD": dict(family="opamp_od", drive=6.0,
                 character="Classic green mid-hump overdrive: smooth, compressed, vocal mids.",
                 params=_od(6.0, 4.7e3, 47e-9, ("si", 1, "si", 1), treble_db=3.0), steps=3200,
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=1600, alias_weight=0.05)),
    "DRAB": dict(family="opamp_od", drive=3.0,
                 character="Near-transparent low-gain drive with soft germanium edges.",
                 params=_od(3.0, 4.7e3, 100e-9, ("ge", 1, "ge", 1), pot=100e3, rmin=20e3,
                            tone_lp=3000.0, treble_db=2.0, input_hp=10.0)),
    "MOLD": dict(family="opamp_od", drive=5.0,
                 character="Warm, dark asymmetric overdrive with a strong even-order bloom.",
                 params=_od(5.0, 4.7e3, 47e-9, ("si", 2, "si", 1), cf=100e-12,
                            tone_lp=600.0, treble_db=0.0),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05),
                 polish=dict(steps=800, alias_weight=0.08, lr=3e-4, tone_batch=8)),
    "SILT": dict(family="opamp_od", drive=7.0,
                 character="Loud, open LED-clipped overdrive with lots of headroom.",
                 params=_od(7.0, 2.2e3, 100e-9, ("led", 1, "led", 1),
                            tone_lp=1200.0, treble_db=4.0),
                 antialias=dict(steps=800, alias_weight=0.02)),
    "GRUB": dict(family="opamp_od", drive=9.0,
                 character="Thick, dark high-gain overdrive with a 1 kHz hump.",
                 params=_od(9.0, 3.3e3, 47e-9, ("si", 1, "si", 1), pot=1e6,
                            tone_lp=500.0, treble_db=-3.0),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05),
                 polish=dict(steps=800, alias_weight=0.08, lr=2e-4, tone_batch=8)),
    "BLOT": dict(family="opamp_od", drive=4.0,
                 character="Fat, full-range bluesy overdrive with soft Schottky compression.",
                 params=_od(4.0, 4.7e3, 220e-9, ("schottky", 1, "schottky", 1), cf=100e-12,
                            tone_lp=1500.0, treble_db=1.0),
                 antialias=dict(steps=800, alias_weight=0.05)),
    "LURK": dict(family="opamp_od", drive=10.0,
                 character="Bright, cutting crunch with a soft rectifier-diode knee.",
                 params=_od(10.0, 10e3, 22e-9, ("rect", 1, "rect", 1), cf=20e-12,
                            tone_lp=2000.0, treble_db=6.0),
                 antialias=dict(steps=800, alias_weight=0.02)),
    # --- hard clippers: gain stage, then diodes to ground -------------------
    "FANG": dict(family="hard_clip", drive=7.0,
                 character="Hard-clipping silicon distortion: tight lows, biting, slightly scooped.",
                 params=_hc(7.0, 200e3, 4.7e3, 0.47e-6, ("si", 1, "si", 1), 2.2e3, 10e-9,
                            gbw=3e6, tone=("muff", 0.55, (6.8e3, 22e-9, 6.8e3, 22e-9, 20e3))),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05)),
    "RASP": dict(family="hard_clip", drive=7.0,
                 character="Raspy slow-op-amp distortion: gritty, mid-rich, filter half closed.",
                 params=_hc(7.0, 100e3, 560.0, 4.7e-6, ("si", 1, "si", 1), 1e3, 3.3e-9,
                            gbw=0.3e6, tone=("lp", 1.0 / (2 * np.pi * 31.5e3 * 3.3e-9))),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=1600, alias_weight=0.05)),
    "TACK": dict(family="hard_clip", drive=9.0,
                 character="Germanium-clipped vintage distortion: compressed and buzzy.",
                 params=_hc(9.0, 0.0, 54.7e3, 47e-9, ("ge", 1, "ge", 1), 10e3, 1e-9,
                            rmin=1e6, gbw=1e6, tone=("lp", 8000.0)),
                 antialias=dict(steps=800, alias_weight=0.05)),
    "VILE": dict(family="hard_clip", drive=8.0,
                 character="Crushing LED-clipped high gain, loud and open.",
                 params=_hc(8.0, 500e3, 1e3, 1e-6, ("led", 1, "led", 1), 1e3, 22e-9,
                            cf=47e-12, gbw=3e6, rail=4.5,
                            tone=("muff", 0.7, (6.8e3, 22e-9, 6.8e3, 22e-9, 20e3))),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=1600, alias_weight=0.05),
                 polish=dict(steps=800, alias_weight=0.1, lr=3e-4, tone_batch=8)),
    "PYRE": dict(family="hard_clip", drive=6.0,
                 character="Mid-forward asymmetric grind with even-order growl.",
                 params=_hc(6.0, 300e3, 2.2e3, 0.1e-6, ("si", 2, "si", 1), 2.2e3, 10e-9,
                            gbw=3e6, tone=("muff", 0.35, (6.8e3, 22e-9, 6.8e3, 22e-9, 20e3))),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05)),
    "KNOT": dict(family="hard_clip", drive=6.0,
                 character="Thick, bass-heavy distortion with a soft rectifier knee.",
                 params=_hc(6.0, 500e3, 3.3e3, 4.7e-6, ("rect", 1, "rect", 1), 4.7e3, 4.7e-9,
                            gbw=3e6, tone=("lp", 2500.0)),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=1600, alias_weight=0.05)),
    "HULK": dict(family="hard_clip", drive=10.0,
                 character="Scooped wall-of-gain distortion with stacked silicon diodes.",
                 params=_hc(10.0, 1e6, 2.2e3, 0.22e-6, ("si", 2, "si", 2), 1e3, 10e-9,
                            cf=22e-12, gbw=3e6,
                            tone=("muff", 0.5, (39e3, 10e-9, 22e3, 4e-9, 100e3))),
                 steps=4800,
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.02),
                 polish=dict(steps=800, alias_weight=0.05, lr=3e-4, tone_batch=8)),
    # --- transistor fuzz: asymmetric, bias shifting -------------------------
    "GNAR": dict(family="fuzz", drive=10.0,
                 character="Raspy silicon fuzz at full fuzz: thick sustain, ripping top.",
                 params=_fz(10.0, "si", "si", tone_lp=7000.0), steps=3200,
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05)),
    "VOID": dict(family="fuzz", drive=10.0,
                 character="Starved germanium fuzz on a tired 6.5 V battery: sputters on decays.",
                 params=_fz(10.0, "ge", "ge", vcc=6.5, tone_lp=6000.0), steps=3200,
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05)),
    "ROIL": dict(family="fuzz", drive=5.0,
                 character="Silicon fuzz with the guitar volume rolled back: edge-of-breakup.",
                 params=_fz(5.0, "si", "si", source_r=50e3, tone_lp=7000.0),
                 antialias=dict(steps=800, alias_weight=0.02)),
    "DANK": dict(family="fuzz", drive=9.0,
                 character="Warm, woolly germanium fuzz with rounded, asymmetric clipping.",
                 params=_fz(9.0, "ge", "ge", tone_lp=5000.0), steps=3200,
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05)),
    "TUSK": dict(family="fuzz", drive=8.0,
                 character="Tight, trebly low-gain silicon fuzz with a small input cap.",
                 params=_fz(8.0, "si_lo", "si_lo", c_in=0.1e-6, tone_lp=8000.0),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05)),
    "MIRE": dict(family="fuzz", drive=7.0,
                 character="Swampy germanium fuzz with a big bottom end.",
                 params=_fz(7.0, "ge", "ge", c_in=10e-6, c_e=100e-6, tone_lp=4000.0),
                 antialias=dict(steps=800, alias_weight=0.02),
                 hot=dict(steps=800, alias_weight=0.05)),
}

DEFAULT_TARGET_LOUDNESS = -18.0


def profile(code):
    if code not in PROFILES:
        raise KeyError("unknown profile code %r" % code)
    p = dict(PROFILES[code])
    p["code"] = code
    p.setdefault("target_loudness", DEFAULT_TARGET_LOUDNESS)
    return p


def symmetric(code):
    """True when the circuit is odd-symmetric (symmetric diode pair, no bias):
    then (-x, -y) is as valid a training pair as (x, y)."""
    p = profile(code)
    d = p["params"].get("diodes")
    return p["family"] != "fuzz" and d is not None and d[0:2] == d[2:4]


def render_volts(code, x):
    p = profile(code)
    return circuits.render(p["family"], x, p["params"])


def output_level(code):
    """Volume knob as a linear factor from volts to digital units."""
    p = profile(code)
    ref = audio.reference_input()
    y = render_volts(code, ref)
    return 10.0 ** ((p["target_loudness"] - audio.loudness_db(y)) / 20.0)


def render(code, x, level=None):
    if level is None:
        level = output_level(code)
    return (render_volts(code, x) * level).astype(np.float32)


def key_settings(code):
    """Short text of the parts that define the profile, for the docs table."""
    p = profile(code)
    q = p["params"]
    fam = p["family"]
    d = q["diodes"] if "diodes" in q else None

    def diode_text(d):
        f = "%s%s" % ("%dx" % d[1] if d[1] > 1 else "", d[0])
        r = "%s%s" % ("%dx" % d[3] if d[3] > 1 else "", d[2])
        return f + "/" + r

    if fam == "opamp_od":
        fh = 1.0 / (2 * np.pi * q["r4"] * q["c4"])
        return ("drive %.0f, Rf %.0fk, hump %.0f Hz, diodes %s, tone LP %.0f Hz %+.0f dB shelf"
                % (p["drive"], q["rf"] / 1e3, fh, diode_text(d), q.get("tone_lp", 723.0),
                   q.get("treble_db", 6.0)))
    if fam == "hard_clip":
        gain = 1.0 + q["rf"] / q["rg"]
        fl = 1.0 / (2 * np.pi * q["rg"] * q["cg"])
        tone = q.get("tone", ("muff", 0.5))
        tt = "blend %.2f" % tone[1] if tone[0] == "muff" else "LP %.0f Hz" % tone[1]
        return ("drive %.0f, gain %.0fx above %.0f Hz, diodes %s, %.3gk/%.3gn clipper, tone %s"
                % (p["drive"], gain, fl, diode_text(d), q["r_series"] / 1e3,
                   q["c_shunt"] * 1e9, tt))
    return ("fuzz %.0f, %s/%s transistors, %.1f V, source %.0fk, C_in %.1f uF"
            % (p["drive"], q["q1"], q["q2"], q.get("vcc", 9.0), q.get("source_r", 5e3) / 1e3,
               q.get("c_in", 2.2e-6) * 1e6))
