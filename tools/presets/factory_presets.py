#!/usr/bin/python3
"""The board's factory presets: their settings, their level matching and their check.

    /usr/bin/python3 tools/presets/factory_presets.py          # calibrate, write factory.xml and docs
    /usr/bin/python3 tools/presets/factory_presets.py --check  # render the file's presets, verify

Writing renders every board of the table below through the real processor
(`hollowgrit-render --demo`, the 10 s demo riff at 48 kHz), sets each one's Output so that
its RMS is that of the default board's render, re-renders to verify, and refuses to write
unless every render is finite and not silent, every level is within 1.5 dB of the default
board's and every pair of boards is at least 1 dB apart (the spectral distance of
preset_measure.py). It writes plugin/resources/presets/factory.xml and the table in
docs/presets.md. --check writes nothing: it renders the presets of factory.xml (by name
once the renderer plays presets, else by their values) and verifies the same targets.

The renderer is $HOLLOWGRIT_RENDER, else build/tools/hollowgrit-render.
"""
import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import preset_measure as measure  # noqa: E402

DOCS = measure.ROOT / "docs" / "presets.md"
TABLE_START = "<!-- table: written by tools/presets/factory_presets.py -->"
TABLE_END = "<!-- end of table -->"

# Aim for the default board's level within this; the check allows LEVEL_TOLERANCE_DB.
LEVEL_AIM_DB = 0.3


def board(name, shows, **settings):
    return {"name": name, "shows": shows, "settings": settings}


