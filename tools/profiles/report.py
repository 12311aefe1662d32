"""Pictures and the docs table of the profiles.

Per profile one PNG (docs/profiles/<CODE>.png), circuit against model:
  1. transfer curve: output against input over one steady-state cycle of a
     220 Hz sine at -12 and 0 dBFS (filters in the circuit open the curve into
     a loop; the model must trace the same loop);
  2. harmonic spectrum of the 220 Hz sine at -12 dBFS, harmonics 1-16 in dB
     relative to the circuit's fundamental;
  3. frequency response at a low level (-40 dBFS sines, 40 Hz - 16 kHz);
  4. spectrum of a 3217 Hz sine at -6 dBFS, where the model's aliasing shows
     between the harmonics (aliasing.py).
"""
from pathlib import Path

import numpy as np

import aliasing
import catalogue
import model as wavenet

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
DOCS = ROOT / "docs"
PICS = DOCS / "profiles"
FS = 48000
F0 = 220.0


def sine(level_db, freq=F0, seconds=1.0):
    t = np.arange(int(seconds * FS)) / FS
    return (10 ** (level_db / 20.0) * np.sin(2 * np.pi * freq * t)).astype(np.float32)


def harmonics(y, freq=F0, count=16, tail=0.5):
    """Amplitudes of the first `count` harmonics over the last `tail` seconds."""
    seg = np.asarray(y[-int(tail * FS):], np.float64)
    win = np.blackman(len(seg))
    mag = np.abs(np.fft.rfft(seg * win)) * 2.0 / np.sum(win)
    out = []
    for k in range(1, count + 1):
        b = int(round(k * freq * len(seg) / FS))
        out.append(mag[max(0, b - 2):b + 3].max() if b < len(mag) - 2 else 0.0)
    return np.array(out)


def one_cycle(x, y, freq=F0):
    n = int(round(FS / freq))
    return x[-n:], y[-n:]


