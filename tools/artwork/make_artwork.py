#!/usr/bin/python3
"""Draws every editor image of HOLLOWGRIT into plugin/resources.

    /usr/bin/python3 tools/artwork/make_artwork.py            # write the 14 PNGs
    /usr/bin/python3 tools/artwork/make_artwork.py --preview board.png

The preview composites the board with every control drawn at its layout
rectangle (and a second copy with the about panel open), the way the editor
does it, so alignment can be checked by eye. Everything is procedural and
seeded, so a rerun reproduces the same bytes. Needs Debian's python3-pil and
python3-numpy, and the fonts made by fetch_fonts.sh.
"""
import argparse
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RES = os.path.join(ROOT, "plugin", "resources")

FONT_LABEL = "Michroma-Regular.ttf"
FONT_LOGO = "TG-BloodHound.ttf"
FONT_TEXT = "Roboto-Regular.ttf"
FONT_NAME = "braindead.ttf"

ACCENT = np.array([217, 130, 139]) / 255.0
CREAM = np.array([236, 226, 210]) / 255.0
CHROME = np.array([0.78, 0.78, 0.80])

# Light comes from the upper left; vectors point towards it (y down).
LIGHT = np.array([-0.55, -0.835])
LIGHT_ANGLE = math.atan2(LIGHT[0], -LIGHT[1])  # clockwise from twelve o'clock

# Rotary travel of every knob: 225 deg (lower left) clockwise to 495 deg.
KNOB_START = -0.75 * math.pi
KNOB_END = 0.75 * math.pi
KNOB_FRAMES = 101

# Editor layout, base units (x, y, w, h).
LAYOUT = {
    "toneKnob": (369, 67, 56, 56),
    "midKnob": (472, 67, 56, 56),
    "shapeKnob": (568, 67, 56, 56),
    "infoButton": (144, 150, 32, 32),
    "inputKnob": (166, 186, 128, 128),
    "gateKnob": (344, 186, 128, 128),
    "tightKnob": (534, 186, 128, 128),
    "outputKnob": (708, 186, 128, 128),
    "mixKnob": (198, 411, 128, 128),
    "pedalALamp": (313.05, 429.45, 96.9, 93.1),
    "pedalBLamp": (585.05, 429.45, 96.9, 93.1),
    "pedalAName": (182, 526, 156, 78),
    "pedalBName": (656, 526, 156, 78),
    "pedalAPrevButton": (119, 545, 72, 41),
    "pedalANextButton": (330, 546, 70, 40),
    "pedalBPrevButton": (595, 545, 72, 41),
    "pedalBNextButton": (810, 546, 70, 40),
    "pedalASwitch": (230, 643, 66, 71),
    "pedalBSwitch": (703, 643, 66, 71),
    "inMeterL": (32, 165, 14, 550),
    "inMeterR": (52, 165, 14, 550),
    "outMeterL": (932, 165, 14, 550),
    "outMeterR": (952, 165, 14, 550),
    "inReadout": (16, 730, 66, 34),
    "outReadout": (918, 730, 66, 34),
}

SIZES = {
    "about.png": (635, 358),
    "background.png": (800, 634),
    "background_new.png": (1000, 800),
    "info.png": (23, 23),
    "info_clicked.png": (23, 23),
    "lefty.png": (62, 36),
    "lefty_clicked.png": (62, 36),
    "lefty_hover.png": (62, 36),
    "light.png": (114, 58),
    "orangeknob101.png": (128, 128 * KNOB_FRAMES),
    "pedal_toggle.png": (132, 71),
    "righty.png": (62, 36),
    "righty_clicked.png": (62, 36),
    "righty_hover.png": (62, 36),
}


def centre_of(name):
    x, y, w, h = LAYOUT[name]
    return x + w / 2.0, y + h / 2.0


# ---------------------------------------------------------------- basics

def font(name, size):
    path = os.path.join(RES, name)
    if not os.path.exists(path):
        sys.exit(f"make_artwork: {path} is missing, run tools/artwork/fetch_fonts.sh first")
    return ImageFont.truetype(path, size)


def grid(w, h, ss=1):
    ys, xs = np.mgrid[0:h * ss, 0:w * ss].astype(np.float64)
    return (xs + 0.5) / ss, (ys + 0.5) / ss


def box_blur(a, r, axis):
    if r < 1:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    c = np.cumsum(np.pad(a, pad, mode="edge"), axis=axis)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return (hi - lo) / (2 * r + 1)


def blur(a, sx, sy=None):
    """Near-Gaussian blur from three box passes per axis."""
    sy = sx if sy is None else sy
    for s, axis in ((sx, 1), (sy, 0)):
        if s <= 0:
            continue
        r = int(round((math.sqrt(4 * s * s + 1) - 1) / 2))
        for _ in range(3):
            a = box_blur(a, r, axis)
    return a


def noise(w, h, seed, sigma=0.0, sy=None):
    n = np.random.default_rng(seed).standard_normal((h, w))
    if sigma > 0 or (sy or 0) > 0:
        n = blur(n, sigma, sy)
    return n / (n.std() + 1e-9)


def sdf_rrect(X, Y, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    qx = np.abs(X - cx) - ((x1 - x0) / 2.0 - r)
    qy = np.abs(Y - cy) - ((y1 - y0) / 2.0 - r)
    return np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0) - r


def sdf_circle(X, Y, cx, cy, r):
    return np.hypot(X - cx, Y - cy) - r


def sdf_capsule(X, Y, ax, ay, bx, by, r):
    px, py = X - ax, Y - ay
    vx, vy = bx - ax, by - ay
    t = np.clip((px * vx + py * vy) / (vx * vx + vy * vy + 1e-12), 0, 1)
    return np.hypot(px - vx * t, py - vy * t) - r


def cover(d, px=1.0):
    """Coverage of a signed distance field, anti-aliased over px pixels."""
    return np.clip(0.5 - d / px, 0.0, 1.0)


def over(img, colour, alpha):
    """Paints colour (RGB triple or HxWx3) over img with coverage alpha."""
    a = np.clip(alpha, 0, 1)[..., None]
    img *= 1 - a
    img += a * colour


def shade(img, amount, mask):
    """Lightens (amount > 0) or darkens img where mask is set."""
    a = (np.clip(amount, -1, 1) * mask)[..., None]
    img += np.where(a > 0, (1 - img) * a, img * a)


def bevel_light(d, width):
    """Brightness of a raised bevel of the given width along the shape edge."""
    gy, gx = np.gradient(d)
    n = np.hypot(gx, gy) + 1e-9
    facing = (gx * LIGHT[0] + gy * LIGHT[1]) / n
    zone = np.clip(1 + d / width, 0, 1) * (d < 0.5)
    return facing * zone


def inner_shadow(mask, dx, dy, sigma):
    outside = 1 - mask
    shifted = np.roll(np.roll(outside, dy, axis=0), dx, axis=1)
    return blur(shifted, sigma) * mask


def drop_shadow(mask, dx, dy, sigma):
    shifted = np.roll(np.roll(mask, dy, axis=0), dx, axis=1)
    return blur(shifted, sigma)


def downsample(a, ss):
    h, w = a.shape[0] // ss, a.shape[1] // ss
    return a.reshape(h, ss, w, ss, *a.shape[2:]).mean(axis=(1, 3))


