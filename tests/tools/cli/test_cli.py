"""The command-line tools' promise, probed from outside: bad input gives one line on
standard error, exit status 2, no output file and untouched inputs; path errors come
before any rendering; an output appears only when complete, devices and FIFOs are written
into and never replaced; --help works for every tool.

The tools' paths come from the environment (CTest sets them): HOLLOWGRIT_RENDER, NAM_RUN,
DEMO_RIFF."""
import hashlib
import json
import math
import os
import pty
import select
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import wave
import xml.etree.ElementTree as ElementTree
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
MODEL = ROOT / "plugin" / "resources" / "TOAD.nam"
VARIABLES = {"render": "HOLLOWGRIT_RENDER", "nam-run": "NAM_RUN", "demo-riff": "DEMO_RIFF"}
TOOLS = {name: os.environ.get(variable, "") for name, variable in VARIABLES.items()}
STATE_TAG = 0x21324356  # the tag JUCE puts in front of a saved state's XML


def write_wav(path, frames=4800, channels=1, rate=48000):
    """A 16-bit sine; the header's rate is patched afterwards, since the wave module refuses
    the absurd rates the tests need."""
    with wave.open(str(path), "wb") as f:
        f.setnchannels(channels)
        f.setsampwidth(2)
        f.setframerate(48000)
        f.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(0.05 * i))) * channels
                               for i in range(frames)))
    data = bytearray(path.read_bytes())
    data[24:28] = struct.pack("<I", rate)
    data[28:32] = struct.pack("<I", (rate * 2 * channels) & 0xFFFFFFFF)
    path.write_bytes(bytes(data))


def wrapped_state(xml):
    text = xml.encode()
    return struct.pack("<II", STATE_TAG, len(text)) + text + b"\0"


def state_xml(state):
    length = struct.unpack("<I", state[4:8])[0]
    return ElementTree.fromstring(state[8:8 + length].rstrip(b"\0"))


