"""The board's parameters, the preset file and the measures the factory presets are held to.

Shared by tools/presets/factory_presets.py (which designs and checks the presets) and its
test, so both judge a preset the same way:

- level: the RMS of a render (both channels, the whole 10 s demo riff), dB re full scale;
  a preset's level is this minus the default board's.
- spectral distance: the long-term average spectrum of each render in 24 third-octave
  bands (centres 63 Hz to 12.5 kHz), each render normalised to the same RMS; the distance
  of two renders is the RMS over the bands of the difference of their band levels, in dB.

Renders go through the real processor, `hollowgrit-render --demo` at 48 kHz.
"""
import math
import os
import re
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import soundfile
from scipy import signal

ROOT = Path(__file__).resolve().parents[2]
FACTORY_FILE = ROOT / "plugin" / "resources" / "presets" / "factory.xml"
DEFAULT_RENDERER = ROOT / "build" / "tools" / "hollowgrit-render"

PROFILES = ["BLOT", "DANK", "DRAB", "FANG", "GNAR", "GRUB", "HULK", "KNOT", "LURK", "MIRE",
            "MOLD", "PYRE", "RASP", "ROIL", "SILT", "TACK", "TOAD", "TUSK", "VILE", "VOID"]
CABINETS = ["JUKE", "SHED", "BARN", "NOOK", "KILN", "SLAB", "CRAG", "TOMB"]


class Parameter:
    """One of the board's parameters: `kind` is "float", "choice" (`choices` names) or
    "switch"; plain values as the host sees them, choices by index."""

    def __init__(self, id, kind, low, high, default, step=None, choices=None):
        self.id, self.kind, self.low, self.high = id, kind, low, high
        self.default, self.step, self.choices = default, step, choices

    def plain(self, value):
        """The plain value of `value`, which may also be a choice's name or a switch's
        on/off; refused when out of range or not a position the parameter has."""
        if self.kind == "choice" and isinstance(value, str):
            value = self.choices.index(value.upper())
        elif self.kind == "switch" and isinstance(value, (bool, str)):
            value = {"on": 1, "off": 0, True: 1, False: 0}[value]
        value = float(value)
        if not (self.low <= value <= self.high):
            raise ValueError("%s=%r is outside %g to %g" % (self.id, value, self.low, self.high))
        if self.kind != "float" and value != int(value):
            raise ValueError("%s=%r is not a whole position" % (self.id, value))
        return value


# In the README's order, which is also the order of the preset file's PARAM elements.
PARAMETERS = [
    Parameter("input", "float", -24, 24, 0, 0.01),
    Parameter("pedalAProfile", "choice", 0, 19, PROFILES.index("TOAD"), choices=PROFILES),
    Parameter("pedalAMix", "float", 0, 1, 0.5, 0.0001),
    Parameter("pedalABypass", "switch", 0, 1, 0),
    Parameter("pedalBProfile", "choice", 0, 19, PROFILES.index("FANG"), choices=PROFILES),
    Parameter("pedalBBypass", "switch", 0, 1, 1),
    Parameter("gateThreshold", "float", -100, 0, -70, 0.01),
    Parameter("gateActive", "switch", 0, 1, 1),
    Parameter("tight", "float", 0, 0.6, 0, 0.0001),
    Parameter("tone", "float", -100, 100, 0, 0.1),
    Parameter("mid", "float", -8, 8, 0, 0.01),
    Parameter("shape", "float", 0.35, 4, 1, 0.001),
    Parameter("output", "float", -12, 12, 0, 0.01),
    Parameter("cabActive", "switch", 0, 1, 0),
    Parameter("cabModel", "choice", 0, 7, 0, choices=CABINETS),
    Parameter("cabLowCut", "float", 20, 400, 20, 1),
    Parameter("cabHighCut", "float", 2000, 20000, 20000, 1),
]
BY_ID = {p.id: p for p in PARAMETERS}