def measure(render):
    """The figures of one pedal given a function from input to output."""
    res = {}
    curves = {}
    for lv in (-12.0, 0.0):
        x = sine(lv)
        y = render(x)
        curves[lv] = one_cycle(x, y)
        if lv == -12.0:
            res["harmonics"] = harmonics(y)
            res["peak_12"] = float(np.max(np.abs(y[-FS // 2:])))
    res["curves"] = curves
    freqs = np.geomspace(40.0, 16000.0, 25)
    # all the low-level tones in one render, one after the other
    seg = int(0.15 * FS)
    xs = np.concatenate([sine(-40.0, f, 0.15) for f in freqs])
    ys = render(xs)
    resp = []
    for i, f in enumerate(freqs):
        s = ys[i * seg + seg // 2:(i + 1) * seg]
        resp.append(np.sqrt(2.0 * np.mean(s.astype(np.float64) ** 2)) / 10 ** (-40.0 / 20.0))
    res["freqs"] = freqs
    res["response"] = np.array(resp)
    res["inharmonic"], res["spectrum"] = aliasing.measure(render)
    return res


def circuit_render(code, level):
    return lambda x: catalogue.render(code, x, level)


def model_render(weights):
    m = wavenet.WaveNet().import_weights(weights)
    return m.process


def db(v):
    return 20.0 * np.log10(np.maximum(np.asarray(v, np.float64), 1e-10))


def plot(code, circ, mod, path, test_esr):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    p = catalogue.profile(code)
    fig, ax = plt.subplots(1, 4, figsize=(18.0, 4.0))
    for lv, col in ((-12.0, "tab:blue"), (0.0, "tab:red")):
        x, y = circ["curves"][lv]
        ax[0].plot(x, y, color=col, lw=2.2, alpha=0.5, label="circuit %+.0f dBFS" % lv)
        x, y = mod["curves"][lv]
        ax[0].plot(x, y, color=col, lw=1.0, ls="--", label="model %+.0f dBFS" % lv)
    ax[0].set_xlabel("input")
    ax[0].set_ylabel("output")
    ax[0].set_title("transfer curve, 220 Hz cycle")
    ax[0].legend(fontsize=7)
    ax[0].grid(alpha=0.3)
    k = np.arange(1, 17)
    ref = circ["harmonics"][0]
    ax[1].bar(k - 0.2, db(circ["harmonics"] / ref) + 100, width=0.4, bottom=-100,
              label="circuit", color="0.55")
    ax[1].bar(k + 0.2, db(mod["harmonics"] / ref) + 100, width=0.4, bottom=-100,
              label="model", color="tab:orange")
    ax[1].set_ylim(-100, 5)
    ax[1].set_xticks(k)
    ax[1].set_xlabel("harmonic of 220 Hz")
    ax[1].set_ylabel("dB re circuit fundamental")
    ax[1].set_title("harmonics, 220 Hz sine at -12 dBFS")
    ax[1].legend(fontsize=7)
    ax[1].grid(alpha=0.3, axis="y")
    ax[2].semilogx(circ["freqs"], db(circ["response"]), color="0.45", lw=2.2, label="circuit")
    ax[2].semilogx(mod["freqs"], db(mod["response"]), color="tab:orange", lw=1.0, ls="--",
                   label="model")
    ax[2].set_xlabel("Hz")
    ax[2].set_ylabel("gain dB")
    ax[2].set_title("response at -40 dBFS")
    ax[2].legend(fontsize=7)
    ax[2].grid(alpha=0.3, which="both")
    plot_spectrum(ax[3], circ, mod)
    fig.suptitle("%s - %s (test ESR %.4f)" % (code, p["character"], test_esr), fontsize=10)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=80)
    plt.close(fig)


def plot_spectrum(ax, circ, mod):
    f0, level = aliasing.HEADLINE
    name = aliasing.key(f0, level)
    ref = circ["spectrum"][1].max()
    for res, col, lw, label in ((circ, "0.45", 1.6, "circuit"), (mod, "tab:orange", 0.8, "model")):
        freqs, power = res["spectrum"]
        # peak over every 25 bins (25 Hz), so both curves stay readable at this width
        n = len(power) // 25 * 25
        peaks = power[:n].reshape(-1, 25).max(axis=1)
        ax.plot(freqs[:n:25] / 1e3, 10 * np.log10(np.maximum(peaks / ref, 1e-16)), color=col,
                lw=lw, label="%s, inharmonic %.0f dB" % (label, res["inharmonic"][name]))
    ax.set_ylim(-140, 5)
    ax.set_xlim(0, 24)
    ax.set_xlabel("kHz")
    ax.set_ylabel("dB re circuit fundamental, peak per 25 Hz")
    ax.set_title("spectrum, %.0f Hz sine at %+.0f dBFS" % (f0, level))
    ax.legend(fontsize=7, loc="upper right")
    ax.grid(alpha=0.3)


def summarise(code, circ, mod):
    h = mod["harmonics"]
    return {
        "h2_db": float(db(h[1] / h[0])),
        "h3_db": float(db(h[2] / h[0])),
        "circuit_h2_db": float(db(circ["harmonics"][1] / circ["harmonics"][0])),
        "circuit_h3_db": float(db(circ["harmonics"][2] / circ["harmonics"][0])),
        "peak_12": mod["peak_12"],
        "response_db": [round(float(v), 2) for v in db(mod["response"])],
        "inharmonic_db": mod["inharmonic"],
        "circuit_inharmonic_db": circ["inharmonic"],
    }


def profile_report(code, weights, level, test_esr, out_dir=PICS):
    circ = measure(circuit_render(code, level))
    mod = measure(model_render(weights))
    plot(code, circ, mod, Path(out_dir) / (code + ".png"), test_esr)
    return summarise(code, circ, mod)


def write_table(rows, path=DOCS / "profiles.md"):
    """rows: code -> dict with test_esr, loudness, h2_db, h3_db, train_seconds (or missing)."""
    lines = [
        "# Embedded profiles",
        "",
        "Twenty WaveNet profiles, each trained at 48 kHz on a simulated pedal circuit.",
        "Rebuild all of them with `/usr/bin/python3 tools/profiles/build.py`, or some with",
        "`/usr/bin/python3 tools/profiles/build.py TOAD FANG`; training resumes where it stopped.",
        "",
        "| Code | Character | Circuit family | Key settings | Gain | Test ESR | Loudness (dB) "
        "| H2 / H3 at -12 dBFS, model (circuit), dB | Inharmonic at 3217 Hz -6 dBFS, model "
        "(circuit), dB | nam-run vs PyTorch | Training (min) |",
        "|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    esrs = []
    for code in catalogue.CODES:
        p = catalogue.profile(code)
        r = rows.get(code)
        if r:
            esrs.append(r["test_esr"])
            nr = r.get("crosscheck", {}).get("nam_run")
            # below -100 dB a harmonic is absent (the circuit's are at rounding level)
            hv = lambda v: "none" if v < -100 else "%.0f" % v
            figs = "%.4f | %.1f | %s / %s (%s / %s) | %s | %s | %.0f" % (
                r["test_esr"], r["loudness"], hv(r["h2_db"]), hv(r["h3_db"]),
                hv(r["circuit_h2_db"]), hv(r["circuit_h3_db"]), inharmonic_text(r),
                "%.1e" % nr if nr is not None else "not run", r["train_seconds"] / 60.0)
        else:
            figs = "not trained yet | | | | | "
        lines.append("| %s | %s | %s | %s | %.0f | %s |" % (
            code, p["character"], catalogue.FAMILY_NAMES[p["family"]],
            catalogue.key_settings(code), p["drive"], figs))
    lines.append("")
    if esrs:
        lines.append("Trained: %d of 20; test ESR median %.4f, worst %.4f." % (
            len(esrs), float(np.median(esrs)), float(np.max(esrs))))
        lines.append("")
    import train
    longer = ", ".join("%s %d" % (c, catalogue.profile(c)["steps"])
                       for c in catalogue.CODES if "steps" in catalogue.profile(c))
    lines += (DOC_TEXT % (train.Config.steps, longer or "none",
                          fine_tune_runs(rows, "antialias"), fine_tune_runs(rows, "hot"),
                          fine_tune_runs(rows, "polish", detailed=True))).splitlines()
    lines += aliasing_table(rows)
    lines += distinctness(rows)
    lines.append("")
    for code in catalogue.CODES:
        if code in rows:
            lines += ["### %s" % code, "", "![%s](profiles/%s.png)" % (code, code), ""]
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("\n".join(lines) + "\n")


def inharmonic_text(r, name=aliasing.key(*aliasing.HEADLINE)):
    if "inharmonic_db" not in r:
        return "not measured"
    return "%.0f (%.0f)" % (r["inharmonic_db"][name], r["circuit_inharmonic_db"][name])


def aliasing_table(rows):
    """Every tone's inharmonic ratio, model against circuit, and the measurement's floor."""
    codes = [c for c in catalogue.CODES if c in rows and "inharmonic_db" in rows[c]]
    if not codes:
        return []
    names = [aliasing.key(f, lv) for f in aliasing.FREQS for lv in aliasing.LEVELS]
    out = ["## Aliasing", "",
           "Inharmonic ratio (see Columns) of the model, the circuit in brackets, dB.", "",
           "| Code | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for c in codes:
        out.append("| %s | " % c + " | ".join(
            "%.0f (%.0f)" % (rows[c]["inharmonic_db"][n], rows[c]["circuit_inharmonic_db"][n])
            for n in names) + " |")
    out.append("| median | " + " | ".join(
        "%.0f (%.0f)" % (np.median([rows[c]["inharmonic_db"][n] for c in codes]),
                         np.median([rows[c]["circuit_inharmonic_db"][n] for c in codes]))
        for n in names) + " |")
    floor = aliasing.floor_db()
    out += ["", "The measurement's floor, the float32 sines themselves: %s dB." % " / ".join(
        "%.0f" % floor[n] for n in names), ""]
    return out


def fine_tune_runs(rows, key, detailed=False):
    """The profiles that had fine-tuning run `key`, with its steps and weight (and, when
    detailed, its learning rate and tones a step), or "none"."""
    def text(c):
        run = rows[c][key]
        out = "%s %d steps, w = %g" % (c, run["steps"], run["config"]["alias_weight"])
        if detailed:
            out += ", learning rate %g, %d tones a step" % (run["config"]["lr"],
                                                           run["config"]["tone_batch"])
        return out
    return "; ".join(text(c) for c in catalogue.CODES if key in rows.get(c, {})) or "none"


def distinctness(rows):
    """Each profile's nearest other profile: how far apart their measurements are."""
    codes = [c for c in catalogue.CODES if c in rows and "response_db" in rows[c]]
    if len(codes) < 2:
        return []
    shape = {c: np.array(rows[c]["response_db"]) - np.mean(rows[c]["response_db"]) for c in codes}
    out = ["## How far apart they are", "",
           "For each profile, the other profile nearest to it: the RMS difference of their",
           "small-signal frequency responses (level removed, dB) plus the differences of",
           "their H2 and H3 at -12 dBFS (dB, levels below -60 dB counted as -60), all",
           "from the models.", "",
           "| Code | Nearest | Response difference (dB RMS) | H2 / H3 difference (dB) |",
           "|---|---|---|---|"]
    for a in codes:
        best = None
        for b in codes:
            if a == b:
                continue
            dr = float(np.sqrt(np.mean((shape[a] - shape[b]) ** 2)))
            # below -60 dB a harmonic is absent; its exact level says nothing
            h = lambda c, k: max(-60.0, rows[c][k])
            dh2 = abs(h(a, "h2_db") - h(b, "h2_db"))
            dh3 = abs(h(a, "h3_db") - h(b, "h3_db"))
            score = dr + dh2 + dh3
            if best is None or score < best[0]:
                best = (score, b, dr, dh2, dh3)
        out.append("| %s | %s | %.1f | %.0f / %.0f |" % ((a,) + best[1:]))
    return out + [""]


DOC_TEXT = """
## Columns

- Test ESR: error-to-signal ratio sum((y - y')^2) / sum(y^2) of the exported model
  against the circuit on the 20 s test audio (never used for training or model
  selection), without pre-emphasis.
- Loudness: the model run from silence over the fixed reference phrase
  (`audio.reference_input()`: 10 s of strummed chords and single-note lines from seed
  4004, normalised to -6 dBFS peak); ungated ITU-R BS.1770 loudness of its output,
  -0.691 + 10 log10(mean(K(y)^2)), K-weighting at 48 kHz, dB re full scale. It is the
  file's "loudness" metadata. Each pedal's level knob is set so that its circuit gives
  -18 dB on this phrase.
- Gain: the pedal's gain knob (0-10), stored as the file's "gain" metadata.
- Inharmonic: aliasing. A sine of 3217 Hz at -6 dBFS is played for 2 s; over the
  second second (Blackman window, 1 Hz bins) the energy more than 6 Hz away from every
  multiple of 3217 Hz below 24 kHz, not counting anything below 20 Hz, relative to the
  energy within 6 Hz of those multiples, in dB; the circuit's own figure in brackets.
  A network at 48 kHz folds the harmonics it makes above 24 kHz back between the
  note's harmonics; the circuits run oversampled and band-limited. The section
  "Aliasing" gives the same figure at 1237 Hz and at -18 dBFS (`aliasing.py`).
- H2 / H3: second and third harmonic of the model's output for a 220 Hz sine at
  -12 dBFS, dB relative to the fundamental; the circuit's own figures in brackets
  ("none": below -100 dB, a symmetric circuit has no even harmonics). With three
  channels of LeakyReLU units the network cannot be exactly odd-symmetric, so the
  models of symmetric circuits show a small second harmonic the circuit lacks; it is
  part of their test ESR.

## Circuits

- Op-amp overdrive: non-inverting stage whose ground leg is R4 in series with C4 (the
  mid hump starts at 1/(2 pi R4 C4)) and whose feedback is Rf || Cf || a diode pair;
  output = input + diode voltage; then a passive R-C low-pass and an active treble
  shelf. Diode notation fwd/rev, "2xsi" = two silicon diodes in series.
- Hard clipping: op-amp gain 1 + (Rf || Cf)/(Rg + 1/sCg), limited by the op-amp's
  gain-bandwidth and its rails, then a series resistor into a shunt capacitor and a
  diode pair to ground; then a loaded low-pass/high-pass blend tone stack or a low-pass.
- Fuzz: two transistors (Ebers-Moll), Q1's collector straight into Q2's base, 100k
  feedback from Q2's emitter to Q1's base, fuzz pot in Q2's emitter partly bypassed by
  20 uF, input AC-coupled through C_in from a guitar of the given source resistance.
  The input capacitor and the emitter bypass charge on loud notes, shifting the bias:
  the clipping is asymmetric and changes as notes decay.

All circuits run at 8x oversampling (linear-phase FIR, pass band to 20 kHz, stop band
from 24 kHz) with the trapezoidal rule; diodes and transistor junctions are solved by
Newton iterations every sample. Input: 0 dBFS = 1 V at the pedal input.

## Training

Synthetic DI (Karplus-Strong strings with bends, slides, chords, palm mutes, decays
to silence; played phrases peak at -30 to -1 dBFS; sine sweeps, held tones under
volume swells and noise bursts up to 0 dBFS): 200 s training, 20 s validation, 20 s
test, from fixed seeds. The model is trained on one thread with Adam and a cosine
learning-rate schedule, %d steps of 8 segments of 16384 samples (plus the 6346-sample
receptive field), loss = ESR; the weights with the best validation ESR are exported.
Profiles that kept improving train longer, by the step count in their catalogue entry
(%s).
For circuits that are odd-symmetric (symmetric diodes, no bias) half the segments are
played with both input and target inverted. "Training" in the table is the measured
wall-clock time of its runs on one core of the build machine.
Training is seeded per profile and resumes bit-exactly from its checkpoints.

Aliasing run (%s). These continue from the plain run's best weights, with a fresh Adam
(learning rate 1e-3 falling to 3e-5), for the steps of their catalogue entry, on
loss = ESR + w A. A is a term on held tones rendered through the circuit (192 for
training, 32 for validation, 0.8 s each, log-uniform 300-6000 Hz, DI levels -30 to
-1 dBFS; none is a measured frequency, the nearest are 1219.7 and 3231.5 Hz): for each
of 4 tones a step, over the last 8192 samples with a Blackman window, log10 of the
error's energy more than 20.5 Hz from every harmonic (and above 20 Hz) relative to
the circuit's energy at the harmonics, plus 1e-5, so that aliasing below -50 dB no
longer costs accuracy; A is its mean. The weights kept are those with the lowest
validation ESR + w A (validation audio and tones). The layout, the activation and
the file are unchanged.

High-notes run (%s). These continue from the aliasing run's best weights the same
way, with A over the held tones and 152 more (128 for training, 24 for validation;
log-uniform 1500-6000 Hz, DI levels -12 to -1 dBFS, seeds 7007 and 8008; the nearest
to a measured frequency is 3203.9 Hz), so that the high notes at playing levels, where
the aliasing run left the most, weigh more while the other tones keep their term.

Polishing run (%s). These continue from the high-notes run's best weights on the same
tones, with the learning rate of their entry (falling to 3e-5) and more tones a step,
so that the term's gradient is less noisy when the run has little left to gain.

## Checks

After export each file is read back and run three ways over the test audio: the
PyTorch model, a numpy forward pass written directly from the flat weight order
(`model.reference_forward`), and the C++ runtime's `nam-run` when it is built
(`build/tools/nam-run`, or the tool named by the NAM_RUN environment variable; default
pre-warm). The figures are the largest difference relative to the output's peak; they
are kept with every other measured figure in `tools/profiles/results/<CODE>.json`, and
`build.py --recheck` measures them again. A weight-order mistake shows as differences
of the order of the signal itself; what remains is float32 rounding, which the high
small-signal gain of the fuzz profiles amplifies: for those the same PyTorch model in
float32 and in float64 already differ by up to about 1e-5 of the peak (figure
`torch_float32_vs_float64` in the results).
Tests of the solvers, the model and a smoke run of the pipeline:
`/usr/bin/python3 -m unittest discover -s tests/tools/profiles -t .`

## Pictures

Each picture compares circuit (grey / solid) and model (orange / dashed): the transfer
curve over one cycle of a 220 Hz sine, the harmonics of that sine at -12 dBFS, the
small-signal frequency response, and the spectrum of a 3217 Hz sine at -6 dBFS, the
model's drawn over the circuit's, where aliasing shows as lines between the harmonics. The 0 dBFS curves show the top of the input range,
where the training audio has only sweeps and held tones: the models stay bounded there
but follow the circuit less closely than at -12 dBFS.

"""
