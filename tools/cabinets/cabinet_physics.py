"""The physical parts of a guitar speaker in a cabinet as a close microphone hears it.

Each function gives a complex frequency response on a grid `f` (Hz). The cabinet's
response is their product (cabinet_design.response); only its magnitude is kept, and the
impulse response is rebuilt from it as the minimum-phase filter of that magnitude.

References for the models:
  Thiele, "Loudspeakers in vented boxes", JAES 19 (1971); Small, "Closed-box loudspeaker
    systems", JAES 20 (1972): a driver on a baffle or in a sealed box is a second-order
    high-pass; a sealed box of volume Vb stiffens the suspension by alpha = Vas / Vb,
    raising resonance and Q together by sqrt(1 + alpha).
  Frankort, "Vibration patterns and radiation behavior of loudspeaker cones", JAES 26
    (1978): above a few hundred hertz a paper cone stops moving as a rigid piston;
    bending waves form ring modes whose zones radiate in or out of phase (peaks and
    dips), and at the highest frequencies only the inner cone and the cap radiate.
  Kinsler, Frey et al., "Fundamentals of Acoustics", the baffled circular piston: its
    directivity 2 J1(x) / x with x = k a sin(theta), and its on-axis near field, which
    at low frequencies equals a point source's at a distance of a / 2.
  Olson, "Acoustical Engineering" (1957), baffle diffraction: the wave scattered at a
    baffle's edges is inverted and cancels part of the direct sound at low frequencies
    (the baffle step), and sound reaching a point by two paths of different length
    adds as a comb.
"""
import numpy as np
from scipy import signal, special

SPEED_OF_SOUND = 343.0  # m/s, air at 20 C

# The top octave of a broken-up paper cone radiates from the cap and the inner cone
# (Frankort), a radius of about 5 cm, so that is the piston that sets how much a
# microphone aimed off the cone's axis loses at the top.
HF_RADIATING_RADIUS = 0.05  # m

# A real cone's radiating edge is not sharp (the surround and the taper of the paper
# move less), so the piston's directivity is averaged over radii this far either side
# of the nominal one; it fills in the ideal piston's nulls, which no cone shows.
RADIUS_SPREAD = 0.3

# An edge diffracts about half the amplitude of the wave that reaches it (the
# diffracted field at the shadow boundary of a half-plane).
EDGE_DIFFRACTION = 0.5


def _s(f):
    return 2j * np.pi * np.asarray(f, dtype=np.float64)


def second_order_highpass(f, fc, q):
    """A driver's low-frequency response (Thiele, Small): mass, compliance and losses
    make a second-order high-pass at the resonance fc with total Q q; above it the cone
    is mass-controlled and its on-axis pressure is flat."""
    s, w = _s(f), 2 * np.pi * fc
    return s * s / (s * s + s * w / q + w * w)


def closed_box_alignment(fs, qts, vas, vb):
    """Resonance and Q of a driver (free-air fs, qts, compliance volume vas) in a sealed
    box of net volume vb per driver (Small 1972): both rise by sqrt(1 + Vas / Vb)."""
    k = np.sqrt(1.0 + vas / vb)
    return fs * k, qts * k


def peaking(f, f0, gain_db, q):
    """A resonance (or, with a negative gain, an anti-resonance) of gain_db at f0:
    the second-order section whose peak is gain_db high and about f0 / q wide."""
    s, w = _s(f), 2 * np.pi * f0
    a = 10.0 ** (gain_db / 40.0)
    return (s * s + s * w * a / q + w * w) / (s * s + s * w / (a * q) + w * w)


def butterworth_lowpass(f, fc, order):
    """The cone's top-end fall above its last break-up mode (Frankort): the bending
    waves die out before they reach the outer cone, the radiating area shrinks to the
    cap, and the voice coil's inductance adds its own pole; together they fall far
    steeper than a rigid piston would, which a Butterworth of this order stands for."""
    b, a = signal.butter(order, 2 * np.pi * fc, analog=True)
    return signal.freqs(b, a, worN=2 * np.pi * np.asarray(f, dtype=np.float64))[1]