# The factory boards in menu order: low gain first, then crunch and distortion, the fuzzes,
# and the heaviest last. Parameters left out stay at their defaults; Output is set by the
# level matching. Pedal B is bypassed unless a board sets pedalBBypass="off".
BOARDS = [
    board("Clean Boost", "DRAB alone: a near-transparent boost that only rounds the peaks, for an amp.",
          pedalAProfile="DRAB", pedalAMix=1.0),
    board("Edge Breakup", "ROIL, the silicon fuzz with the guitar turned down: clean until you dig in.",
          pedalAProfile="ROIL", pedalAMix=1.0, cabActive="on", cabModel="SHED", cabLowCut=70),
    board("Blues Drive", "BLOT's fat, compressed low gain, a little darker, through an open 1x12.",
          pedalAProfile="BLOT", pedalAMix=1.0, tone=-15, cabActive="on", cabModel="JUKE"),
    board("Warm Crunch", "MOLD's even-order bloom through a dark closed 2x12, Tone opening it a little.",
          pedalAProfile="MOLD", pedalAMix=1.0, tone=20, cabActive="on", cabModel="KILN"),
    board("Bright Crunch", "LURK's cutting crunch for an amp, its top tamed a little by Tone.",
          pedalAProfile="LURK", pedalAMix=1.0, tone=-10),
    board("Open Drive", "SILT's loud, open LED-clipped overdrive with the mids pushed, for an amp.",
          pedalAProfile="SILT", pedalAMix=1.0, mid=2),
    board("Stacked Drive", "Two overdrives: TOAD at full mix into SILT.",
          pedalAProfile="TOAD", pedalAMix=1.0, pedalBProfile="SILT", pedalBBypass="off",
          cabActive="on", cabModel="SLAB"),
    board("Vintage Buzz", "TACK's compressed, buzzy germanium distortion, high cut like an old combo.",
          pedalAProfile="TACK", pedalAMix=1.0, cabActive="on", cabModel="JUKE", cabHighCut=6000),
    board("Raspy Grit", "RASP's slow op-amp grit with the mids up, no cabinet.",
          pedalAProfile="RASP", pedalAMix=1.0, mid=3),
    board("Mid Grind", "PYRE's mid-forward grind with a narrow mid boost, through a biting 4x12.",
          pedalAProfile="PYRE", pedalAMix=1.0, mid=3, shape=1.6, cabActive="on", cabModel="CRAG"),
    board("Thick Dist", "KNOT's bass-heavy distortion, a touch of Tight, through a punchy closed 1x12.",
          pedalAProfile="KNOT", pedalAMix=1.0, tight=0.08, cabActive="on", cabModel="NOOK"),
    board("Silicon Bite", "FANG's hard clipping on its own, brighter, no cabinet.",
          pedalAProfile="FANG", pedalAMix=1.0, tone=15),
    board("Boosted Fuzz", "A clean boost into a fuzz: Input 6 dB up into DRAB, into DANK's germanium fuzz.",
          input=6, pedalAProfile="DRAB", pedalAMix=1.0, pedalBProfile="DANK", pedalBBypass="off"),
    board("Fuzz Blend", "GNAR under the dry guitar with Pedal A's mix: fuzz that keeps its attack.",
          pedalAProfile="GNAR", pedalAMix=0.45),
    board("Bass Fuzz", "MIRE's big bottom blended with the dry signal, darker: a fuzz for low strings.",
          pedalAProfile="MIRE", pedalAMix=0.6, tone=-30),
    board("Treble Fuzz", "TUSK's tight, trebly fuzz, lows cut before it.",
          pedalAProfile="TUSK", pedalAMix=1.0, tight=0.12),
    board("Dying Battery", "VOID on a tired battery, gate off so its decays sputter, through an open 1x12.",
          pedalAProfile="VOID", pedalAMix=1.0, gateActive="off", cabActive="on", cabModel="SHED"),
    board("Doom Fuzz", "DANK into MIRE, dark and scooped, through a 4x12 miked off axis.",
          input=3, pedalAProfile="DANK", pedalAMix=1.0, pedalBProfile="MIRE", pedalBBypass="off",
          gateThreshold=-60, tone=-40, mid=-3, shape=0.7, cabActive="on", cabModel="TOMB",
          cabHighCut=5000),
    board("Smooth Lead", "TOAD into GRUB: thick sustain with a vocal hump, Tone up for presence, through a 4x12.",
          pedalAProfile="TOAD", pedalAMix=1.0, pedalBProfile="GRUB", pedalBBypass="off",
          mid=2, tone=60, cabActive="on", cabModel="SLAB"),
    board("Tight Metal", "TOAD at full mix into VILE, gated, with Tight cutting the lows before the gain.",
          input=2, pedalAProfile="TOAD", pedalAMix=1.0, pedalBProfile="VILE", pedalBBypass="off",
          gateThreshold=-50, tight=0.15, tone=-10, cabActive="on", cabModel="CRAG", cabHighCut=8000),
    board("Scooped Wall", "HULK's wall of gain, mids scooped wide and top tamed, gated, through an open 2x12.",
          pedalAProfile="HULK", pedalAMix=1.0, gateThreshold=-55, tight=0.1, tone=-40, mid=-4, shape=0.6,
          cabActive="on", cabModel="BARN", cabHighCut=5500),
]


# ---------------------------------------------------------------------------------------------

def describe(values):
    """One line of a board's settings: the pedals and cabinet in use, and every other
    parameter that is not at its default (Output always)."""
    shown = {"output"}
    if not values["pedalABypass"]:
        shown.add("pedalAProfile")
    if not values["pedalBBypass"]:
        shown.add("pedalBProfile")
    if values["cabActive"]:
        shown.add("cabModel")
    parts = []
    for p in measure.PARAMETERS:
        value = values[p.id]
        if value == p.plain(p.default) and p.id not in shown:
            continue
        if p.kind == "choice":
            text = p.choices[int(value)]
        elif p.kind == "switch":
            text = "on" if value else "off"
        else:
            text = "%g" % value
        parts.append("%s=%s" % (p.id, text))
    return " ".join(parts)


def db(value):
    """A level difference with its sign, never "-0.00"."""
    return "%+.2f" % (round(value, 2) + 0.0)


def pedals_text(values):
    a = measure.PROFILES[int(values["pedalAProfile"])]
    b = measure.PROFILES[int(values["pedalBProfile"])]
    parts = []
    if not values["pedalABypass"]:
        mix = values["pedalAMix"]
        parts.append(a if mix == 1 else "%s (mix %s)" % (a, measure.value_text(mix)))
    if not values["pedalBBypass"]:
        parts.append(b)
    return " into ".join(parts) or "none"