# Names show on a small display and become file names.
MAX_NAME_LENGTH = 14
NAME_PATTERN = re.compile(r"^[A-Za-z0-9](?:[A-Za-z0-9 \-]*[A-Za-z0-9])?$")

LEVEL_TOLERANCE_DB = 1.5
MIN_DISTANCE_DB = 1.0
SILENCE_DB = -60.0


def name_problem(name):
    """Why `name` cannot be a preset's name, or None."""
    if len(name) > MAX_NAME_LENGTH:
        return "%r is longer than %d characters" % (name, MAX_NAME_LENGTH)
    if not NAME_PATTERN.match(name) or "  " in name:
        return "%r is not letters, digits, single spaces and hyphens" % name
    return None


def full_board(settings):
    """Every parameter's plain value, in order: `settings` over the defaults."""
    unknown = set(settings) - set(BY_ID)
    if unknown:
        raise ValueError("unknown parameters: %s" % ", ".join(sorted(unknown)))
    return {p.id: p.plain(settings.get(p.id, p.default)) for p in PARAMETERS}


def value_text(value):
    """A plain value as the file holds it: whole numbers as "16.0", others in the fewest
    digits that read back as the same 32-bit float the parameter holds."""
    value = float(value)
    if value == int(value):
        return "%d.0" % int(value)
    target = np.float32(value)
    for digits in range(1, 10):
        text = "%.*g" % (digits, value)
        if np.float32(float(text)) == target:
            return text
    return repr(float(target))


# ---------------------------------------------------------------------------------------------
# The preset file

def write_presets(path, presets):
    """`presets`: (name, board) pairs, board as full_board() gives it. The layout the
    plug-in's reader expects: two-space indentation, one PARAM per line."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "", '<HOLLOWGRITPRESETS format="1">']
    for name, board in presets:
        problem = name_problem(name)
        if problem:
            raise ValueError(problem)
        lines.append('  <HOLLOWGRITPRESET name="%s">' % name)
        lines.append("    <PARAMS>")
        for p in PARAMETERS:
            lines.append('      <PARAM id="%s" value="%s"/>' % (p.id, value_text(board[p.id])))
        lines.append("    </PARAMS>")
        lines.append("  </HOLLOWGRITPRESET>")
    lines.append("</HOLLOWGRITPRESETS>")
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    temporary = Path(str(path) + ".partial")
    temporary.write_text("\n".join(lines) + "\n", encoding="utf-8")
    temporary.replace(path)


def read_presets(path=FACTORY_FILE):
    """The file's presets as (name, {id: value}) pairs, values as written (in file order)."""
    root = ElementTree.parse(str(path)).getroot()
    if root.tag != "HOLLOWGRITPRESETS" or root.get("format") != "1":
        raise ValueError("%s is not a format 1 preset file" % path)
    presets = []
    for element in root.findall("HOLLOWGRITPRESET"):
        values = {}
        for param in element.findall("PARAMS/PARAM"):
            values[param.get("id")] = float(param.get("value"))
        presets.append((element.get("name"), values))
    return presets


def param_order(path=FACTORY_FILE):
    """Each preset's PARAM ids in file order."""
    root = ElementTree.parse(str(path)).getroot()
    return [[p.get("id") for p in e.findall("PARAMS/PARAM")] for e in root.findall("HOLLOWGRITPRESET")]


# ---------------------------------------------------------------------------------------------
# Rendering

def renderer():
    return Path(os.environ.get("HOLLOWGRIT_RENDER") or DEFAULT_RENDERER)


def renderer_plays_presets(tool=None):
    """Whether the renderer takes --preset (its help says so)."""
    result = subprocess.run([str(tool or renderer()), "--help"], capture_output=True, text=True, timeout=60)
    return "--preset" in result.stdout + result.stderr