def to_image(rgb, alpha=None):
    rgb = np.clip(rgb, 0, 1)
    if alpha is None:
        return Image.fromarray((rgb * 255 + 0.5).astype(np.uint8), "RGB")
    a = np.clip(alpha, 0, 1)
    out = np.concatenate([rgb, a[..., None]], axis=2)
    return Image.fromarray((out * 255 + 0.5).astype(np.uint8), "RGBA")


def premul_down(rgb, alpha, ss):
    """Box-downsamples a straight-alpha layer without dark fringes."""
    a = downsample(alpha, ss)
    c = downsample(rgb * alpha[..., None], ss)
    return c / np.maximum(a, 1e-6)[..., None], a


def text_mask(w, h, text, fontname, size, x, y, anchor="mm", tracking=0.0, angle=0.0):
    """Coverage of a text line; tracking adds spacing between letters."""
    f = font(fontname, size)
    img = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(img)
    if tracking == 0.0:
        d.text((x, y), text, font=f, fill=255, anchor=anchor)
    else:
        widths = [f.getlength(c) for c in text]
        total = sum(widths) + tracking * (len(text) - 1)
        h_anchor, v_anchor = anchor[0], anchor[1]
        cx = {"l": x, "m": x - total / 2.0, "r": x - total}[h_anchor]
        for c, cw in zip(text, widths):
            d.text((cx, y), c, font=f, fill=255, anchor="l" + v_anchor)
            cx += cw + tracking
    if angle:
        img = img.rotate(angle, resample=Image.BICUBIC, center=(x, y))
    return np.asarray(img, dtype=np.float64) / 255.0


def text_width(text, fontname, size, tracking=0.0):
    f = font(fontname, size)
    return sum(f.getlength(c) for c in text) + tracking * (len(text) - 1)


class Canvas:
    """An RGB float image with helpers for the painted hardware look."""

    def __init__(self, w, h, base):
        self.w, self.h = w, h
        self.img = np.empty((h, w, 3))
        self.img[...] = base
        self.X, self.Y = grid(w, h)

    def silkscreen(self, text, fontname, size, x, y, colour=CREAM, alpha=0.92,
                   anchor="mm", tracking=0.0, wear_seed=None, angle=0.0):
        m = text_mask(self.w, self.h, text, fontname, size, x, y, anchor, tracking, angle)
        if wear_seed is not None:
            # Worn print: speckled loss, stronger in patches.
            fine = noise(self.w, self.h, wear_seed, 0.6)
            patch = noise(self.w, self.h, wear_seed + 1, 6.0)
            wear = np.clip((fine * 0.6 + patch * 0.8 - 1.3) * 0.9, 0, 0.85)
            m = m * (1 - wear)
        over(self.img, colour, m * alpha)
        return m

    def screw(self, cx, cy, r, seed):
        X, Y = self.X, self.Y
        rng = np.random.default_rng(seed)
        over(self.img, (0, 0, 0), blur(cover(sdf_circle(X, Y, cx + 1, cy + 1.6, r + 0.6)), 1.2) * 0.7)
        head = cover(sdf_circle(X, Y, cx, cy, r))
        dx, dy = (X - cx) / r, (Y - cy) / r
        dome = np.clip(1 - dx * dx - dy * dy, 0, 1)
        lit = 0.42 + 0.28 * (-(dx * LIGHT[0] + dy * LIGHT[1])) + 0.22 * dome
        specular = np.exp(-((dx + 0.38) ** 2 + (dy + 0.42) ** 2) / 0.06) * 0.45
        col = np.stack([lit + specular] * 3, axis=-1) * np.array([0.92, 0.92, 0.95])
        over(self.img, col, head)
        ang = rng.uniform(0, math.pi)
        for a in (ang, ang + math.pi / 2):
            ux, uy = math.cos(a) * r * 0.62, math.sin(a) * r * 0.62
            slot = cover(sdf_capsule(X, Y, cx - ux, cy - uy, cx + ux, cy + uy, r * 0.13), 0.8) * head
            over(self.img, (0.06, 0.06, 0.07), slot * 0.95)
        over(self.img, (0, 0, 0), np.clip(cover(sdf_circle(X, Y, cx, cy, r + 0.6)) - head, 0, 1) * 0.5)

    def scratches(self, x0, y0, x1, y1, count, seed, alpha=0.08, clip=None):
        rng = np.random.default_rng(seed)
        img = Image.new("L", (self.w, self.h), 0)
        d = ImageDraw.Draw(img)
        for _ in range(count):
            sx, sy = rng.uniform(x0, x1), rng.uniform(y0, y1)
            a = rng.uniform(-0.5, 0.5) + (0 if rng.random() < 0.6 else math.pi / 2)
            ln = rng.uniform(6, 40)
            pts = [(sx, sy)]
            for _ in range(3):
                a += rng.uniform(-0.15, 0.15)
                sx, sy = sx + math.cos(a) * ln / 3, sy + math.sin(a) * ln / 3
                pts.append((sx, sy))
            d.line(pts, fill=int(rng.uniform(120, 255)), width=1)
        m = blur(np.asarray(img, dtype=np.float64) / 255.0, 0.35)
        if clip is not None:
            m = m * clip
        shade(self.img, alpha * 3, m)


# ---------------------------------------------------------------- surfaces

def brushed(w, h, seed, base, strength=0.05):
    streak = noise(w, h, seed, 30.0, 0.4) * 0.6 + noise(w, h, seed + 1, 4.0, 0.3) * 0.4
    grain = noise(w, h, seed + 2)
    v = streak * strength + grain * strength * 0.35
    return np.asarray(base)[None, None, :] * (1 + v[..., None])


def crinkle(w, h, seed, base, strength=0.08):
    """Powder-coat wrinkle finish, lit from the upper left."""
    hmap = noise(w, h, seed, 1.1) * 0.7 + noise(w, h, seed + 1, 2.5) * 0.5
    gy, gx = np.gradient(hmap)
    lit = -(gx * LIGHT[0] + gy * LIGHT[1])
    mottle = noise(w, h, seed + 2, 40.0)
    v = lit * strength + mottle * strength * 0.25 + noise(w, h, seed + 3) * strength * 0.15
    return np.asarray(base)[None, None, :] * (1 + v[..., None])


def grit_specks(c, seed, density, x0=0, y0=0, x1=None, y1=None, alpha=0.35):
    x1 = c.w if x1 is None else x1
    y1 = c.h if y1 is None else y1
    rng = np.random.default_rng(seed)
    n = int((x1 - x0) * (y1 - y0) * density)
    m = np.zeros((c.h, c.w))
    xs = rng.integers(int(x0), int(x1), n)
    ys = rng.integers(int(y0), int(y1), n)
    m[ys, xs] = rng.uniform(0.3, 1.0, n)
    m = blur(m, 0.4)
    light = rng.random(n) < 0.35
    lm = np.zeros_like(m)
    lm[ys[light], xs[light]] = 1.0
    lm = blur(lm, 0.4) * m / (m.max() + 1e-9)
    shade(c.img, -alpha * 2.0, np.clip(m * 2.5, 0, 1) * (1 - np.clip(lm * 4, 0, 1)))
    shade(c.img, alpha * 1.2, np.clip(lm * 2.5, 0, 1))


