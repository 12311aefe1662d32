#!/usr/bin/python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/.

    tests/fuzz/make_corpus.py BUILD_DIR

model_document: tiny valid models of each architecture, checked by loading them with nam-run.
plugin_state:   sessions saved by hollowgrit-render, with and without embedded user models and IRs.
audio_file:     a few frames of WAV and AIFF in the encodings the tools meet most.
BUILD_DIR is the main build (build/), which has nam-run and hollowgrit-render.
"""
import json
import math
import pathlib
import subprocess
import sys
import tempfile

import numpy
import soundfile

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def weights(count, seed):
    """Small deterministic weights with few digits, so the seeds stay short."""
    return [round(0.5 * math.sin(1.7 * seed + 0.9 * i), 3) for i in range(count)]


def document(architecture, config, weight_count, seed, **extra):
    doc = {"version": "0.5.4", "architecture": architecture, "config": config,
           "weights": weights(weight_count, seed), "sample_rate": 48000}
    doc.update(extra)
    return doc


def wavenet_array(channels, dilations, **keys):
    array = {"input_size": 1, "condition_size": 1, "channels": channels, "bottleneck": channels,
             "dilations": dilations, "kernel_sizes": [2] * len(dilations), "activation": "Tanh",
             "gating_mode": "none", "layer1x1": {"active": True, "groups": 1},
             "head1x1": {"active": False, "out_channels": 1, "groups": 1},
             "head": {"out_channels": 1, "kernel_size": 1, "bias": True}}
    array.update(keys)
    return array


def wavenet_weights(channels, layers, gate=1):
    """Input rechannel, per layer (dilated conv with bias, input mixin, 1x1 with bias), head
    rechannel with bias, head scale."""
    per_layer = 2 * channels * gate * channels + channels * gate + channels * gate + channels * channels + channels
    return channels + layers * per_layer + channels + 1 + 1


def models():
    linear = document("Linear", {"receptive_field": 4, "bias": True}, 5, 1)
    lstm = document("LSTM", {"num_layers": 1, "input_size": 1, "hidden_size": 2}, 39, 2,
                    metadata={"loudness": -20.5, "name": "tiny lstm"})
    yield "linear.nam", linear
    yield "lstm.nam", lstm
    yield "convnet.nam", document("ConvNet", {"channels": 2, "dilations": [1, 2], "batchnorm": False,
                                              "activation": "Tanh"}, 19, 3)
    yield "wavenet.nam", document("WaveNet", {"layers": [wavenet_array(2, [1, 2])], "head_scale": 0.75,
                                              "in_channels": 1, "head": None},
                                  wavenet_weights(2, 2), 4, metadata={"input_level_dbu": 12.0})
    yield "wavenet_gated.nam", document("WaveNet", {"layers": [wavenet_array(2, [1, 3], gating_mode="gated")],
                                                    "head_scale": 0.5, "in_channels": 1, "head": None},
                                        wavenet_weights(2, 2, gate=2), 5)
    # The layout of published files: no bottleneck, one kernel size, "gated", "head_size".
    classic = {"input_size": 1, "condition_size": 1, "channels": 2, "head_size": 1, "kernel_size": 2,
               "dilations": [1, 2], "activation": "Tanh", "gated": False, "head_bias": False}
    yield "wavenet_classic.nam", document("WaveNet", {"layers": [classic], "head_scale": 0.02, "head": None},
                                          wavenet_weights(2, 2) - 1, 6, version="0.5.2")
    slim = wavenet_array(3, [1, 2], slimmable={"method": "slice_channels_uniform"})
    yield "slimmable_wavenet.nam", document("SlimmableWavenet", {"layers": [slim], "head_scale": 0.75,
                                                                  "in_channels": 1, "head": None},
                                            wavenet_weights(3, 2), 7)
    yield "container.nam", document("SlimmableContainer",
                                    {"submodels": [{"max_value": 0.5, "model": linear},
                                                   {"max_value": 1.0, "model": lstm}]}, 0, 8)


def write_models(build):
    folder = CORPUS / "model_document"
    folder.mkdir(parents=True, exist_ok=True)
    for name, doc in models():
        path = folder / name
        path.write_text(json.dumps(doc, separators=(",", ":")))
        subprocess.run([str(build / "tools" / "nam-run"), str(path)], check=True, stdout=subprocess.DEVNULL)


def write_states(build):
    folder = CORPUS / "plugin_state"
    folder.mkdir(parents=True, exist_ok=True)
    models_folder = CORPUS / "model_document"
    render = str(build / "tools" / "hollowgrit-render")
    sessions = {
        "default.state": [],
        "user_model_a.state": ["--model-a", str(models_folder / "linear.nam"), "--set", "pedalAMix=1"],
        "user_models_both.state": ["--model-a", str(models_folder / "lstm.nam"),
                                   "--model-b", str(models_folder / "wavenet.nam"), "--set", "pedalBBypass=off",
                                   "--set", "tone=-40", "--set", "gateActive=off", "--set", "tight=0.3"],
        "profiles.state": ["--set", "pedalAProfile=GNAR", "--set", "pedalBProfile=VOID", "--set", "mid=5"],
    }
    with tempfile.TemporaryDirectory() as scratch:
        # A short cabinet IR of the user's, embedded in the session.
        ir = pathlib.Path(scratch) / "room.wav"
        t = numpy.arange(48)
        soundfile.write(ir, numpy.exp(-t / 8.0) * numpy.cos(0.7 * t), 8000, subtype="FLOAT")
        sessions["cabinet_ir.state"] = ["--ir", str(ir), "--set", "cabHighCut=6000"]
        # A board from a factory preset, then changed: the session marks both.
        listed = subprocess.run([render, "--list-presets"], check=True, capture_output=True, text=True).stdout
        first = listed.splitlines()[0].split("\t")[1]
        sessions["preset_changed.state"] = ["--preset", first, "--set", "tone=12.5"]
        for name, options in sessions.items():
            subprocess.run([render, str(pathlib.Path(scratch) / (name + ".wav")), "--rate", "8000",
                            "--save-state", str(folder / name), *options], check=True, stdout=subprocess.DEVNULL)


def write_audio():
    folder = CORPUS / "audio_file"
    folder.mkdir(parents=True, exist_ok=True)
    t = numpy.arange(16) / 8000.0
    tone = 0.5 * numpy.sin(2 * numpy.pi * 440.0 * t)
    stereo = numpy.stack([tone, -tone], axis=1)
    files = [("pcm16_mono.wav", tone, 8000, "WAV", "PCM_16"),
             ("pcm24_stereo.wav", stereo, 44100, "WAV", "PCM_24"),
             ("float_mono.wav", tone, 48000, "WAV", "FLOAT"),
             ("extensible_stereo.wav", stereo, 96000, "WAVEX", "PCM_16"),
             ("pcm16_stereo.aiff", stereo, 48000, "AIFF", "PCM_16"),
             ("float_mono.aifc", tone, 22050, "AIFF", "FLOAT")]
    for name, data, rate, container, subtype in files:
        soundfile.write(folder / name, data, rate, format=container, subtype=subtype)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    write_models(build)
    write_states(build)
    write_audio()


if __name__ == "__main__":
    main()