def board_arguments(board):
    """--set arguments for every parameter of `board`: choices by name, switches on/off."""
    arguments = []
    for p in PARAMETERS:
        value = board[p.id]
        if p.kind == "choice":
            text = p.choices[int(value)]
        elif p.kind == "switch":
            text = "on" if value else "off"
        else:
            text = value_text(value)
        arguments += ["--set", "%s=%s" % (p.id, text)]
    return arguments


def preset_arguments(name, board, by_name):
    """How a preset of the factory file is rendered: by its name once the renderer plays
    presets, else by its values."""
    return ["--preset", name] if by_name else board_arguments(board)


def render(arguments, tool=None, nice=0):
    """The demo riff through the board with `arguments`, as a (frames, channels) float64 array."""
    with tempfile.TemporaryDirectory(prefix="hollowgrit-presets-") as folder:
        out = Path(folder) / "render.wav"
        command = [str(tool or renderer()), "--demo", str(out)] + list(arguments)
        if nice:
            command = ["nice", "-n", str(nice)] + command
        result = subprocess.run(command, capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                        result.stderr.strip()))
        audio, rate = soundfile.read(str(out), dtype="float64", always_2d=True)
    if rate != 48000:
        raise RuntimeError("render at %d Hz, expected 48000" % rate)
    return audio


def render_all(argument_lists, jobs=2, tool=None, nice=0):
    """render() of every argument list, `jobs` at a time, in order."""
    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        return list(pool.map(lambda a: render(a, tool, nice), argument_lists))


# ---------------------------------------------------------------------------------------------
# Measures

BAND_CENTRES = [10 ** (n / 10) for n in range(18, 42)]  # 63.1 Hz to 12.6 kHz, nominal 63 to 12.5k
BAND_NAMES = ["63", "80", "100", "125", "160", "200", "250", "315", "400", "500", "630", "800",
              "1k", "1.25k", "1.6k", "2k", "2.5k", "3.15k", "4k", "5k", "6.3k", "8k", "10k", "12.5k"]


def is_finite(audio):
    return bool(np.all(np.isfinite(audio)))


def rms_db(audio):
    """RMS over every sample of every channel, dB re full scale."""
    mean_square = float(np.mean(np.square(audio)))
    return 10 * math.log10(mean_square) if mean_square > 0 else -math.inf


def band_levels(audio, rate=48000):
    """Third-octave band levels (dB) of the long-term spectrum, relative to the render's
    total power, so that renders of any level compare by their balance alone. The spectrum
    is Welch's average (Hann, 16384 points, half overlap) summed over the channels; a band
    holds the bins from centre / 2^(1/6) up to centre * 2^(1/6)."""
    frequencies, power = signal.welch(audio, fs=rate, window="hann", nperseg=16384, axis=0)
    power = power.sum(axis=1)
    total = power.sum()
    levels = []
    for centre in BAND_CENTRES:
        inside = (frequencies >= centre / 2 ** (1 / 6)) & (frequencies < centre * 2 ** (1 / 6))
        levels.append(10 * math.log10(max(power[inside].sum(), 1e-30) / total))
    return np.array(levels)


def spectral_distance(levels_a, levels_b):
    """RMS over the bands of the difference of two band_levels(), dB."""
    return float(np.sqrt(np.mean(np.square(levels_a - levels_b))))


class Measured:
    """What the check looks at in one render."""

    def __init__(self, audio):
        self.finite = is_finite(audio)
        self.rms_db = rms_db(audio) if self.finite else math.nan
        self.peak = float(np.max(np.abs(audio))) if self.finite else math.nan
        self.levels = band_levels(audio) if self.finite and self.rms_db > SILENCE_DB else None


def nearest(measured):
    """For each render the index of the nearest other and the distance to it."""
    result = []
    for i, a in enumerate(measured):
        best = min(((spectral_distance(a.levels, b.levels), j) for j, b in enumerate(measured) if j != i))
        result.append((best[1], best[0]))
    return result