def plate(c, box, r, fill, bevel=3.0, raised=True, shadow=True, edge_wear_seed=None):
    """A panel or enclosure: drop shadow, textured face, bevel lighting."""
    X, Y = c.X, c.Y
    d = sdf_rrect(X, Y, *box, r)
    m = cover(d)
    if shadow:
        over(c.img, (0, 0, 0), drop_shadow(m, 4, 7, 7.0) * 0.75)
        over(c.img, (0, 0, 0), drop_shadow(m, 1, 2, 1.5) * 0.5)
    over(c.img, fill, m)
    bl = bevel_light(d, bevel)
    shade(c.img, bl * (0.55 if raised else -0.55), m)
    if edge_wear_seed is not None:
        # Paint rubbed off along the edges, showing bare metal.
        rim = np.clip(1 + d / 7.0, 0, 1) * m
        patches = np.clip(noise(c.w, c.h, edge_wear_seed, 3.0) * 0.9
                          + noise(c.w, c.h, edge_wear_seed + 1, 0.8) * 0.5 - 0.9, 0, 1)
        over(c.img, np.array([0.55, 0.54, 0.52]) * (1 + bl[..., None] * 0.4), rim * patches * 0.8)
    return d, m


def recess(c, box, r, fill, depth=3.0, sigma=3.0, rim=True):
    """A sunken well: dark floor, inner shadow, a lit lower rim."""
    X, Y = c.X, c.Y
    d = sdf_rrect(X, Y, *box, r)
    m = cover(d)
    over(c.img, fill, m)
    over(c.img, (0, 0, 0), inner_shadow(m, int(depth * 0.6), int(depth), sigma) * 0.85)
    if rim:
        ring = np.clip(cover(d - 1.2) - m, 0, 1)
        gy, gx = np.gradient(d)
        facing = (gx * LIGHT[0] + gy * LIGHT[1]) / (np.hypot(gx, gy) + 1e-9)
        shade(c.img, -facing * 0.5, ring)
    return m


def tick_ring(c, cx, cy, r0, r1, major=11, minor=4, start=KNOB_START, end=KNOB_END,
              colour=CREAM, alpha=0.8, width=1.1):
    X, Y = c.X, c.Y
    m = np.zeros((c.h, c.w))
    steps = (major - 1) * (minor + 1)
    for i in range(steps + 1):
        a = start + (end - start) * i / steps
        is_major = i % (minor + 1) == 0
        ra = r0 if is_major else r0 + (r1 - r0) * 0.45
        s, k = math.sin(a), -math.cos(a)
        seg = cover(sdf_capsule(X, Y, cx + s * ra, cy + k * ra, cx + s * r1, cy + k * r1,
                                width * (0.55 if is_major else 0.38)), 0.9)
        m = np.maximum(m, seg * (1.0 if is_major else 0.7))
    over(c.img, colour, m * alpha)


# ---------------------------------------------------------------- the board

def draw_board():
    W, H = 1000, 800
    c = Canvas(W, H, (0.05, 0.047, 0.046))
    X, Y = c.X, c.Y

    # Backing: dark rubber mat with a faint diamond tread.
    tread = (np.abs(((X + Y) % 14) - 7) + np.abs(((X - Y) % 14) - 7)) / 14.0
    c.img *= (1 + (tread[..., None] - 0.5) * 0.10)
    c.img *= (1 + noise(W, H, 12, 0.7)[..., None] * 0.06 + noise(W, H, 13, 60)[..., None] * 0.10)

    steel = (0.165, 0.165, 0.175)
    rail_fill = brushed(W, H, 21, (0.145, 0.145, 0.152), 0.06)
    deck_fill = brushed(W, H, 22, steel, 0.06)

    # Meter rails at both sides.
    for x0, x1, seed in ((8, 96, 31), (904, 992, 32)):
        plate(c, (x0, 14, x1, 786), 10, rail_fill, bevel=3, edge_wear_seed=seed)
        c.scratches(x0 + 4, 20, x1 - 4, 780, 14, seed + 100, 0.05, cover(sdf_rrect(X, Y, x0, 14, x1, 786, 10)))
        c.screw((x0 + x1) / 2, 30, 5.5, seed + 200)

    # Control deck carrying the EQ row and the four big knobs.
    deck_box = (102, 14, 898, 356)
    plate(c, deck_box, 14, deck_fill, bevel=3.5, edge_wear_seed=41)
    c.scratches(110, 20, 890, 350, 40, 141, 0.05, cover(sdf_rrect(X, Y, *deck_box, 14)))
    for sx, sy in ((118, 30), (882, 30), (118, 340), (882, 340)):
        c.screw(sx, sy, 6, int(sx * 7 + sy))

    # Brand block, upper left.
    c.silkscreen("HOLLOWGRIT", FONT_LOGO, 44, 228, 84, CREAM, 0.95, wear_seed=51)
    c.silkscreen("TWO-STAGE  DISTORTION", FONT_LABEL, 8, 228, 118, ACCENT, 0.9, tracking=1.2)
    # Maker plate, upper right.
    c.silkscreen("TALLOWMERE", FONT_LABEL, 15, 770, 78, CREAM, 0.9, tracking=2.0, wear_seed=52)
    c.silkscreen("SOUND", FONT_LABEL, 10, 770, 100, CREAM, 0.75, tracking=6.0)
    c.silkscreen("MODEL HG-2", FONT_LABEL, 7, 770, 122, ACCENT, 0.85, tracking=1.5)

    # EQ strip: a recessed channel for the three small knobs.
    recess(c, (350, 56, 646, 152), 10, (0.075, 0.073, 0.075), depth=3, sigma=3)
    for name, label in (("toneKnob", "TONE"), ("midKnob", "MID"), ("shapeKnob", "SHAPE")):
        cx, cy = centre_of(name)
        # Mounting collar under the drawn knob.
        collar = cover(sdf_circle(X, Y, cx, cy, 27.5))
        over(c.img, (0.03, 0.03, 0.032), collar * 0.6)
        ring = np.clip(collar - cover(sdf_circle(X, Y, cx, cy, 26.5)), 0, 1)
        over(c.img, (0.33, 0.33, 0.35), ring * 0.7)
        c.silkscreen(label, FONT_LABEL, 9, cx, 140, CREAM, 0.9, tracking=1.5)
        for a, t in ((KNOB_START, "-"), (KNOB_END, "+")):
            c.silkscreen(t, FONT_LABEL, 9, cx + math.sin(a) * 27, cy - math.cos(a) * 27 + 3, CREAM, 0.6)

    # Info button seat.
    icx, icy = centre_of("infoButton")
    recess(c, (icx - 17, icy - 17, icx + 17, icy + 17), 17, (0.06, 0.06, 0.065), depth=2, sigma=1.5)

    # The four big knobs: scale ring, end values and label.
    big = (("inputKnob", "INPUT", "-24", "+24"), ("gateKnob", "GATE", "OFF", "0"),
           ("tightKnob", "TIGHT", "0", "MAX"), ("outputKnob", "OUTPUT", "-12", "+12"))
    for i, (name, label, lo, hi) in enumerate(big):
        cx, cy = centre_of(name)
        over(c.img, (0, 0, 0), blur(cover(sdf_circle(X, Y, cx + 1, cy + 3, 52)), 5.0) * 0.35)
        tick_ring(c, cx, cy, 54, 61)
        for a, t in ((KNOB_START, lo), (KNOB_END, hi)):
            c.silkscreen(t, FONT_LABEL, 7, cx + math.sin(a) * 72, cy - math.cos(a) * 72 + 2, CREAM, 0.7)
        c.silkscreen(label, FONT_LABEL, 13, cx, 335, CREAM, 0.95, tracking=2.5, wear_seed=60 + i)

    # Meter wells and readout windows.
    db_marks = (0, -6, -12, -24, -36, -48, -60)
    for side, lx, rx, rd, lbl, seed in (("in", 32, 52, "inReadout", "IN", 70),
                                        ("out", 932, 952, "outReadout", "OUT", 71)):
        recess(c, (lx - 8, 157, rx + 14 + 8, 723), 6, (0.035, 0.034, 0.036), depth=3, sigma=2.5)
        x, y, w, h = LAYOUT[rd]
        recess(c, (x - 4, y - 2, x + w + 4, y + h + 2), 7, (0.035, 0.034, 0.036), depth=2, sigma=2)
        mid = (lx + rx + 14) / 2
        c.silkscreen(lbl, FONT_LABEL, 11, mid, 130, CREAM, 0.95, tracking=2.0)
        c.silkscreen("L", FONT_LABEL, 7, lx + 7, 149, CREAM, 0.7)
        c.silkscreen("R", FONT_LABEL, 7, rx + 7, 149, CREAM, 0.7)
        for db in db_marks:
            p = 0.5 * min(max((db + 60) / 48.0, 0), 1) if db <= -12 else 0.5 + 0.5 * min(max((db + 12) / 12.0, 0), 1)
            ty = 715 - p * 550
            if side == "in":
                tx0, tx1, anchor, tx = 77, 81, "lm", 83
            else:
                tx0, tx1, anchor, tx = 919, 923, "rm", 917
            tm = cover(sdf_capsule(X, Y, tx0, ty, tx1, ty, 0.5), 0.9)
            over(c.img, CREAM, tm * 0.7)
            c.silkscreen(str(db), FONT_TEXT, 8, tx, ty, CREAM, 0.7, anchor=anchor)
        c.silkscreen("dB", FONT_TEXT, 8, 87 if side == "in" else 913, 150, CREAM, 0.5)

    # Patch cable from Pedal A's output to Pedal B's input, under the pedals.
    cable(c)

    # The two pedal enclosures.
    pedal(c, "A", (102, 368, 428, 784), (0.30, 0.095, 0.11), 80)
    pedal(c, "B", (572, 368, 898, 784), (0.135, 0.15, 0.165), 90)

    grit_specks(c, 99, 0.0025, alpha=0.25)
    # Soft vignette so the edges fall off like a photographed board.
    v = ((X - W / 2) / (W * 0.62)) ** 2 + ((Y - H / 2) / (H * 0.62)) ** 2
    c.img *= np.clip(1.08 - v * 0.35, 0.6, 1.1)[..., None]
    return c.img