def cabinet_text(values):
    if not values["cabActive"]:
        return "off"
    text = measure.CABINETS[int(values["cabModel"])]
    cuts = []
    if values["cabLowCut"] > 20:
        cuts.append("low cut %d Hz" % values["cabLowCut"])
    if values["cabHighCut"] < 20000:
        cuts.append("high cut %d Hz" % values["cabHighCut"])
    return text + (", " + ", ".join(cuts) if cuts else "")


def verdicts(reference, measured):
    """The problems of a set of renders against the targets (an empty list when none)."""
    problems = []
    for name, m in measured:
        if not m.finite:
            problems.append("%s: the render is not finite" % name)
        elif m.levels is None:
            problems.append("%s: the render is silent (%.1f dBFS)" % (name, m.rms_db))
        elif abs(m.rms_db - reference.rms_db) > measure.LEVEL_TOLERANCE_DB:
            problems.append("%s: %+.2f dB from the default board" % (name, m.rms_db - reference.rms_db))
    if not problems:
        for (name, _), (j, distance) in zip(measured, measure.nearest([m for _, m in measured])):
            if distance < measure.MIN_DISTANCE_DB:
                problems.append("%s: %.2f dB from %s" % (name, distance, measured[j][0]))
    return problems


def table_rows(reference, measured):
    rows = []
    closest = measure.nearest([m for _, m in measured])
    for (name, m), (j, distance) in zip(measured, closest):
        rows.append((name, m.rms_db - reference.rms_db, measured[j][0], distance))
    return rows


def print_table(rows):
    print("%-16s %10s  %-16s %8s" % ("preset", "level dB", "nearest", "dist dB"))
    for name, level, other, distance in rows:
        print("%-16s %10s  %-16s %8.2f" % (name, db(level), other, distance))
    name, _, other, distance = min(rows, key=lambda r: r[3])
    print("closest pair: %s / %s, %.2f dB" % (name, other, distance))


# ---------------------------------------------------------------------------------------------

def calibrate(args):
    names = [b["name"] for b in BOARDS]
    problems = [p for p in map(measure.name_problem, names) if p]
    if len({n.lower() for n in names}) != len(names):
        problems.append("two boards share a name")
    if problems:
        sys.exit("\n".join(problems))
    boards = [measure.full_board(b["settings"]) for b in BOARDS]
    for values in boards:
        values["output"] = 0.0

    reference = measure.Measured(measure.render([], nice=args.nice))
    print("default board: %.2f dBFS RMS" % reference.rms_db)
    # Output comes after everything but a DC blocker, so a render's RMS follows it nearly dB
    # for dB; the gate and the cabinet's cuts make it not quite linear, hence a few rounds.
    pending = list(range(len(boards)))
    measured = [None] * len(boards)
    for _ in range(args.iterations):
        if not pending:
            break
        audio = measure.render_all([measure.board_arguments(boards[i]) for i in pending], args.jobs,
                                   nice=args.nice)
        again = []
        for i, a in zip(pending, audio):
            measured[i] = measure.Measured(a)
            if measured[i].levels is None:
                continue
            error = measured[i].rms_db - reference.rms_db
            output = round(boards[i]["output"] - error, 1)
            if abs(error) <= LEVEL_AIM_DB or output == boards[i]["output"]:
                continue
            if not -12 <= output <= 12:
                print("%s: would need Output %+.1f dB" % (names[i], output))
                continue
            boards[i]["output"] = output
            again.append(i)
        pending = again
    if pending:
        # Their Output changed after the last render: measure what is written.
        audio = measure.render_all([measure.board_arguments(boards[i]) for i in pending], args.jobs,
                                   nice=args.nice)
        for i, a in zip(pending, audio):
            measured[i] = measure.Measured(a)

    named = list(zip(names, measured))
    rows = table_rows(reference, named) if not any(m.levels is None for m in measured) else []
    if rows:
        print_table(rows)
    problems = verdicts(reference, named)
    for name, values in zip(names, boards):
        print("%-14s %s" % (name, describe(values)))
    if problems:
        sys.exit("not written:\n  " + "\n  ".join(problems))
    measure.write_presets(args.output, list(zip(names, boards)))
    print("wrote %s" % args.output)
    if not args.no_docs:
        write_docs_table(reference, rows, boards)
        print("wrote the table in %s" % DOCS)