def juce_base64(data):
    """JUCE's MemoryBlock::toBase64Encoding: the byte count, a dot, then the bytes as one
    little-endian bit stream in groups of six, each a character of JUCE's own table."""
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    characters = []
    for start in range(0, len(data), 3):
        group = int.from_bytes(data[start:start + 3], "little")
        characters += [table[(group >> shift) & 63] for shift in (0, 6, 12, 18)]
    return f"{len(data)}." + "".join(characters[:(len(data) * 8 + 5) // 6])


def state_with_model(state, pedal, document=None, text=None):
    """A saved state with a model element for `pedal`, holding `document` as the plug-in
    stores one, or `text` as it stands."""
    root = state_xml(state)
    for element in root.findall("USERMODEL"):
        root.remove(element)
    element = ElementTree.SubElement(root, "USERMODEL", pedal=str(pedal), name="capture", path="/nowhere/capture.nam",
                                     size=str(len(document) if document is not None else 1000))
    element.text = juce_base64(zlib.compress(document, 9)) if document is not None else text
    return wrapped_state(ElementTree.tostring(root, encoding="unicode"))


def write_container(path, fmt, subtype, seconds=0.1, channels=1):
    import numpy
    import soundfile
    t = numpy.arange(int(48000 * seconds))
    signal_ = (0.3 * numpy.sin(0.05 * t)).astype("float32")
    soundfile.write(str(path), numpy.stack([signal_] * channels, axis=1), 48000, format=fmt, subtype=subtype)


def frames_and_channels(path):
    import soundfile
    info = soundfile.info(str(path))
    return info.frames, info.channels


def cut_in_half(source, target):
    whole = source.read_bytes()
    target.write_bytes(whole[:len(whole) // 2])


# The containers whose header states the audio's length: (file name, libsndfile format, subtype).
CONTAINERS = [("aiff.aiff", "AIFF", "PCM_16"), ("aifc.aifc", "AIFF", "FLOAT"), ("au.au", "AU", "PCM_16"),
              ("w64.w64", "W64", "PCM_24"), ("rf64.rf64", "RF64", "PCM_16"), ("caf.caf", "CAF", "PCM_16"),
              ("svx.iff", "SVX", "PCM_16"), ("flac.flac", "FLAC", "PCM_16")]
# Compressed streams, long enough that half of one still decodes.
STREAMS = [("mp3.mp3", "MP3", "MPEG_LAYER_III"), ("ogg.ogg", "OGG", "VORBIS")]


def model_variant(change):
    document = json.loads(MODEL.read_text())
    change(document)
    return json.dumps(document)


def make_fixtures(folder, render):
    write_wav(folder / "di.wav")
    write_wav(folder / "stereo.wav", channels=2)
    write_wav(folder / "three.wav", channels=3)
    write_wav(folder / "empty.wav", frames=0)
    for rate in (0, 100, 2147483647, 4294967295):
        write_wav(folder / f"rate{rate}.wav", rate=rate)
    whole = (folder / "di.wav").read_bytes()
    (folder / "cut.wav").write_bytes(whole[:len(whole) // 2])
    (folder / "adir").mkdir()
    (folder / "not-a-folder").write_bytes(b"x")
    subprocess.run([render, str(folder / "di.wav"), str(folder / "scratch.wav"), "--save-state",
                    str(folder / "good.state"), "--set", "pedalBBypass=off"],
                   check=True, capture_output=True)
    (folder / "scratch.wav").unlink()
    good = (folder / "good.state").read_bytes()
    (folder / "truncated.state").write_bytes(good[:len(good) // 2])
    (folder / "random.state").write_bytes(hashlib.sha256(b"noise").digest() * 10)
    (folder / "plain.xml").write_text('<?xml version="1.0"?><PARAMS><PARAM id="input" value="3"/></PARAMS>')
    (folder / "foreign.state").write_bytes(wrapped_state('<OTHERPLUGIN><PARAM id="input" value="3"/></OTHERPLUGIN>'))
    (folder / "unknown.state").write_bytes(wrapped_state('<PARAMS><PARAM id="volume" value="3"/></PARAMS>'))
    shutil.copy(MODEL, folder / "model.nam")
    for name, fmt, subtype in CONTAINERS:
        write_container(folder / name, fmt, subtype)
        cut_in_half(folder / name, folder / f"cut-{name}")
    for name, fmt, subtype in STREAMS:
        write_container(folder / name, fmt, subtype, seconds=3)
        cut_in_half(folder / name, folder / f"cut-{name}")
    write_container(folder / "paf.paf", "PAF", "PCM_16")
    write_container(folder / "stereo-long.wav", "WAV", "PCM_16", seconds=11, channels=2)
    # The JSON library's own exceptions, which the runtime passes on.
    (folder / "typed.nam").write_text(model_variant(lambda d: d.update(architecture=5)))
    (folder / "fieldless.nam").write_text(model_variant(lambda d: d["config"]["layers"][0].pop("channels")))
    (folder / "broken.nam").write_text(MODEL.read_text()[:200])
    (folder / "damaged-model.state").write_bytes(state_with_model(good, 0, text="12.not-a-model"))
    (folder / "unbuildable.state").write_bytes(
        state_with_model(good, 0, model_variant(lambda d: d.update(architecture="NoSuchArchitecture")).encode()))


# (tool, arguments, a fragment the one-line message must hold). In the arguments, {f}
# stands for the fixtures' folder and {w} for an empty working folder, where outputs go.
BAD_INPUT = [
    # Sample rates in file headers get the same limits as --rate.
    ("render", ["{f}/rate2147483647.wav", "{w}/out.wav"], "2147483647 Hz"),
    ("render", ["{f}/rate100.wav", "{w}/out.wav"], "100 Hz"),
    ("render", ["{f}/rate0.wav", "{w}/out.wav"], "0 Hz"),
    ("render", ["{f}/rate4294967295.wav", "{w}/out.wav"], "4294967295 Hz"),
    ("nam-run", ["{f}/model.nam", "{f}/rate0.wav", "{w}/out.wav"], "0 Hz"),
    # Files without audio, or with less than their header announces.
    ("render", ["{f}/empty.wav", "{w}/out.wav"], "holds no audio"),
    ("render", ["{f}/cut.wav", "{w}/out.wav"], "cut off"),
    ("nam-run", ["{f}/model.nam", "{f}/empty.wav", "{w}/out.wav"], "holds no audio"),
    ("nam-run", ["{f}/model.nam", "{f}/cut.wav", "{w}/out.wav"], "cut off"),
    *[("render", ["{f}/cut-" + name, "{w}/out.wav"], "cut off") for name, _, _ in CONTAINERS + STREAMS],
    *[("nam-run", ["{f}/model.nam", "{f}/cut-" + name, "{w}/out.wav"], "cut off") for name, _, _ in CONTAINERS],
    # A container that states no length cannot show that it is cut off.
    ("render", ["{f}/paf.paf", "{w}/out.wav"], "do not read"),
    ("render", ["{f}/three.wav", "{w}/out.wav"], "mono or stereo"),
    ("render", ["{f}/missing.wav", "{w}/out.wav"], "no audio file at '{f}/missing.wav'"),
    # An output that would replace an input, under any spelling.
    ("render", ["{f}/di.wav", "{f}/di.wav"], "would replace"),
    ("render", ["{f}/di.wav", "{f}/adir/../di.wav"], "would replace"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--save-state", "{f}/di.wav"], "would replace"),
    ("render", ["{f}/di.wav", "{f}/good.state", "--state", "{f}/good.state"], "would replace"),
    ("nam-run", ["{f}/model.nam", "{f}/di.wav", "{f}/di.wav"], "would replace"),
    ("nam-run", ["{f}/model.nam", "{f}/di.wav", "{f}/model.nam"], "would replace"),
    # Outputs that cannot be written, named as given (never as a temporary file).
    ("render", ["{f}/di.wav", "{w}/missing/out.wav"], "folder '{w}/missing' does not exist"),
    ("render", ["{f}/di.wav", "{f}/adir"], "is a folder"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--save-state", "{w}/missing/s.state"], "'{w}/missing' does not exist"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--save-state", "{f}/not-a-folder/s.state"], "is not a folder"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--save-state", "{w}/out.wav"], "same file"),
    ("nam-run", ["{f}/model.nam", "{f}/di.wav", "{w}/missing/out.wav"], "does not exist"),
    ("demo-riff", ["{w}/missing/out.wav"], "does not exist"),
    ("demo-riff", ["{f}/adir"], "is a folder"),
    # Found before rendering: raw float32 holds one channel.
    ("render", ["{f}/stereo-long.wav", "{w}/out.f32"], "holds one channel"),
    # States the plug-in would ignore or apply under a foreign tag.
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/random.state"], "not understood"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/plain.xml"], "not understood"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/truncated.state"], "cut off"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/foreign.state"], "<OTHERPLUGIN>"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/unknown.state"], "none of HOLLOWGRIT's parameters"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/missing.state"], "cannot read state file"),
    # A state's own model that cannot play would leave the pedal on its profile.
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/damaged-model.state"], "Pedal A cannot play"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--state", "{f}/unbuildable.state"], "NoSuchArchitecture"),
    # Parameter values: choices list what they take; no rounding of choices or switches.
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "pedalAProfile=ZZZZ"], "BLOT DANK DRAB"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "pedalAProfile=3.5"], "index 0 to 19"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "pedalBProfile=20"], "index 0 to 19"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "pedalABypass=0.5"], "on/off"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "gateActive=maybe"], "on/off"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "tight=0.7"], "from 0 to 0.6"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "input=nan"], "from -24 to 24"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--set", "volume=3"], "unknown parameter 'volume'"),
    # Model files for the pedals: refused with the file's name and the reason.
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-a", "{f}/missing.nam"], "missing.nam: no such file"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-b", "{f}/plain.xml"], "plain.xml: "),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-a", "{f}/di.wav"], "di.wav: "),
    ("render", ["{f}/di.wav", "{f}/model.nam", "--model-a", "{f}/model.nam"], "would replace"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-a", "{f}/adir"], "adir: Model file cannot be read"),
    ("nam-run", ["{f}/adir"], "Model file cannot be read"),
    # The JSON library's messages, said in the tools' words.
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-a", "{f}/typed.nam"], "(type must be string, but is number)"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-b", "{f}/fieldless.nam"], "fieldless.nam: "),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-a", "{f}/broken.nam"], "not valid JSON (line 1, column"),
    ("nam-run", ["{f}/typed.nam"], "value of the wrong type (type must be string, but is number)"),
    ("nam-run", ["{f}/fieldless.nam"], "lacks a field it needs (key 'channels' not found)"),
    ("nam-run", ["{f}/broken.nam"], "not valid JSON (line 1, column"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--model-a"], "--model-a needs a value"),
    # Options.
    ("render", ["{f}/di.wav", "{w}/out.wav", "-x"], "unknown option '-x'"),
    ("render", ["{w}/out.wav", "--rate", "100"], "--rate takes a whole number from 8000 to 384000"),
    ("render", ["{f}/di.wav", "{w}/out.wav", "--block", "0"], "--block takes"),
    ("render", ["{f}/stereo.wav", "{w}/out.wav", "--rate", "44100"], "differs"),
    ("render", [], "usage"),
    ("render", ["--demo", "{f}/di.wav", "{w}/out.wav"], "name only the output"),
    ("nam-run", ["{w}/missing.nam"], "no model file at '{w}/missing.nam'"),
    ("nam-run", ["{f}/model.nam", "{f}/di.wav"], "usage"),
    ("nam-run", ["{f}/model.nam", "{f}/di.wav", "{w}/out.wav", "--block", "x"], "--block takes"),
    ("demo-riff", ["{w}/out.wav", "--rate", "100"], "--rate takes"),
    ("demo-riff", ["{w}/a.wav", "{w}/b.wav"], "one output file"),
]


def digest(folder):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(folder.iterdir()) if p.is_file()}


class CommandLineTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [VARIABLES[name] for name, path in TOOLS.items() if not path or not Path(path).is_file()]
        if missing:
            raise RuntimeError(f"these variables must name the built tools: {missing}")
        for name, path in TOOLS.items():
            TOOLS[name] = str(Path(path).resolve())
        cls.temp = tempfile.TemporaryDirectory()
        cls.fixtures = Path(cls.temp.name) / "fixtures"
        cls.fixtures.mkdir()
        make_fixtures(cls.fixtures, TOOLS["render"])

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def run_tool(self, tool, args, cwd, env=None):
        return subprocess.run([TOOLS[tool], *args], cwd=cwd, capture_output=True, text=True, timeout=300,
                              env=None if env is None else {**os.environ, **env})

    def fresh_folder(self):
        return Path(tempfile.mkdtemp(dir=self.temp.name))

    def test_bad_input_gives_one_line_status_2_and_no_output(self):
        before = digest(self.fixtures)
        for tool, template, fragment in BAD_INPUT:
            work = self.fresh_folder()
            fill = {"f": str(self.fixtures), "w": str(work)}
            args = [a.format(**fill) for a in template]
            with self.subTest(tool=tool, args=template):
                result = self.run_tool(tool, args, work)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith(f"{Path(TOOLS[tool]).name}: "), lines[0])
                self.assertIn(fragment.format(**fill), lines[0])
                self.assertNotIn(".partial", lines[0])
                self.assertNotIn("json.exception", lines[0])
                # Nothing was rendered, so nothing was reported either.
                self.assertNotIn("latency", result.stdout)
                self.assertEqual(list(work.iterdir()), [])
                self.assertEqual(sorted(p.name for p in self.fixtures.iterdir() if "partial" in p.name), [])
        self.assertEqual(digest(self.fixtures), before)

    def test_a_small_file_declaring_many_channels_is_read_in_little_memory(self):
        # 1024 channels (libsndfile's most) in about 2 KB: the reader's buffer follows the
        # samples, not 64 Ki frames of every channel (512 MB).
        work = self.fresh_folder()
        wide = work / "wide.wav"
        write_wav(wide, frames=1, channels=1024)
        for tool, args in (("render", [str(wide), str(work / "out.wav")]), ("nam-run", [str(MODEL), str(wide), str(work / "out.wav")])):
            with self.subTest(tool=tool):
                process = subprocess.Popen([TOOLS[tool], *args], cwd=work, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = os.waitstatus_to_exitcode(status)
                self.assertGreaterEqual(process.returncode, 0, "killed by a signal")
                self.assertLess(usage.ru_maxrss, 200 * 1024, "peak resident kilobytes")

    def test_help_on_every_tool(self):
        expected = {"render": ["--demo", "--set", "--state", "--save-state", "--model-a", "--model-b", "--rate", "--block",
                               "--align", "8000 to 384000",
                               "input", "pedalAProfile", "pedalAMix", "pedalABypass", "pedalBProfile",
                               "pedalBBypass", "gateThreshold", "gateActive", "tight", "tone", "mid", "shape",
                               "output", "0 to 0.6", "TOAD", "VOID"],
                    "nam-run": ["--block", "--no-prewarm", "--fast-tanh", "1 to 65536"],
                    "demo-riff": ["--rate", "8000 to 384000"]}
        for tool, words in expected.items():
            for flag in ("-h", "--help"):
                work = self.fresh_folder()
                with self.subTest(tool=tool, flag=flag):
                    # The flag wins wherever it stands, even where a file name would be.
                    result = self.run_tool(tool, [flag, "out.wav"] if tool != "nam-run" else [flag], work)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(result.stdout.startswith("usage: "), result.stdout)
                    for word in words:
                        self.assertIn(word, result.stdout)
                    self.assertEqual(result.stderr, "")
                    self.assertEqual(list(work.iterdir()), [])

    def test_accepted_spellings_render(self):
        cases = [["--set", "pedalAProfile=fang"], ["--set", "pedalAProfile=Fang"], ["--set", "pedalAProfile=3"],
                 ["--set", "pedalABypass=ON"], ["--set", "pedalABypass=true"], ["--set", "gateActive=0"],
                 ["--set", "tight=0.6"]]
        for extra in cases:
            work = self.fresh_folder()
            with self.subTest(extra=extra):
                result = self.run_tool("render", [str(self.fixtures / "di.wav"), "out.wav", *extra], work)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(p.name for p in work.iterdir()), ["out.wav"])

    def test_profile_codes_in_any_case_choose_the_same_profile(self):
        outputs = []
        for spelling in ("FANG", "fang", "3"):
            work = self.fresh_folder()
            self.run_tool("render", [str(self.fixtures / "di.wav"), "out.wav", "--set", f"pedalAProfile={spelling}",
                                     "--set", "pedalAMix=1"], work).check_returncode()
            outputs.append((work / "out.wav").read_bytes())
        work = self.fresh_folder()
        self.run_tool("render", [str(self.fixtures / "di.wav"), "out.wav", "--set", "pedalAMix=1"],
                      work).check_returncode()
        self.assertEqual(outputs[0], outputs[1])
        self.assertEqual(outputs[0], outputs[2])
        self.assertNotEqual(outputs[0], (work / "out.wav").read_bytes())

    def test_saved_state_restores_the_settings_it_was_saved_with(self):
        work = self.fresh_folder()
        di = str(self.fixtures / "di.wav")
        settings = ["--set", "pedalBBypass=off", "--set", "tone=40", "--set", "pedalAProfile=GNAR"]
        self.run_tool("render", [di, "direct.wav", *settings, "--save-state", "saved.state"], work).check_returncode()
        self.run_tool("render", [di, "restored.wav", "--state", "saved.state"], work).check_returncode()
        self.run_tool("render", [di, "default.wav"], work).check_returncode()
        restored = (work / "restored.wav").read_bytes()
        self.assertEqual((work / "direct.wav").read_bytes(), restored)
        self.assertNotEqual((work / "default.wav").read_bytes(), restored)

    def test_a_model_file_plays_in_a_pedal_and_travels_in_the_saved_state(self):
        work = self.fresh_folder()
        di = str(self.fixtures / "di.wav")
        shutil.copy(self.fixtures / "model.nam", work / "mine.nam")
        active = ["--set", "pedalBBypass=off"]
        self.run_tool("render", [di, "default.wav", *active], work).check_returncode()
        self.run_tool("render", [di, "model.wav", *active, "--model-b", "mine.nam", "--save-state", "saved.state"],
                      work).check_returncode()
        (work / "mine.nam").unlink()
        self.run_tool("render", [di, "restored.wav", "--state", "saved.state"], work).check_returncode()
        model = (work / "model.wav").read_bytes()
        self.assertNotEqual((work / "default.wav").read_bytes(), model)
        self.assertEqual((work / "restored.wav").read_bytes(), model)

    def test_an_ir_file_plays_in_the_cabinet_travels_in_the_saved_state_and_bad_ones_are_refused(self):
        import numpy
        import soundfile
        work = self.fresh_folder()
        di = str(self.fixtures / "di.wav")
        t = numpy.arange(2400)
        ir = numpy.exp(-t / 300.0) * numpy.sin(0.2 * t)
        soundfile.write(work / "cab.wav", ir, 44100, subtype="PCM_24")
        soundfile.write(work / "quad.wav", numpy.tile(ir[:, None], (1, 4)), 48000, subtype="FLOAT")
        soundfile.write(work / "silent.flac", numpy.zeros(2400), 48000)
        self.run_tool("render", [di, "plain.wav"], work).check_returncode()
        result = self.run_tool("render", [di, "cab.wav.out.wav", "--ir", "cab.wav", "--save-state", "cab.state"], work)
        result.check_returncode()
        (work / "cab.wav").rename(work / "moved.wav")
        self.run_tool("render", [di, "restored.wav", "--state", "cab.state"], work).check_returncode()
        played = (work / "cab.wav.out.wav").read_bytes()
        self.assertNotEqual((work / "plain.wav").read_bytes(), played)
        self.assertEqual((work / "restored.wav").read_bytes(), played)
        # --set cabActive=off still has the last word.
        self.run_tool("render", [di, "off.wav", "--ir", "moved.wav", "--set", "cabActive=off"], work).check_returncode()
        self.assertEqual((work / "off.wav").read_bytes(), (work / "plain.wav").read_bytes())
        for name, fragment in [("quad.wav", "quad.wav: has 4 channels"), ("silent.flac", "silent.flac: is silent"),
                               ("missing.wav", "missing.wav: no such file")]:
            with self.subTest(name):
                self.assert_refused(self.run_tool("render", [di, "bad.wav", "--ir", name], work), "render", fragment)
                self.assertFalse((work / "bad.wav").exists())

    def test_a_preset_saved_by_one_run_plays_the_same_board_in_another(self):
        import numpy
        import soundfile
        work = self.fresh_folder()
        di = str(self.fixtures / "di.wav")
        # The user's folder of this test alone, not the account's.
        env = {"XDG_CONFIG_HOME": str(work / "config")}
        soundfile.write(work / "cab.wav", numpy.exp(-numpy.arange(2000) / 250.0), 44100, subtype="FLOAT")
        shutil.copy(self.fixtures / "model.nam", work / "mine.nam")
        board = ["--set", "pedalBBypass=off", "--set", "tone=-37.5", "--set", "mid=2.25", "--model-b", "mine.nam",
                 "--ir", "cab.wav"]
        self.run_tool("render", [di, "direct.wav", *board, "--save-state", "direct.state", "--save-preset", "Mine.hgpreset"],
                      work, env).check_returncode()
        (work / "mine.nam").unlink()
        (work / "cab.wav").unlink()
        self.run_tool("render", [di, "file.wav", "--preset", "Mine.hgpreset", "--save-state", "preset.state"],
                      work, env).check_returncode()
        self.assertEqual((work / "file.wav").read_bytes(), (work / "direct.wav").read_bytes())
        direct, restored = state_xml((work / "direct.state").read_bytes()), state_xml((work / "preset.state").read_bytes())
        mark = restored.find("PRESET")
        self.assertEqual((mark.get("name"), mark.get("kind"), mark.get("modified")), ("Mine", "user", "0"))
        restored.remove(mark)
        self.assertEqual(ElementTree.tostring(restored), ElementTree.tostring(direct))

        # In the user's folder it is listed after the factory presets and found by name.
        folder = work / "config" / "HOLLOWGRIT" / "Presets"
        folder.mkdir(parents=True)
        shutil.copy(work / "Mine.hgpreset", folder / "Mine.hgpreset")
        listed = self.run_tool("render", ["--list-presets"], work, env)
        listed.check_returncode()
        kinds = [line.split("\t") for line in listed.stdout.splitlines()]
        self.assertEqual(kinds[-1], ["user", "Mine"])
        self.assertTrue(16 <= len(kinds) - 1 <= 24 and all(kind == "factory" for kind, _ in kinds[:-1]), kinds)
        self.run_tool("render", [di, "named.wav", "--preset", "MINE"], work, env).check_returncode()
        self.assertEqual((work / "named.wav").read_bytes(), (work / "direct.wav").read_bytes())
        factory = kinds[0][1]
        self.run_tool("render", [di, "factory.wav", "--preset", factory.lower()], work, env).check_returncode()
        self.assertNotEqual((work / "factory.wav").read_bytes(), (work / "direct.wav").read_bytes())

        text = (work / "Mine.hgpreset").read_text()
        (work / "newer.hgpreset").write_text(text.replace('format="1"', 'format="7"'))
        (work / "broken.hgpreset").write_text(text.replace('id="mid" value="2.25"', 'id="mid" value="loud"'))
        for args, fragment in [(["--preset", "newer.hgpreset"], "'newer.hgpreset' was saved by a newer HOLLOWGRIT"),
                               (["--preset", "broken.hgpreset"], "is damaged: the value of 'mid' is not a number"),
                               (["--preset", "Nothing Like It"], "there is no preset named 'Nothing Like It'"),
                               (["--preset", "Mine", "--state", "direct.state"], "--preset and --state"),
                               (["--preset", "Mine", "--save-preset", "bad.wav"], "same file")]:
            with self.subTest(args=args):
                self.assert_refused(self.run_tool("render", [di, "bad.wav", *args], work, env), "render", fragment)
                self.assertFalse((work / "bad.wav").exists())

    def test_an_existing_output_is_replaced_only_on_success(self):
        work = self.fresh_folder()
        (work / "out.wav").write_bytes(b"previous")
        failed = self.run_tool("render", [str(self.fixtures / "di.wav"), "out.wav", "--set", "tone=500"], work)
        self.assertEqual(failed.returncode, 2)
        self.assertEqual((work / "out.wav").read_bytes(), b"previous")
        self.run_tool("render", [str(self.fixtures / "di.wav"), "out.wav"], work).check_returncode()
        self.assertEqual((work / "out.wav").read_bytes()[:4], b"RIFF")
        self.assertEqual(sorted(p.name for p in work.iterdir()), ["out.wav"])

    def assert_refused(self, result, tool, fragment):
        self.assertEqual(result.returncode, 2, result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(f"{Path(TOOLS[tool]).name}: "), lines[0])
        self.assertIn(fragment, lines[0])

    def test_plus_signs_on_numbers_mean_the_number(self):
        di = str(self.fixtures / "di.wav")
        outputs = {}
        for spelling in (["--set", "mid=+3", "--block", "+256"], ["--set", "mid=3", "--block", "256"]):
            work = self.fresh_folder()
            result = self.run_tool("render", [di, "out.wav", *spelling], work)
            self.assertEqual(result.returncode, 0, result.stderr)
            outputs[spelling[1]] = (work / "out.wav").read_bytes()
        self.assertEqual(outputs["mid=+3"], outputs["mid=3"])
        for text in ("+-3", "++3", "+nan"):
            with self.subTest(text=text):
                self.assert_refused(self.run_tool("render", [di, "out.wav", "--set", f"mid={text}"], self.fresh_folder()),
                                    "render", "from -8 to 8")

    def test_every_container_read_renders_when_whole(self):
        for name, _, _ in CONTAINERS + STREAMS:
            work = self.fresh_folder()
            with self.subTest(container=name):
                result = self.run_tool("render", [str(self.fixtures / name), "out.wav"], work)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                # Lossy streams gain the encoder's padding; the others keep every frame.
                frames, channels = frames_and_channels(work / "out.wav")
                self.assertEqual(channels, 1)
                if name in [n for n, _, _ in CONTAINERS]:
                    self.assertEqual(frames, 4800)
                else:
                    self.assertGreaterEqual(frames, 3 * 48000)

    def test_one_file_named_is_not_replaced_by_the_demo_when_it_holds_audio(self):
        work = self.fresh_folder()
        shutil.copy(self.fixtures / "di.wav", work / "take.wav")
        (work / "take.f32").write_bytes(struct.pack("<4f", 0.1, 0.2, 0.3, 0.4))
        before = digest(work)
        for name in ("take.wav", "take.f32"):
            with self.subTest(name=name):
                result = self.run_tool("render", [name], work)
                self.assert_refused(result, "render", f"'{name}' holds audio")
                for way in (f"hollowgrit-render {name} OUT.wav", "--demo"):
                    self.assertIn(way, result.stderr)
        self.assertEqual(digest(work), before)
        # On purpose, the demo riff goes over it; named second, a file is an output as before.
        self.run_tool("render", ["--demo", "take.wav"], work).check_returncode()
        self.run_tool("render", ["--demo", "fresh.wav"], work).check_returncode()
        self.assertEqual((work / "take.wav").read_bytes(), (work / "fresh.wav").read_bytes())
        shutil.copy(self.fixtures / "di.wav", work / "other.wav")
        self.run_tool("render", [str(self.fixtures / "stereo.wav"), "other.wav"], work).check_returncode()
        self.assertEqual(frames_and_channels(work / "other.wav"), (4800, 2))
        self.assertEqual(sorted(p.name for p in work.iterdir()), ["fresh.wav", "other.wav", "take.f32", "take.wav"])

    def test_files_named_like_a_temporary_are_never_touched(self):
        cases = [("render", ["out.wav.partial", "out.wav"]),
                 ("nam-run", [str(self.fixtures / "model.nam"), "out.wav.partial", "out.wav"]),
                 ("demo-riff", ["out.wav"])]
        for tool, arguments in cases:
            work = self.fresh_folder()
            with self.subTest(tool=tool):
                # A user's own files, an input among them, with the names a temporary might take.
                shutil.copy(self.fixtures / "di.wav", work / "out.wav.partial")
                (work / "out.wav.partial-000000").write_bytes(b"mine")
                before = digest(work)
                result = self.run_tool(tool, arguments, work)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual({k: v for k, v in digest(work).items() if k != "out.wav"}, before)
                self.assertEqual(sorted(p.name for p in work.iterdir()),
                                 ["out.wav", "out.wav.partial", "out.wav.partial-000000"])

    def test_outputs_get_the_permissions_a_new_file_gets_and_links_stay_links(self):
        work = self.fresh_folder()
        (work / "real.wav").write_bytes(b"previous")
        (work / "link.wav").symlink_to("real.wav")
        old_mask = os.umask(0o022)
        try:
            self.run_tool("render", [str(self.fixtures / "di.wav"), "new.wav"], work).check_returncode()
            self.run_tool("render", [str(self.fixtures / "di.wav"), "link.wav"], work).check_returncode()
        finally:
            os.umask(old_mask)
        self.assertEqual(stat.S_IMODE((work / "new.wav").stat().st_mode), 0o644)
        self.assertTrue((work / "link.wav").is_symlink())
        self.assertEqual((work / "real.wav").read_bytes(), (work / "new.wav").read_bytes())

    def test_devices_and_fifos_are_written_into_never_replaced(self):
        di = str(self.fixtures / "di.wav")
        for tool, arguments in (("render", [di, "/dev/null"]), ("render", [di, "out.wav", "--save-state", "/dev/null"]),
                                ("nam-run", [str(self.fixtures / "model.nam"), di, "/dev/null"]),
                                ("demo-riff", ["/dev/null"])):
            with self.subTest(tool=tool, arguments=arguments):
                result = self.run_tool(tool, arguments, self.fresh_folder())
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode))
        work = self.fresh_folder()
        self.run_tool("render", [di, "file.wav"], work).check_returncode()
        fifo = work / "fifo.wav"
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
        reader.start()
        result = self.run_tool("render", [di, str(fifo)], work)
        reader.join(timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        # The same bytes as a file gets, its header complete.
        self.assertEqual(received, [(work / "file.wav").read_bytes()])
        self.assertEqual(sorted(p.name for p in work.iterdir()), ["fifo.wav", "file.wav"])

    def test_a_device_that_fills_up_fails_with_one_line(self):
        di = str(self.fixtures / "di.wav")
        model = str(self.fixtures / "model.nam")
        # Raw float32 too (through a link, for the name): its last buffer is where a full disk
        # used to go unnoticed.
        cases = [("render", [di, "/dev/full"], "/dev/full"), ("render", [di, "full.f32"], "full.f32"),
                 ("render", [di, "out.wav", "--save-state", "/dev/full"], "/dev/full"),
                 ("nam-run", [model, di, "/dev/full"], "/dev/full"), ("nam-run", [model, di, "full.f32"], "full.f32"),
                 ("demo-riff", ["/dev/full"], "/dev/full"), ("demo-riff", ["full.f32"], "full.f32")]
        for tool, arguments, shown in cases:
            work = self.fresh_folder()
            (work / "full.f32").symlink_to("/dev/full")
            with self.subTest(tool=tool, arguments=arguments):
                result = self.run_tool(tool, arguments, work)
                self.assert_refused(result, tool, f"cannot write '{shown}': No space left on device")
                self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
                self.assertEqual([p.name for p in work.iterdir()], ["full.f32"])
        # A long render's late error too: no progress line on a captured standard error.
        self.assert_refused(self.run_tool("render", [str(self.fixtures / "stereo-long.wav"), "/dev/full"],
                                          self.fresh_folder()), "render", "No space left on device")

    def test_progress_on_a_terminal_is_erased_before_an_error(self):
        main, terminal = pty.openpty()
        try:
            process = subprocess.Popen([TOOLS["render"], str(self.fixtures / "stereo-long.wav"), "/dev/full"],
                                       stdout=subprocess.DEVNULL, stderr=terminal, cwd=self.fresh_folder())
            os.close(terminal)
            shown = b""
            while True:
                ready, _, _ = select.select([main], [], [], 60)
                if not ready:
                    break
                try:
                    chunk = os.read(main, 4096)
                except OSError:  # the terminal's last writer has gone
                    break
                if not chunk:
                    break
                shown += chunk
            self.assertEqual(process.wait(timeout=60), 2)
        finally:
            os.close(main)
        text = shown.decode()
        self.assertIn("rendering 100%", text)
        # What the terminal shows last: the error alone on its line.
        lines = [line.split("\r")[-1] for line in text.replace("\r\n", "\n").split("\n") if line.strip()]
        self.assertEqual(len(lines), 1, repr(text))
        self.assertTrue(lines[0].startswith("hollowgrit-render: cannot write '/dev/full'"), repr(text))

    def test_a_stopped_run_leaves_no_temporary(self):
        long_input = self.fixtures / "long.wav"
        if not long_input.exists():
            write_container(long_input, "WAV", "PCM_16", seconds=300)
        cases = [("render", [str(long_input), "out.wav"]),
                 ("nam-run", [str(self.fixtures / "model.nam"), str(long_input), "out.wav"])]
        for tool, arguments in cases:
            for number in (signal.SIGINT, signal.SIGTERM):
                work = self.fresh_folder()
                with self.subTest(tool=tool, signal=number.name):
                    # Whatever started the tests may have left SIGINT ignored (a background job).
                    process = subprocess.Popen([TOOLS[tool], *arguments], cwd=work, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL,
                                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                    deadline = time.monotonic() + 60
                    while not list(work.iterdir()) and time.monotonic() < deadline and process.poll() is None:
                        time.sleep(0.01)
                    self.assertTrue(list(work.iterdir()), "the run made no temporary file")
                    process.send_signal(number)
                    # Ended by the signal itself, as a shell expects.
                    self.assertEqual(process.wait(timeout=60), -number)
                    self.assertEqual(list(work.iterdir()), [])

    @unittest.skipIf(os.geteuid() == 0, "permissions do not stop root from reading")
    def test_a_model_file_without_read_permission_cannot_be_read(self):
        work = self.fresh_folder()
        locked = work / "locked.nam"
        shutil.copy(self.fixtures / "model.nam", locked)
        locked.chmod(0)
        for tool, arguments in (("nam-run", [str(locked)]),
                                ("render", [str(self.fixtures / "di.wav"), "out.wav", "--model-a", str(locked)])):
            with self.subTest(tool=tool):
                self.assert_refused(self.run_tool(tool, arguments, work), tool,
                                    "Model file cannot be read: Permission denied")

    def test_a_model_saved_in_a_state_plays_as_the_file_does(self):
        # The state fixtures above hold models the way the plug-in stores them: this one plays.
        work = self.fresh_folder()
        di = str(self.fixtures / "di.wav")
        (work / "model.state").write_bytes(
            state_with_model((self.fixtures / "good.state").read_bytes(), 1, MODEL.read_bytes()))
        self.run_tool("render", [di, "file.wav", "--set", "pedalBBypass=off", "--model-b", str(MODEL)],
                      work).check_returncode()
        self.run_tool("render", [di, "state.wav", "--state", "model.state"], work).check_returncode()
        self.assertEqual((work / "file.wav").read_bytes(), (work / "state.wav").read_bytes())


if __name__ == "__main__":
    unittest.main()