def cable(c):
    X, Y = c.X, c.Y
    pts = []
    p0, p1, p2, p3 = (460, 468), (505, 520), (420, 640), (500, 650)
    q0, q1, q2, q3 = (500, 650), (580, 660), (495, 520), (540, 468)
    for b0, b1, b2, b3 in ((p0, p1, p2, p3), (q0, q1, q2, q3)):
        for i in range(48):
            t = i / 47
            w = ((1 - t) ** 3, 3 * (1 - t) ** 2 * t, 3 * (1 - t) * t * t, t ** 3)
            pts.append((sum(wi * b[0] for wi, b in zip(w, (b0, b1, b2, b3))),
                        sum(wi * b[1] for wi, b in zip(w, (b0, b1, b2, b3)))))
    d = np.full((c.h, c.w), 1e9)
    for (ax, ay), (bx, by) in zip(pts, pts[1:]):
        d = np.minimum(d, sdf_capsule(X, Y, ax, ay, bx, by, 0))
    rad = 5.5
    m = cover(d - rad)
    over(c.img, (0, 0, 0), blur(np.roll(np.roll(m, 6, 0), 3, 1), 4.0) * 0.8)
    # Round cable: brightness across its width from the light direction.
    across = np.clip(1 - (d / rad) ** 2, 0, 1)
    col = np.array([0.05, 0.045, 0.05])[None, None, :] * (0.6 + across[..., None] * 0.8)
    over(c.img, col, m)
    gy, gx = np.gradient(d)
    hl = np.clip(-(gx * LIGHT[0] + gy * LIGHT[1]), 0, 1) * np.exp(-((d - rad * 0.45) / 1.4) ** 2)
    shade(c.img, 0.35, hl * m)
    # Jack plugs: chrome barrels into the pedal sides, black boots.
    for x0, x1, bx0, bx1 in ((428, 442, 440, 462), (558, 572, 538, 560)):
        barrel = sdf_rrect(X, Y, x0, 460, x1, 476, 2)
        boot = sdf_rrect(X, Y, bx0, 457, bx1, 479, 4)
        for dd, col, light in ((boot, (0.06, 0.06, 0.065), 0.25), (barrel, (0.55, 0.55, 0.58), 0.5)):
            mm = cover(dd)
            over(c.img, (0, 0, 0), drop_shadow(mm, 2, 4, 2.5) * 0.7)
            vy = np.clip((Y - 457) / 22.0, 0, 1)
            g = np.asarray(col)[None, None, :] * (1.25 - 0.7 * vy[..., None])
            over(c.img, g, mm)
            shade(c.img, bevel_light(dd, 2.0) * light, mm)