def write_docs_table(reference, rows, boards):
    lines = [TABLE_START,
             "| # | Name | What it shows | Pedals | Cabinet | Level vs default (dB) | Nearest | Distance (dB) |",
             "|---|---|---|---|---|---|---|---|"]
    for number, (entry, values, (name, level, other, distance)) in enumerate(zip(BOARDS, boards, rows), 1):
        lines.append("| %d | %s | %s | %s | %s | %s | %s | %.2f |" % (
            number, name, entry["shows"], pedals_text(values), cabinet_text(values), db(level), other, distance))
    name, _, other, distance = min(rows, key=lambda r: r[3])
    levels = [r[1] for r in rows]
    lines += ["", "Default board: %.2f dBFS RMS. Levels from %s to %s dB; closest pair: %s and %s, %.2f dB."
              % (reference.rms_db, db(min(levels)), db(max(levels)), name, other, distance),
              "", "Settings (the pedals and cabinet in use, Output as matched, and every other parameter"
              " that is not at its default):", ""]
    for entry, values in zip(BOARDS, boards):
        lines.append("- %s: `%s`" % (entry["name"], describe(values)))
    lines.append(TABLE_END)
    text = DOCS.read_text(encoding="utf-8")
    start, end = text.index(TABLE_START), text.index(TABLE_END) + len(TABLE_END)
    DOCS.write_text(text[:start] + "\n".join(lines) + text[end:], encoding="utf-8")


def check(args):
    presets = measure.read_presets(args.output)
    by_name = measure.renderer_plays_presets() and not args.by_values
    print("rendering %d presets by %s" % (len(presets), "name (--preset)" if by_name else "their values (--set)"))
    boards = [(name, measure.full_board(values)) for name, values in presets]
    audio = measure.render_all([[]] + [measure.preset_arguments(n, b, by_name) for n, b in boards], args.jobs,
                               nice=args.nice)
    reference = measure.Measured(audio[0])
    named = [(n, measure.Measured(a)) for (n, _), a in zip(boards, audio[1:])]
    print("default board: %.2f dBFS RMS" % reference.rms_db)
    problems = verdicts(reference, named)
    if not any(m.levels is None for _, m in named):
        print_table(table_rows(reference, named))
    names = [n for n, _ in presets]
    problems += [p for p in map(measure.name_problem, names) if p]
    if len({n.lower() for n in names}) != len(names):
        problems.append("two presets share a name")
    if problems:
        sys.exit("FAILED:\n  " + "\n  ".join(problems))
    print("all %d presets meet the targets" % len(presets))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--check", action="store_true", help="render the presets of the file and verify them")
    ap.add_argument("--by-values", action="store_true",
                    help="with --check: render by the file's values even if the renderer plays presets by name")
    ap.add_argument("--output", default=str(measure.FACTORY_FILE), help="the preset file (default %(default)s)")
    ap.add_argument("--no-docs", action="store_true", help="leave docs/presets.md alone")
    ap.add_argument("--jobs", type=int, default=2, help="renders at a time (default %(default)s)")
    ap.add_argument("--nice", type=int, default=0, help="run the renders at this niceness")
    ap.add_argument("--iterations", type=int, default=4, help="level-matching rounds (default %(default)s)")
    args = ap.parse_args(argv)
    try:
        if args.check:
            check(args)
        else:
            calibrate(args)
    except RuntimeError as error:
        # A render that failed; by name, the renderer's built-in presets may be older than the file.
        sys.exit(str(error))


if __name__ == "__main__":
    main()