def piston_directivity(f, radius, angle_deg):
    """Pressure of a baffled piston at angle_deg off its axis relative to on the axis,
    2 J1(x) / x with x = k a sin(theta), power-averaged over radii RADIUS_SPREAD either
    side of `radius` (see there). Real and positive: directivity adds no delay."""
    f = np.asarray(f, dtype=np.float64)
    sin_t = np.sin(np.radians(angle_deg))
    radii = radius * np.linspace(1.0 - RADIUS_SPREAD, 1.0 + RADIUS_SPREAD, 13)
    x = 2 * np.pi * f[None, :] / SPEED_OF_SOUND * radii[:, None] * sin_t
    safe = np.where(x > 1e-9, x, 1.0)
    d = np.where(x > 1e-9, 2.0 * special.j1(safe) / safe, 1.0)
    return np.sqrt(np.mean(d * d, axis=0)).astype(np.complex128)


def mic_axis(f, angle_deg):
    """A close microphone angled (or moved out from the cap) by angle_deg hears the
    top octave, which comes from the inner cone, off that piston's axis: darker the
    further off axis."""
    return piston_directivity(f, HF_RADIATING_RADIUS, angle_deg)


def near_field_distance(cone_radius):
    """The distance at which a point source gives the pressure a close microphone
    measures in front of a baffled piston of this radius at low frequencies (a / 2):
    what other sources at the microphone are compared with."""
    return 0.5 * cone_radius


def delayed(f, delay):
    return np.exp(-_s(f) * delay)


def baffle_step(f, baffle_width, cone_radius):
    """Baffle step (Olson): at low frequencies the inverted wave diffracted at the
    baffle's edges takes away EDGE_DIFFRACTION of the point-source pressure the edge
    receives, (a / 2) / (W / 2) relative to the close microphone's; at high frequencies
    the baffle holds the wave in front. A first-order shelf from 1 - g up to 1, centred
    on 115 / W Hz (W in metres), the frequency where the baffle's width is about a third
    of a wavelength."""
    g = EDGE_DIFFRACTION * near_field_distance(cone_radius) / (0.5 * baffle_width)
    low = 1.0 - g
    centre = 2 * np.pi * 115.0 / baffle_width
    pole = centre / np.sqrt(low)
    s = _s(f)
    return (s + low * pole) / (s + pole)


def open_back_rear_wave(f, depth, edge_distances, cone_radius):
    """An open back's cancellation (Olson): the cone's rear wave is inverted, leaves
    through the open back and diffracts round each baffle edge to the microphone, a
    path longer by the cabinet's depth plus the distance from the cone's centre to that
    edge. At low frequencies the edges' waves add and cancel part of the front wave
    (the open back's thinner bass); higher up their different delays make a comb. Each
    edge passes EDGE_DIFFRACTION of a point source's pressure over its path, falling
    3 dB per octave (a diffracted wave's 1 / sqrt(k r)) above the frequency where
    k r = 1 at the mean edge distance."""
    near = near_field_distance(cone_radius)
    mean_edge = float(np.mean(edge_distances))
    s = _s(f)
    fall = (1.0 + s / (SPEED_OF_SOUND / mean_edge)) ** -0.5
    rear = np.zeros_like(s)
    for edge in edge_distances:
        path = depth + edge
        rear += EDGE_DIFFRACTION * near / path * delayed(f, path / SPEED_OF_SOUND)
    return 1.0 - fall * rear


def neighbour_cones(f, distances, cone_radius, mic_distance):
    """The other speakers of a 2x12 or 4x12, driven in phase: each reaches the
    microphone from `distance` away (centre to centre), later than the near cone by
    the difference in path, at the pressure of a point source at that distance, and
    seen from nearly 90 degrees off its axis, so only its low end (the whole cone as a
    piston) arrives. At low frequencies they add (the array's extra weight of bass);
    from a few hundred hertz they come and go as a comb."""
    near = near_field_distance(cone_radius)
    total = np.ones(np.shape(f), dtype=np.complex128)
    for d in distances:
        path = np.hypot(d, mic_distance)
        angle = np.degrees(np.arctan2(d, mic_distance))
        total += (near / path * piston_directivity(f, cone_radius, angle)
                  * delayed(f, (path - mic_distance) / SPEED_OF_SOUND))
    return total


def box_modes(f, interior, gain_db, q):
    """A closed box's standing waves: the first axial mode of each interior dimension
    L, at c / 2L, pushes on the light paper cone and radiates through it as a narrow
    peak (the bare plywood boxes of guitar cabinets damp them little)."""
    total = np.ones(np.shape(f), dtype=np.complex128)
    for length in interior:
        total *= peaking(f, SPEED_OF_SOUND / (2.0 * length), gain_db, q)
    return total