def pedal(c, which, box, colour, seed):
    X, Y = c.X, c.Y
    x0, y0, x1, y1 = box
    face = crinkle(c.w, c.h, seed, colour, 0.10)
    d, m = plate(c, box, 18, face, bevel=5, edge_wear_seed=seed + 1)
    c.scratches(x0 + 6, y0 + 6, x1 - 6, y1 - 6, 25, seed + 2, 0.06, cover(d + 6))
    grit_specks(c, seed + 3, 0.004, x0, y0, x1, y1, alpha=0.3)
    for sx, sy in ((x0 + 15, y0 + 15), (x1 - 15, y0 + 15), (x0 + 15, y1 - 15), (x1 - 15, y1 - 15)):
        c.screw(sx, sy, 5.5, seed * 10 + int(sx + sy))

    lamp = "pedalALamp" if which == "A" else "pedalBLamp"
    lx, ly = centre_of(lamp)
    # Lamp bezel seat.
    over(c.img, (0, 0, 0), blur(cover(sdf_circle(X, Y, lx + 1, ly + 2, 23)), 2.0) * 0.5)
    c.silkscreen("ON", FONT_LABEL, 7, lx, ly - 32, CREAM, 0.8, tracking=1.5)

    if which == "A":
        mx, my = centre_of("mixKnob")
        over(c.img, (0, 0, 0), blur(cover(sdf_circle(X, Y, mx + 1, my + 3, 52)), 5.0) * 0.35)
        tick_ring(c, mx, my, 54, 60, major=6, minor=3)
        c.silkscreen("MIX", FONT_LABEL, 11, mx, y0 + 30, CREAM, 0.95, tracking=2.5, wear_seed=seed + 4)
        for a, t in ((-1, "DRY"), (1, "WET")):
            c.silkscreen(t, FONT_LABEL, 7, mx + a * 62, my + 38, CREAM, 0.75)
    else:
        # Stage B has no mix: its free corner shows a screened clipped wave.
        bx, by = 1000 - centre_of("mixKnob")[0], centre_of("mixKnob")[1] - 6
        frame_d = sdf_rrect(X, Y, bx - 58, by - 32, bx + 58, by + 32, 9)
        over(c.img, CREAM, np.clip(1 - np.abs(frame_d) / 0.8, 0, 1) * 0.55)
        wave = np.full((c.h, c.w), 1e9)
        prev = None
        for i in range(121):
            t = i / 120.0
            x = bx - 48 + 96 * t
            y = by - 2 - 20 * math.tanh(3.2 * math.sin(2 * math.pi * 2 * t)) / math.tanh(3.2)
            if prev is not None:
                wave = np.minimum(wave, sdf_capsule(X, Y, prev[0], prev[1], x, y, 0))
            prev = (x, y)
        over(c.img, ACCENT, cover(wave - 1.3) * 0.9)
        axis = cover(sdf_capsule(X, Y, bx - 50, by - 2, bx + 50, by - 2, 0.4), 0.9)
        over(c.img, CREAM, axis * 0.3)
        c.silkscreen("FULL WET", FONT_LABEL, 7, bx, by + 44, CREAM, 0.75, tracking=2.0)

    # Profile-name window: deep black glass under the painted name.
    nx, ny, nw, nh = LAYOUT["pedalAName" if which == "A" else "pedalBName"]
    bez = sdf_rrect(X, Y, nx - 1, ny - 1, nx + nw + 1, ny + nh + 1, 10)
    bm = cover(bez)
    over(c.img, (0, 0, 0), drop_shadow(bm, 1, 3, 2.5) * 0.6)
    over(c.img, (0.23, 0.23, 0.24), bm)
    shade(c.img, bevel_light(bez, 2.5) * 0.6, bm)
    win = recess(c, (nx + 4, ny + 4, nx + nw - 4, ny + nh - 3), 7, (0.018, 0.016, 0.018), depth=3, sigma=3)
    glare = np.clip(1 - (Y - (ny + 4)) / 22.0, 0, 1) * win * 0.06
    shade(c.img, glare, np.ones_like(glare))

    # Footswitch seat and label.
    fx, fy = centre_of("pedalASwitch" if which == "A" else "pedalBSwitch")
    fy -= 2.5
    # Lock washer under the switch nut, a little larger than the nut.
    wd = sdf_circle(X, Y, fx, fy, 31)
    wm = cover(wd)
    over(c.img, (0, 0, 0), drop_shadow(wm, 1, 3, 2.5) * 0.6)
    wr = np.hypot(X - fx, Y - fy)
    wl = 0.30 + 0.04 * np.cos(wr * 2.2)
    over(c.img, np.stack([wl, wl, wl * 1.03], -1), wm)
    shade(c.img, bevel_light(wd, 3.0) * 0.7, wm)
    over(c.img, (0.02, 0.02, 0.02), cover(sdf_circle(X, Y, fx, fy, 26.5)) * 0.8)
    c.silkscreen("BYPASS", FONT_LABEL, 6, fx, 632, CREAM, 0.7, tracking=2.0)
    c.silkscreen("HOLLOW" if which == "A" else "GRIT", FONT_LOGO, 34, fx, 744, CREAM, 0.92,
                 wear_seed=seed + 6)
    c.silkscreen("STAGE " + which, FONT_LABEL, 7, fx, 769, ACCENT, 0.8, tracking=3.0)


# ---------------------------------------------------------------- knob strip

def knob_frames(positions=None, size=128, ss=4):
    if positions is None:
        positions = [k / (KNOB_FRAMES - 1) for k in range(KNOB_FRAMES)]
    X, Y = grid(size, size, ss)
    c = size / 2.0
    dx, dy = X - c, Y - c
    r = np.hypot(dx, dy)
    theta = np.arctan2(dx, -dy)
    px = 1.0 / ss

    # Static layers: shadow, skirt lighting, cap finish.
    rs = np.hypot(dx - 1.5, dy - 4.0)
    shadow = np.clip(1 - (rs - 43) / 14.0, 0, 1) ** 2 * 0.7
    skirt = cover(r - 49, px)
    cap = cover(r - 37, px)
    facing = np.cos(theta - LIGHT_ANGLE)
    rings_rng = np.random.default_rng(7)
    ring_tex = np.interp(r, np.linspace(0, 40, 400), rings_rng.standard_normal(400))
    aniso = np.abs(np.cos(theta - LIGHT_ANGLE)) ** 6
    cap_lum = 0.17 + 0.05 * facing * (r / 37) + 0.025 * ring_tex + 0.16 * aniso * (0.4 + 0.6 * r / 37)
    lip = np.clip(1 - np.abs(r - 36) / 1.6, 0, 1)
    cap_lum = cap_lum + lip * (0.12 * facing + 0.04)
    cap_rgb = np.stack([cap_lum, cap_lum, cap_lum * 1.04], axis=-1)
    groove = np.clip(1 - np.abs(r - 38) / 1.2, 0, 1)
    chamfer = np.clip(1 - np.abs(r - 47.5) / 1.8, 0, 1)

    out = []
    for p in positions:
        a = KNOB_START + (KNOB_END - KNOB_START) * p
        rel = theta - a
        ridge = 0.5 + 0.5 * np.cos(rel * 40)
        sk = 0.045 + 0.07 * ridge + 0.06 * facing * ridge + chamfer * (0.10 + 0.16 * facing)
        rgb = np.stack([sk, sk, sk * 1.05], axis=-1)
        alpha = np.maximum(shadow * (1 - skirt), skirt)
        rgb = rgb * skirt[..., None]  # shadow is black
        rgb = rgb * (1 - groove[..., None] * 0.7)
        over(rgb, cap_rgb, cap)
        s, k_ = math.sin(a), -math.cos(a)
        # Skirt notch in the accent colour.
        notch = cover(sdf_capsule(X, Y, c + s * 40.5, c + k_ * 40.5, c + s * 47.5, c + k_ * 47.5, 1.7), px)
        over(rgb, ACCENT * 1.05, notch)
        # Engraved pointer line on the cap.
        groove_sh = cover(sdf_capsule(X - 0.6, Y - 0.9, c + s * 9, c + k_ * 9, c + s * 33, c + k_ * 33, 2.3), px)
        over(rgb, (0.02, 0.02, 0.02), groove_sh * cap * 0.8)
        ptr = cover(sdf_capsule(X, Y, c + s * 9, c + k_ * 9, c + s * 33, c + k_ * 33, 2.0), px)
        over(rgb, CREAM, ptr)
        rgb_d, a_d = premul_down(rgb, alpha, ss)
        out.append((rgb_d, a_d))
    return out


def knob_strip():
    frames = knob_frames()
    rgb = np.concatenate([f[0] for f in frames], axis=0)
    a = np.concatenate([f[1] for f in frames], axis=0)
    return to_image(rgb, a)


# ---------------------------------------------------------------- footswitch, lamp

