#!/usr/bin/python3
"""Unwrap a WOFF/WOFF2 web font into a plain TrueType file.

The glyph, metric and name tables are copied unchanged; only the web
container is dropped, because JUCE's createSystemTypefaceFor wants an sfnt.
"""
import sys

from fontTools.ttLib import TTFont


def convert(src, dst):
    # Keep head.modified as shipped so repeated runs give identical bytes.
    font = TTFont(src, recalcTimestamp=False)
    if "glyf" not in font:
        raise SystemExit(f"{src}: no TrueType outlines, cannot store as .ttf")
    font.flavor = None
    font.save(dst, reorderTables=True)
    return font["name"].getDebugName(4)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: woff_to_ttf.py IN.woff OUT.ttf")
    print(f"{sys.argv[2]}: {convert(sys.argv[1], sys.argv[2])}")
