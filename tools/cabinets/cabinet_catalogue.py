"""The built-in cabinets: which speaker, in which box, miked how.

Speakers are generic types of 12-inch guitar speaker, described by Thiele/Small figures
(free-air resonance fs in Hz, mechanical and electrical Q, compliance volume Vas in
litres), by their cone's break-up (peaks and dips: frequency in Hz, gain in dB, Q; the
ring modes of the paper cone, see cabinet_physics) and by where their top end falls
away (frequency in Hz and Butterworth order). The figures are chosen to be typical of
the type, not taken from any one maker's sheet.

Cabinets give the box (open or closed back, baffle width, depth, the distances from the
miked cone's centre to the baffle's edges for an open back, the interior for a closed
one), the other speakers' distances from the miked one, and the microphone's angle off
the cone's axis (an aim at the cap's edge or out on the cone counts as an angle too:
the top end then reaches the capsule off the inner cone's axis). Lengths in metres.
The order of CABINETS is the order of the plug-in's choice.
"""

# Every speaker is a 12-inch: effective cone radius from a radiating area of 0.051 m^2.
CONE_RADIUS = 0.127

# The microphone sits an inch from the grille cloth, 2.5 cm from the dust cap.
MIC_DISTANCE = 0.025

# A valve power amplifier drives the speakers from a source impedance of half their
# nominal impedance (damping factor 2); with a voice coil's DC resistance of 0.8 of
# nominal, that raises the electrical Q by 1 + 0.5 / 0.8 (Thiele), which is what gives a
# valve amp's cabinet its loose, resonant low end.
SOURCE_TO_COIL_RESISTANCE = 0.5 / 0.8

# Of a closed box's interior, the driver's magnet and frame and the battens take about a
# tenth; the rest is the air the cones work against.
NET_VOLUME_FRACTION = 0.9

# A closed box's standing waves as the cone passes them on (bare plywood, no lining).
BOX_MODE_GAIN_DB = 1.5
BOX_MODE_Q = 6.0

SPEAKERS = {
    # Light cone, alnico magnet, American open-back voicing: a high-Q resonance, a
    # glassy 2.8 kHz ring mode, a notch above it and the cap's sparkle near 5 kHz;
    # the top reaches further than the British types.
    "alnico": dict(fs=92.0, qms=8.0, qes=1.3, vas=80.0,
                   breakup=[(1300.0, 2.0, 1.5), (2700.0, 6.0, 3.0), (3600.0, -6.0, 5.0),
                            (4800.0, 6.0, 3.5)],
                   top=(6000.0, 6)),
    # American high-power ceramic with a stiff cone, as in big open-back combos: clean
    # and wide, scooped low mids, a high ring mode and the furthest-reaching top.
    "heavy": dict(fs=75.0, qms=7.0, qes=0.8, vas=70.0,
                  breakup=[(650.0, -4.5, 0.9), (2000.0, 2.0, 1.5), (3300.0, 6.0, 2.5),
                           (4300.0, -4.0, 5.0), (5500.0, 4.0, 3.0)],
                  top=(6500.0, 6)),
    # Broad-voiced ceramic combo speaker: an even presence lift, a softer notch.
    "ceramic": dict(fs=80.0, qms=6.0, qes=0.95, vas=35.0,
                    breakup=[(1900.0, 3.5, 1.8), (3100.0, 4.0, 2.5), (4000.0, -5.0, 5.0)],
                    top=(5400.0, 4)),
    # Vintage British 25 W ceramic with a light ribbed cone: warm 1 kHz body, smooth
    # rounded upper mids, early top-end fall.
    "vintage": dict(fs=72.0, qms=6.0, qes=0.72, vas=38.0,
                    breakup=[(1050.0, 3.0, 1.4), (2200.0, 4.5, 2.5), (2950.0, -5.0, 5.0),
                             (3800.0, 4.0, 3.5)],
                    top=(4800.0, 4)),
    # Modern high-power ceramic with a heavier cone: scooped 800 Hz, a hard 2.5 kHz bark,
    # a deep notch and a second peak near 4.4 kHz.
    "modern": dict(fs=74.0, qms=7.0, qes=0.6, vas=35.0,
                   breakup=[(800.0, -3.0, 1.4), (1600.0, 2.0, 2.0), (2500.0, 7.0, 2.8),
                            (3300.0, -7.0, 6.0), (4300.0, 5.0, 4.0)],
                   top=(5600.0, 4)),
}

CABINETS = [
    dict(name="JUKE", speaker="alnico", back="open",
         description=("Open-back 1x12 combo, alnico cone miked on the cap:"
                      " glassy, airy, light lows."),
         baffle=0.46, depth=0.24, edges=(0.23, 0.23, 0.30, 0.16), neighbours=(), mic_angle=0.0),
    dict(name="SHED", speaker="alnico", back="open",
         description=("Open-back 1x12 combo, alnico cone miked 30 degrees off axis:"
                      " warm, woody, soft top."),
         baffle=0.48, depth=0.26, edges=(0.24, 0.24, 0.32, 0.17), neighbours=(), mic_angle=30.0),
    dict(name="BARN", speaker="heavy", back="open",
         description=("Open-back 2x12, high-power ceramic cones:"
                      " wide, scooped and sparkling, deep loose lows."),
         baffle=0.66, depth=0.26, edges=(0.165, 0.495, 0.28, 0.17), neighbours=(0.33,),
         mic_angle=10.0),
    dict(name="NOOK", speaker="ceramic", back="closed",
         description=("Closed-back compact 1x12, ceramic cone on the cap:"
                      " punchy and boxy, a firm low bump."),
         baffle=0.48, interior=(0.44, 0.40, 0.24), neighbours=(), mic_angle=0.0),
    dict(name="KILN", speaker="vintage", back="closed",
         description="Closed-back 2x12, vintage 25 W cones miked off axis: round, warm and dark.",
         baffle=0.72, interior=(0.68, 0.40, 0.24), neighbours=(0.34,), mic_angle=25.0),
    dict(name="SLAB", speaker="vintage", back="closed",
         description=("Closed-back 4x12, vintage 25 W cones at the cap edge:"
                      " woody mids, big thump, smooth top."),
         baffle=0.76, interior=(0.72, 0.70, 0.30), neighbours=(0.34, 0.32, 0.47),
         mic_angle=10.0),
    dict(name="CRAG", speaker="modern", back="closed",
         description=("Closed-back 4x12, modern high-power cones on the cap:"
                      " tight, biting upper-mid bark."),
         baffle=0.76, interior=(0.72, 0.70, 0.30), neighbours=(0.34, 0.32, 0.47),
         mic_angle=0.0),
    dict(name="TOMB", speaker="modern", back="closed",
         description=("Closed-back 4x12, modern cones miked 45 degrees off axis:"
                      " dark, thick, rounded."),
         baffle=0.76, interior=(0.72, 0.70, 0.30), neighbours=(0.34, 0.32, 0.47),
         mic_angle=45.0),
]