def footswitch_frame(pressed, w=66, h=71, ss=4):
    X, Y = grid(w, h, ss)
    px = 1.0 / ss
    cx, cy = 33.0, 33.0
    dx, dy = X - cx, Y - cy
    r = np.hypot(dx, dy)
    theta = np.arctan2(dx, -dy)
    facing = np.cos(theta - LIGHT_ANGLE)
    rgb = np.zeros((h * ss, w * ss, 3))
    alpha = np.zeros((h * ss, w * ss))

    shadow = blur(cover(sdf_circle(X, Y, cx + 1.5, cy + 4.5, 27), px), 3.0 * ss) * 0.75
    alpha = np.maximum(alpha, shadow)
    # Hex nut: six facets with chamfered corners.
    ang = (np.arctan2(dy, dx) + math.pi / 6) % (math.pi / 3) - math.pi / 6
    hexd = r * np.cos(ang) - 22.0
    nut = cover(np.maximum(hexd, r - 25.0), px)
    facet = np.floor(((np.arctan2(dy, dx) + math.pi / 6) % (2 * math.pi)) / (math.pi / 3))
    fa = facet * math.pi / 3
    fn = np.cos(fa) * LIGHT[0] + np.sin(fa) * LIGHT[1]
    edge = np.clip(1 + hexd / 2.5, 0, 1)
    lum = 0.50 + 0.08 * noise(w * ss, h * ss, 5, 8.0, 0.5) * 0.3 + edge * fn * 0.25
    lum = lum - np.clip((r - 21.5) / 3.5, 0, 1) * 0.18
    over(rgb, np.stack([lum, lum, lum * 1.03], -1), nut)
    alpha = np.maximum(alpha, nut)
    # Threaded bushing ring between nut and cap.
    bush = cover(r - 17.5, px)
    thread = 0.16 + 0.08 * np.cos(r * 2 * math.pi / 1.1) + 0.10 * facing
    over(rgb, np.stack([thread] * 3, -1), bush)
    over(rgb, (0, 0, 0), cover(r - 16.2, px) * 0.85)
    # Chrome cap, lower and dimmer while pressed.
    ccy = cy + (1.2 if pressed else 0.0)
    cr = 14.2 if pressed else 15.0
    cdx, cdy = (X - cx) / cr, (Y - ccy) / cr
    cdist = np.hypot(cdx, cdy)
    capm = cover(sdf_circle(X, Y, cx, ccy, cr), px)
    env = 0.55 + 0.35 * np.cos(cdist * 3.2 + 0.4) * (-(cdx * LIGHT[0] + cdy * LIGHT[1]) * 0.5 + 0.6)
    specular = np.exp(-((cdx + 0.35) ** 2 + (cdy + 0.4) ** 2) / (0.05 if not pressed else 0.035))
    rim = np.clip((cdist - 0.82) / 0.18, 0, 1)
    lumc = env * (0.78 if pressed else 1.0) + specular * (0.55 if not pressed else 0.35) - rim * 0.25
    over(rgb, np.stack([lumc, lumc, lumc * 1.03], -1), capm)
    return premul_down(rgb, alpha, ss)


def pedal_toggle():
    f0 = footswitch_frame(False)
    f1 = footswitch_frame(True)
    return to_image(np.concatenate([f0[0], f1[0]], axis=1), np.concatenate([f0[1], f1[1]], axis=1))


def lamp_frame(lit, ss=4):
    # Drawn at the size the editor shows it (96.9 x 93.1) and squeezed into
    # 57 x 58, so the stretch in the editor brings the circles back.
    W, H = 97, 93
    X, Y = grid(W, H, ss)
    px = 1.0 / ss
    cx, cy = W / 2.0, H / 2.0
    dx, dy = X - cx, Y - cy
    r = np.hypot(dx, dy)
    theta = np.arctan2(dx, -dy)
    facing = np.cos(theta - LIGHT_ANGLE)
    rgb = np.zeros((H * ss, W * ss, 3))
    alpha = np.zeros((H * ss, W * ss))
    glow_col = np.array([1.0, 0.30, 0.34])
    if lit:
        # Halo fades out before the frame edge, or the square would show.
        fade = np.clip((45.0 - r) / 12.0, 0, 1) ** 2
        glow = (np.exp(-(r / 22.0) ** 2) * 0.75 + np.exp(-(r / 34.0) ** 2) * 0.25) * fade
        rgb[...] = glow_col
        alpha = np.clip(glow, 0, 1)
    shadow = blur(cover(sdf_circle(X, Y, cx + 1, cy + 2.5, 20.5), px), 2.0 * ss) * 0.7
    alpha_sh = shadow * (1 - alpha)
    rgb = rgb * (alpha / np.maximum(alpha + alpha_sh, 1e-6))[..., None]
    alpha = alpha + alpha_sh
    # Chrome bezel with a turned face.
    bez = cover(r - 20.5, px)
    bl = 0.45 + 0.3 * facing * np.clip((r - 13) / 7, 0, 1) + 0.06 * np.cos(r * 6)
    over(rgb, np.stack([bl, bl, bl * 1.03], -1), bez)
    alpha = np.maximum(alpha, bez)
    over(rgb, (0.02, 0.02, 0.02), cover(r - 14.6, px))
    lens = cover(r - 13.6, px)
    rr = r / 13.6
    if lit:
        core = np.exp(-(rr / 0.55) ** 2)
        col = glow_col[None, None, :] * (0.75 + 0.25 * (1 - rr[..., None])) + core[..., None] * np.array([0.0, 0.55, 0.5])
    else:
        col = np.array([0.20, 0.035, 0.05])[None, None, :] * (0.7 + 0.5 * (1 - rr[..., None]))
    over(rgb, col, lens)
    specular = np.exp(-(((dx + 4.5) / 4.0) ** 2 + ((dy + 5.0) / 2.6) ** 2)) * lens
    over(rgb, (1, 1, 1), specular * (0.65 if lit else 0.45))
    rgb_d, a_d = premul_down(rgb, alpha, ss)
    img = to_image(rgb_d, a_d)
    # Resample in premultiplied form to keep the halo clean.
    return img.convert("RGBa").resize((57, 58), Image.LANCZOS).convert("RGBA")


def light_strip():
    out = Image.new("RGBA", (114, 58))
    out.paste(lamp_frame(True), (0, 0))
    out.paste(lamp_frame(False), (57, 0))
    return out


# ---------------------------------------------------------------- buttons

def arrow_button(direction, state, ss=4):
    w, h = 62, 36
    X, Y = grid(w, h, ss)
    px = 1.0 / ss
    rgb = np.zeros((h * ss, w * ss, 3))
    alpha = np.zeros((h * ss, w * ss))
    pressed = state == "clicked"
    off = 1.0 if pressed else 0.0
    box = (8, 6 + off, 54, 30 + off)
    d = sdf_rrect(X, Y, *box, 8)
    m = cover(d, px)
    sh = blur(cover(sdf_rrect(X, Y, 9, 8.5, 55, 33, 8), px), (1.2 if pressed else 2.2) * ss) * (0.5 if pressed else 0.75)
    alpha = np.maximum(sh, m)
    base = {"normal": 0.15, "hover": 0.19, "clicked": 0.10}[state]
    vy = np.clip((Y - box[1]) / 24.0, 0, 1)
    lum = base * (1.2 - 0.4 * vy)
    over(rgb, np.stack([lum, lum * 0.98, lum * 1.0], -1), m)
    bl = bevel_light(d, 2.0 * ss) * (-0.5 if pressed else 0.5)
    shade(rgb, bl, m)
    if pressed:
        shade(rgb, -0.6 * inner_shadow(m, ss, 2 * ss, 1.5 * ss), np.ones_like(m))
    # Solid triangle pointing the way the profile steps.
    cx, cy = 31.0, 18.0 + off
    sgn = -1 if direction == "left" else 1
    tip = (cx + sgn * 7.5, cy)
    back = ((cx - sgn * 6.0, cy - 8.0), (cx - sgn * 6.0, cy + 8.0))
    tri = Image.new("L", (w * ss, h * ss), 0)
    ImageDraw.Draw(tri).polygon([(p[0] * ss, p[1] * ss) for p in (tip,) + back], fill=255)
    tm = blur(np.asarray(tri, dtype=np.float64) / 255.0, 0.6 * ss)
    col = {"normal": ACCENT * 0.9, "hover": ACCENT * 0.75 + 0.25, "clicked": ACCENT * 0.6 + 0.4}[state]
    if state != "normal":
        glow = blur(tm, 2.5 * ss) * m
        over(rgb, ACCENT, glow * (0.5 if state == "hover" else 0.7))
    over(rgb, col, tm)
    return to_image(*premul_down(rgb, alpha, ss))


def info_button(clicked, ss=8):
    w = h = 23
    X, Y = grid(w, h, ss)
    px = 1.0 / ss
    cx = cy = 11.5
    rgb = np.zeros((h * ss, w * ss, 3))
    d = sdf_circle(X, Y, cx, cy, 10.6)
    m = cover(d, px)
    dx, dy = (X - cx) / 10.6, (Y - cy) / 10.6
    dome = -(dx * LIGHT[0] + dy * LIGHT[1])
    lum = (0.16 if not clicked else 0.10) + (0.09 if not clicked else -0.04) * dome
    over(rgb, np.stack([lum, lum, lum * 1.04], -1), m)
    ring = np.clip(1 - np.abs(d + 0.9) / 0.7, 0, 1)
    over(rgb, ACCENT, ring * (0.55 if not clicked else 0.9))
    off = 0.5 if clicked else 0.0
    dot = cover(sdf_circle(X, Y, cx, 6.6 + off, 1.45), px)
    stem = cover(sdf_rrect(X, Y, cx - 1.2, 9.4 + off, cx + 1.2, 16.8 + off, 0.6), px)
    over(rgb, ACCENT * 0.6 + 0.4 if clicked else CREAM, np.maximum(dot, stem))
    return to_image(*premul_down(rgb, m, ss))


# ---------------------------------------------------------------- about panel

def about_panel():
    W, H = 635, 358
    c = Canvas(W, H, (0.0, 0.0, 0.0))
    X, Y = c.X, c.Y
    c.img[...] = crinkle(W, H, 301, (0.085, 0.08, 0.082), 0.12)
    d = sdf_rrect(X, Y, 0, 0, W, H, 12)
    shade(c.img, bevel_light(d, 4) * 0.5, np.ones((H, W)))
    inset = sdf_rrect(X, Y, 9, 9, W - 9, H - 9, 8)
    line = np.clip(1 - np.abs(inset) / 0.9, 0, 1)
    over(c.img, ACCENT, line * 0.6)
    grit_specks(c, 302, 0.004, alpha=0.3)
    c.scratches(10, 10, W - 10, H - 10, 18, 303, 0.04)
    c.screw(20, 20, 5, 304)
    c.screw(20, H - 20, 5, 305)
    c.screw(W - 20, H - 20, 5, 306)
    # Close mark seat around the editor's "X" (771, 292 in the editor).
    ccx, ccy = 771 - 176 + 15, 292 - 282 + 15
    ring = np.clip(1 - np.abs(sdf_circle(X, Y, ccx, ccy, 12)) / 0.8, 0, 1)
    over(c.img, (0, 0, 0), cover(sdf_circle(X, Y, ccx, ccy, 12)) * 0.45)
    over(c.img, ACCENT, ring * 0.5)
    # Emblem: one knob from the strip on a recessed seat, right column.
    ex, ey = 562, 118
    recess(c, (ex - 52, ey - 52, ex + 52, ey + 52), 52, (0.04, 0.04, 0.045), depth=3, sigma=3)
    tick_ring(c, ex, ey, 41, 47, major=11, minor=1, alpha=0.6)
    kf = knob_frames([0.62], size=128, ss=2)[0]
    kimg = to_image(*kf).resize((84, 84), Image.LANCZOS)
    base = to_image(c.img)
    base.paste(kimg, (ex - 42, ey - 42), kimg)
    c.img = np.asarray(base, dtype=np.float64) / 255.0
    # The editor's "3.2" sits at (570, 328) here; name it.
    c.silkscreen("VERSION", FONT_LABEL, 8, 562, 333, CREAM, 0.6, anchor="rm", tracking=1.5)
    sep = cover(sdf_capsule(X, Y, 30, 297, 605, 297, 0.5), 0.9)
    over(c.img, ACCENT, sep * 0.35)
    c.silkscreen("HOLLOWGRIT", FONT_LOGO, 34, 30, 330, CREAM, 0.85, anchor="lm", wear_seed=307)
    c.silkscreen("TALLOWMERE SOUND", FONT_LABEL, 8, 232, 333, ACCENT, 0.85, anchor="lm", tracking=2.0)
    c.silkscreen("v3.2.0", FONT_LABEL, 7, ex, ey + 66, CREAM, 0.5, tracking=1.0)
    return to_image(c.img)


# ---------------------------------------------------------------- output

def render_all():
    out = {}
    board = to_image(draw_board())
    out["background_new.png"] = board
    legacy = board.resize((800, 640), Image.LANCZOS).crop((0, 3, 800, 637))
    out["background.png"] = legacy
    out["orangeknob101.png"] = knob_strip()
    out["pedal_toggle.png"] = pedal_toggle()
    out["light.png"] = light_strip()
    for direction, stem in (("left", "lefty"), ("right", "righty")):
        out[f"{stem}.png"] = arrow_button(direction, "normal")
        out[f"{stem}_hover.png"] = arrow_button(direction, "hover")
        out[f"{stem}_clicked.png"] = arrow_button(direction, "clicked")
    out["info.png"] = info_button(False)
    out["info_clicked.png"] = info_button(True)
    out["about.png"] = about_panel()
    for name, img in out.items():
        if img.size != SIZES[name]:
            raise SystemExit(f"{name}: drawn at {img.size}, expected {SIZES[name]}")
    return out


def save_all(images, folder):
    os.makedirs(folder, exist_ok=True)
    for name in sorted(images):
        # No timestamps or other chunks: identical input gives identical files.
        images[name].save(os.path.join(folder, name), optimize=True)
        print(f"{name}: {images[name].size[0]} x {images[name].size[1]}")


# ---------------------------------------------------------------- preview

def preview(images, path):
    """The board as the editor paints it at scale 1, plus the about overlay."""
    board = images["background_new.png"].convert("RGBA")
    strip = images["orangeknob101.png"]

    def put(img, rect, keep_aspect=False):
        x, y, w, h = rect
        if keep_aspect:
            s = min(w / img.width, h / img.height)
            tw, th = round(img.width * s), round(img.height * s)
            x, y, w, h = x + (w - tw) / 2, y + (h - th) / 2, tw, th
        x, y, w, h = round(x), round(y), round(w), round(h)
        board.alpha_composite(img.convert("RGBA").resize((w, h), Image.LANCZOS), (x, y))

    def frame(idx):
        return strip.crop((0, idx * 128, 128, idx * 128 + 128))

    knobs = {"inputKnob": 50, "gateKnob": 12, "tightKnob": 0, "outputKnob": 100, "mixKnob": 75}
    for name, f in knobs.items():
        put(frame(f), LAYOUT[name])
    put(images["pedal_toggle.png"].crop((0, 0, 66, 71)), LAYOUT["pedalASwitch"])
    put(images["pedal_toggle.png"].crop((66, 0, 132, 71)), LAYOUT["pedalBSwitch"])
    put(images["light.png"].crop((0, 0, 57, 58)), LAYOUT["pedalALamp"])
    put(images["light.png"].crop((57, 0, 114, 58)), LAYOUT["pedalBLamp"])
    put(images["lefty.png"], LAYOUT["pedalAPrevButton"], True)
    put(images["righty_hover.png"], LAYOUT["pedalANextButton"], True)
    put(images["lefty_clicked.png"], LAYOUT["pedalBPrevButton"], True)
    put(images["righty.png"], LAYOUT["pedalBNextButton"], True)
    put(images["info.png"], LAYOUT["infoButton"], True)

    ss = 4
    over_img = Image.new("RGBA", (1000 * ss, 800 * ss), (0, 0, 0, 0))
    d = ImageDraw.Draw(over_img)
    acc = tuple(int(v * 255) for v in ACCENT)
    for name, p in (("toneKnob", 0.5), ("midKnob", 0.8), ("shapeKnob", 0.0)):
        x, y, w, h = LAYOUT[name]
        cx, cy, r = x + w / 2, y + h / 2, min(w, h) * 0.43

        def circ(rad, **kw):
            d.ellipse([(cx - rad) * ss, (cy - rad) * ss, (cx + rad) * ss, (cy + rad) * ss], **kw)

        circ(0.73 * r, fill=(0, 0, 0, 148))
        a0, a1 = math.degrees(KNOB_START) - 90, math.degrees(KNOB_END) - 90
        box = [(cx - r) * ss, (cy - r) * ss, (cx + r) * ss, (cy + r) * ss]
        d.arc(box, a0, a1, fill=(166, 166, 166, 255), width=int(3.2 * ss))
        av = KNOB_START + p * (KNOB_END - KNOB_START)
        if p > 0:
            d.arc(box, a0, math.degrees(av) - 90, fill=acc + (255,), width=int(3.2 * ss))
        circ(0.64 * r, outline=(166, 166, 166, 255), width=int(1.25 * ss))
        d.line([((cx + 0.18 * r * math.sin(av)) * ss, (cy - 0.18 * r * math.cos(av)) * ss),
                ((cx + 0.65 * r * math.sin(av)) * ss, (cy - 0.65 * r * math.cos(av)) * ss)],
               fill=acc + (255,), width=2 * ss)

    # Meters and readouts the way the editor paints them.
    def pos(db):
        return 0.5 * min(max((db + 60) / 48, 0), 1) if db <= -12 else 0.5 + 0.5 * min(max((db + 12) / 12, 0), 1)

    for name, level, marker in (("inMeterL", -9, -16), ("inMeterR", -11, -18),
                                ("outMeterL", -3, -9), ("outMeterR", -4, -10)):
        x, y, w, h = LAYOUT[name]
        S = lambda v: v * ss
        d.rounded_rectangle([S(x - 3), S(y - 3), S(x + w + 3), S(y + h + 3)], S(3), fill=(0, 0, 0, 199))
        d.rounded_rectangle([S(x - 2.5), S(y - 2.5), S(x + w + 2.5), S(y + h + 2.5)], S(3),
                            outline=(96, 96, 96, 255), width=ss)
        for yy in range(int(h * ss)):
            t = yy / (h * ss)
            g = int(184 + (112 - 184) * t)
            d.line([S(x), S(y) + yy, S(x + w) - 1, S(y) + yy], fill=(g, g, g, 255))
        pl, seg_h, gap = pos(level), h / 30, 1.35
        for i in range(1, 31):
            top = y + h - i * seg_h + gap / 2
            rect = [S(x), S(top), S(x + w), S(top + seg_h - gap)]
            if pl + 0.0001 >= i / 30:
                col = (158 + 59 * (i - 1) // 29, 93 + 37 * (i - 1) // 29, 100 + 39 * (i - 1) // 29, 255)
                d.rounded_rectangle(rect, S(0.8), fill=col)
            else:
                d.rectangle(rect, fill=(0, 0, 0, 56))
        my = y + h - pos(marker) * h
        d.line([S(x - 2), S(my), S(x + w + 2), S(my)], fill=(255, 255, 255, 184), width=ss)
        ly = y + h - pl * h
        d.line([S(x), S(ly), S(x + w), S(ly)], fill=acc + (255,), width=int(1.4 * ss))

    roboto = font(FONT_TEXT, 15 * ss)
    for name, text in (("inReadout", "-9.0dB"), ("outReadout", "-3.4dB")):
        x, y, w, h = LAYOUT[name]
        S = lambda v: v * ss
        d.rounded_rectangle([S(x + 1), S(y + 4), S(x + w - 1), S(y + h - 4)], S(4), fill=(0, 0, 0, 173),
                            outline=(112, 112, 112, 184), width=ss)
        d.text((S(x + w / 2), S(y + h / 2)), text, font=roboto, fill=(255, 255, 255, 240), anchor="mm")

    for name, text in (("pedalAName", "TOAD"), ("pedalBName", "FANG")):
        x, y, w, h = LAYOUT[name]
        size = 50
        while font(FONT_NAME, size).getlength(text) > 0.95 * w and size > 18:
            size -= 1
        d.text(((x + w / 2) * ss, (y + h / 2) * ss), text, font=font(FONT_NAME, size * ss),
               fill=(255, 255, 255, 255), anchor="mm")
        cx, tip = x + w // 2, y + h - 4
        d.line([((cx - 6) * ss, (tip - 5) * ss), (cx * ss, tip * ss), ((cx + 6) * ss, (tip - 5) * ss)],
               fill=acc + (255,), width=int(1.5 * ss), joint="curve")
    board.alpha_composite(over_img.resize((1000, 800), Image.LANCZOS))

    # Second copy with the about overlay open.
    about = board.copy()
    dim = Image.new("RGBA", (1000, 800), (0, 0, 0, 178))
    about.alpha_composite(dim)
    about.alpha_composite(Image.new("RGBA", (635, 358), (0, 0, 0, 115)), (176, 282))
    about.alpha_composite(images["about.png"].convert("RGBA"), (176, 282))
    ad = ImageDraw.Draw(about)
    f18 = font(FONT_TEXT, 18)
    lines = ["HOLLOWGRIT", "By Tallowmere Sound", "https://tallowmere.example", "https://social.example/tallowmere",
             "", "Development and GUI", "https://dev@tallowmere.example", "Developed by A. Developer",
             "Artwork by A. Artist", "https://artist.example", "VST is a trademark of Steinberg Media Technologies GmbH",
             "", "", "(c) HOLLOWGRIT, Tallowmere Sound", ""]
    for i, line in enumerate(lines):
        if line:
            col = acc + (255,) if ("http" in line.lower() or "@" in line) else (255, 245, 236, 180)
            ad.text((206, 317 + 18 * i), line, font=f18, fill=col)
    ad.text((746, 615), "3.2", font=font(FONT_TEXT, 20), fill=acc + (255,), anchor="lm")
    ad.text((786, 307), "X", font=font(FONT_TEXT, 22), fill=acc + (255,), anchor="mm")

    sheet = Image.new("RGB", (1000, 1610), (40, 40, 40))
    sheet.paste(board.convert("RGB"), (0, 0))
    sheet.paste(about.convert("RGB"), (0, 810))
    sheet.save(path)
    print(f"preview: {path}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=RES, help="folder for the PNGs (default plugin/resources)")
    ap.add_argument("--preview", metavar="OUT.png", help="also write a composited preview")
    ap.add_argument("--no-write", action="store_true", help="only the preview, leave the PNGs alone")
    args = ap.parse_args()
    images = render_all()
    if not args.no_write:
        save_all(images, args.out)
    if args.preview:
        preview(images, args.preview)


if __name__ == "__main__":
    main()
