"""Circuit simulations of the distortion pedals behind the embedded profiles.

Three families, all run at 48 kHz in and out with the non-linear parts at an
oversampled rate (default 8x) behind a linear-phase anti-alias FIR:

* ``opamp_od``   non-inverting op-amp stage with a diode pair in the feedback
                 path (mid-hump overdrive), then a tone stage.
* ``hard_clip``  op-amp gain stage, then a series resistor into a diode pair to
                 ground with a shunt capacitor, then a tone stack.
* ``fuzz``       two-transistor feedback fuzz (Ebers-Moll transistors), solved
                 as a full nodal network.

Capacitors are integrated with the trapezoidal rule. Non-linear equations
(Shockley diodes, Ebers-Moll junctions) are solved every sample by Newton
iterations; the scalar solvers keep a sign bracket and fall back to bisection
so they cannot diverge. The linear filter sections are the exact bilinear
(trapezoidal) discretisation of their analogue transfer functions.

Voltages are volts; ``input_volts`` maps digital full scale to volts at the
pedal input. The output is returned in volts; the catalogue scales it.
"""
import math

import numpy as np
from scipy import signal

try:  # numba keeps the per-sample solvers fast; the plain code is the same maths
    from numba import njit
except ImportError:  # pragma: no cover - exercised only without numba
    def njit(*args, **kwargs):
        if args and callable(args[0]):
            return args[0]
        return lambda f: f

FS = 48000
VT = 0.02585  # thermal voltage at 300 K

# Shockley parameters (saturation current A, emission coefficient).
DIODES = {
    "si": (2.52e-9, 1.752),        # small-signal silicon switching diode
    "rect": (14.1e-9, 1.984),      # silicon rectifier
    "ge": (2.0e-7, 1.30),          # germanium point-contact
    "schottky": (5.0e-9, 1.10),    # small Schottky
    "led": (1.0e-19, 1.90),        # red LED
}

# Ebers-Moll parameters (Is, beta forward, beta reverse).
TRANSISTORS = {
    "si": (1.0e-14, 220.0, 4.0),
    "si_lo": (2.0e-14, 110.0, 3.0),
    "ge": (3.0e-9, 85.0, 6.0),
}


# ---------------------------------------------------------------------------
# Resampling


def _aa_filter(ratio, numtaps_per_phase=80, beta=10.0):
    # Pass band to 20 kHz, fully stopped at 24 kHz of the 48 kHz rate, so that
    # nothing above the output Nyquist folds back into the audible band.
    fs_os = FS * ratio
    numtaps = numtaps_per_phase * ratio + 1
    return signal.firwin(numtaps, 22000.0, fs=fs_os, window=("kaiser", beta))


def upsample(x, ratio):
    if ratio == 1:
        return np.asarray(x, dtype=np.float64)
    h = _aa_filter(ratio)  # resample_poly applies the gain of `ratio` itself
    return signal.resample_poly(np.asarray(x, np.float64), ratio, 1, window=h)


def downsample(x, ratio):
    if ratio == 1:
        return np.asarray(x, dtype=np.float64)
    h = _aa_filter(ratio)
    return signal.resample_poly(np.asarray(x, np.float64), 1, ratio, window=h)


# ---------------------------------------------------------------------------
# Linear sections (analogue prototypes, bilinear transform)


def analog_filter(b, a, x, fs):
    """Run the analogue transfer function b(s)/a(s) (highest power first)."""
    bz, az = signal.bilinear(b, a, fs)
    return signal.lfilter(bz, az, x)


def analog_response(b, a, freqs):
    """Analogue frequency response of b(s)/a(s) at the given frequencies."""
    s = 2j * np.pi * np.asarray(freqs, dtype=np.float64)
    return np.polyval(b, s) / np.polyval(a, s)


def highpass1(fc):
    w = 2 * np.pi * fc
    return [1.0, 0.0], [1.0, w]


def lowpass1(fc):
    w = 2 * np.pi * fc
    return [w], [1.0, w]


def series_rc_admittance(r, c):
    """Current into a series R-C branch per volt: sC / (1 + sRC)."""
    return [c, 0.0], [r * c, 1.0]


def noninverting_gain(rf, cf, rg, cg):
    """1 + Zf/Zg with Zf = Rf || Cf and Zg = Rg + 1/(s Cg)."""
    # Zf/Zg = Rf/(1+sRfCf) * sCg/(1+sRgCg)
    num_ratio = np.array([rf * cg, 0.0])
    den = np.polymul([rf * cf, 1.0], [rg * cg, 1.0])
    return list(np.polyadd(den, num_ratio)), list(den)


def muff_tone(r1, c1, r2, c2, rpot, t):
    """Passive low-pass/high-pass blend tone stack, solved with its loading.

    Low-pass leg R1 then C1 to ground (node A), high-pass leg C2 then R2 to
    ground (node B), pot Rpot between A and B, unloaded wiper at fraction t
    from A. Nodal equations in s solved by Cramer's rule.
    """
    gp = 1.0 / rpot
    # [[1/R1 + sC1 + gp, -gp], [-gp, sC2 + 1/R2 + gp]] [A, B] = [Vin/R1, sC2 Vin]
    a11 = np.array([c1, 1.0 / r1 + gp])
    a12 = np.array([-gp])
    a22 = np.array([c2, 1.0 / r2 + gp])
    b1 = np.array([1.0 / r1])
    b2 = np.array([c2, 0.0])
    det = np.polysub(np.polymul(a11, a22), np.polymul(a12, a12))
    na = np.polysub(np.polymul(b1, a22), np.polymul(a12, b2))
    nb = np.polysub(np.polymul(a11, b2), np.polymul(a12, b1))
    num = np.polyadd((1.0 - t) * na, t * nb)
    return list(num), list(det)


def high_shelf(fc, gain_db):
    """First-order shelf: unity at DC, gain_db above fc."""
    g = 10.0 ** (gain_db / 20.0)
    w = 2 * np.pi * fc
    # (s*g + w*sqrt(g)) / (s + w*sqrt(g)) keeps the transition centred at fc
    r = math.sqrt(g)
    return [g, w * r], [1.0, w * r]


def rail_limit(v, rail):
    """Op-amp output swing: linear well inside the rails, saturating at them."""
    p = 6.0
    return v / (1.0 + np.abs(v / rail) ** p) ** (1.0 / p)


# ---------------------------------------------------------------------------
# Scalar diode network: C dv/dt = i(t) - G v - f_D(v)


@njit(cache=True)
def _limexp(x):
    # exp() continued linearly past x = 80: finite and monotonic everywhere,
    # which keeps the Newton bracket meaningful for absurd trial voltages.
    if x < 80.0:
        return math.exp(x)
    return math.exp(80.0) * (1.0 + x - 80.0)


@njit(cache=True)
def _dlimexp(x):
    if x < 80.0:
        return math.exp(x)
    return math.exp(80.0)


@njit(cache=True)
def _diode_pair(v, isf, nvf, isr, nvr):
    """Current and conductance of a forward diode (string) anti-parallel with a reverse one."""
    i = isf * (_limexp(v / nvf) - 1.0) - isr * (_limexp(-v / nvr) - 1.0)
    g = isf / nvf * _dlimexp(v / nvf) + isr / nvr * _dlimexp(-v / nvr)
    return i, g


@njit(cache=True)
def solve_diode_node(i_in, c, g_shunt, isf, nvf, isr, nvr, dt):
    """Trapezoidal integration of C dv/dt = i_in - g_shunt*v - f_D(v).

    Returns v per sample and the Newton iteration total (for diagnostics).
    """
    n = i_in.shape[0]
    out = np.empty(n)
    a = dt / (2.0 * c)
    v = 0.0
    fd, _ = _diode_pair(v, isf, nvf, isr, nvr)
    rhs_prev = 0.0 - g_shunt * v - fd
    iters = 0
    for k in range(n):
        const = v + a * (i_in[k] + rhs_prev)
        # F(x) = x - const + a (g x + f_D(x)) is strictly increasing
        lo = -100.0
        hi = 100.0
        x = v
        for it in range(100):
            fdx, gdx = _diode_pair(x, isf, nvf, isr, nvr)
            f = x - const + a * (g_shunt * x + fdx)
            if f > 0.0:
                hi = x
            else:
                lo = x
            fp = 1.0 + a * (g_shunt + gdx)
            step = f / fp
            xn = x - step
            if xn <= lo or xn >= hi:
                xn = 0.5 * (lo + hi)
            iters += 1
            if abs(xn - x) < 1e-12 + 1e-10 * abs(x):
                x = xn
                break
            x = xn
        v = x
        fd, _ = _diode_pair(v, isf, nvf, isr, nvr)
        rhs_prev = i_in[k] - g_shunt * v - fd
        out[k] = v
    return out, iters


def diode_params(kind_fwd, count_fwd, kind_rev, count_rev):
    isf, nf = DIODES[kind_fwd]
    isr, nr = DIODES[kind_rev]
    # a string of m equal diodes behaves as one with m times the emission coefficient
    return isf, nf * count_fwd * VT, isr, nr * count_rev * VT


def diode_small_signal_conductance(kind_fwd, count_fwd, kind_rev, count_rev):
    isf, nvf, isr, nvr = diode_params(kind_fwd, count_fwd, kind_rev, count_rev)
    return isf / nvf + isr / nvr


# ---------------------------------------------------------------------------
# Nodal network solver for the transistor circuits


R_ELEM, C_ELEM, D_ELEM, Q_ELEM = 0, 1, 2, 3


@njit(cache=True)
def _bjt_currents(vbe, vbc, is_, bf, br, vt):
    """Ebers-Moll transport model of an NPN: (ic, ib, dic/dvbe, dic/dvbc, dib/dvbe, dib/dvbc)."""
    ebe = _limexp(vbe / vt)
    ebc = _limexp(vbc / vt)
    debe = _dlimexp(vbe / vt) / vt
    debc = _dlimexp(vbc / vt) / vt
    ic = is_ * (ebe - ebc) - is_ / br * (ebc - 1.0)
    ib = is_ / bf * (ebe - 1.0) + is_ / br * (ebc - 1.0)
    dic_dbe = is_ * debe
    dic_dbc = -is_ * debc - is_ / br * debc
    dib_dbe = is_ / bf * debe
    dib_dbc = is_ / br * debc
    return ic, ib, dic_dbe, dic_dbc, dib_dbe, dib_dbc


@njit(cache=True)
def _solve_dense(a, b):
    # Gaussian elimination with partial pivoting; the systems are < 12 nodes.
    n = b.shape[0]
    m = a.copy()
    x = b.copy()
    for col in range(n):
        piv = col
        best = abs(m[col, col])
        for r in range(col + 1, n):
            if abs(m[r, col]) > best:
                best = abs(m[r, col])
                piv = r
        if piv != col:
            for c in range(n):
                tmp = m[col, c]
                m[col, c] = m[piv, c]
                m[piv, c] = tmp
            tmp = x[col]
            x[col] = x[piv]
            x[piv] = tmp
        inv = 1.0 / m[col, col]
        for r in range(col + 1, n):
            f = m[r, col] * inv
            if f != 0.0:
                for c in range(col, n):
                    m[r, c] -= f * m[col, c]
                x[r] -= f * x[col]
    for r in range(n - 1, -1, -1):
        s = x[r]
        for c in range(r + 1, n):
            s -= m[r, c] * x[c]
        x[r] = s / m[r, r]
    return x


@njit(cache=True)
def _stamp_g(g, a, b, val):
    # node index 0 is ground and is not part of the matrix
    if a > 0:
        g[a - 1, a - 1] += val
    if b > 0:
        g[b - 1, b - 1] += val
    if a > 0 and b > 0:
        g[a - 1, b - 1] -= val
        g[b - 1, a - 1] -= val


@njit(cache=True)
def _stamp_i(rhs, a, b, cur):
    # current cur flowing from node a to node b through the element
    if a > 0:
        rhs[a - 1] -= cur
    if b > 0:
        rhs[b - 1] += cur


@njit(cache=True)
def simulate_network(n_nodes, elems, vals, src_node, src_g, src_v, sup_node, sup_g, sup_v,
                     out_node, dt, v0):
    """Transient analysis of a netlist, trapezoidal rule with Newton per step.

    elems: int array [n, 5] = (kind, a, b, c, sign); vals: float array [n, 3].
      R: a-b, vals[0] = ohms.  C: a-b, vals[0] = farads.
      D: anode a, cathode b, vals = (Is, n*Vt).
      Q: collector a, base b, emitter c, sign +1 NPN / -1 PNP, vals = (Is, bf, br).
    The input is a voltage source src_v[k] behind conductance src_g into src_node;
    the supply is sup_v[k] behind sup_g into sup_node. Returns the voltage of
    out_node per sample, the final node voltages and the Newton iteration total.
    """
    n_el = elems.shape[0]
    n = n_nodes
    v = v0.copy()
    vfull = np.zeros(n + 1)
    # linear conductance matrix (resistors, sources, capacitor companions)
    g_lin = np.zeros((n, n))
    for e in range(n_el):
        kind = elems[e, 0]
        if kind == 0:
            _stamp_g(g_lin, elems[e, 1], elems[e, 2], 1.0 / vals[e, 0])
        elif kind == 1:
            _stamp_g(g_lin, elems[e, 1], elems[e, 2], 2.0 * vals[e, 0] / dt)
    g_lin[src_node - 1, src_node - 1] += src_g
    g_lin[sup_node - 1, sup_node - 1] += sup_g
    # capacitor history currents, consistent with the starting state (at rest)
    cap_i = np.zeros(n_el)
    n_steps = src_v.shape[0]
    out = np.empty(n_steps)
    iters = 0
    jac = np.zeros((n, n))
    rhs = np.zeros(n)
    for k in range(n_steps):
        # history sources of the capacitors, from the previous step
        rhs_lin = np.zeros(n)
        for i in range(n):
            vfull[i + 1] = v[i]
        for e in range(n_el):
            if elems[e, 0] == 1:
                a = elems[e, 1]
                b = elems[e, 2]
                geq = 2.0 * vals[e, 0] / dt
                j = geq * (vfull[a] - vfull[b]) + cap_i[e]
                # element current = geq*v_ab - j; the -j part is a source a->b of -j
                _stamp_i(rhs_lin, a, b, -j)
        rhs_lin[src_node - 1] += src_g * src_v[k]
        rhs_lin[sup_node - 1] += sup_g * sup_v[k]
        x = v.copy()
        for it in range(200):
            for i in range(n):
                vfull[i + 1] = x[i]
                for c in range(n):
                    jac[i, c] = g_lin[i, c]
                rhs[i] = rhs_lin[i]
            # residual r = G x + i_nl(x) - rhs_lin; Newton: J dx = -r
            for e in range(n_el):
                kind = elems[e, 0]
                if kind == 2:
                    a = elems[e, 1]
                    b = elems[e, 2]
                    vd = vfull[a] - vfull[b]
                    is_ = vals[e, 0]
                    nvt = vals[e, 1]
                    cur = is_ * (_limexp(vd / nvt) - 1.0)
                    gd = is_ * _dlimexp(vd / nvt) / nvt
                    _stamp_g(jac, a, b, gd)
                    # linearised: cur(x) ~ cur + gd*(v - vd) -> source cur - gd*vd
                    _stamp_i(rhs, a, b, cur - gd * vd)
                elif kind == 3:
                    cn = elems[e, 1]
                    bn = elems[e, 2]
                    en = elems[e, 3]
                    sg = float(elems[e, 4])
                    vbe = sg * (vfull[bn] - vfull[en])
                    vbc = sg * (vfull[bn] - vfull[cn])
                    ic, ib, dic_be, dic_bc, dib_be, dib_bc = _bjt_currents(
                        vbe, vbc, vals[e, 0], vals[e, 1], vals[e, 2], VT)
                    ic *= sg
                    ib *= sg
                    # terminal currents into the device: ic at C, ib at B, -(ic+ib) at E
                    # derivatives w.r.t. node voltages (sg^2 = 1)
                    d_c_b = dic_be + dic_bc
                    d_c_e = -dic_be
                    d_c_c = -dic_bc
                    d_b_b = dib_be + dib_bc
                    d_b_e = -dib_be
                    d_b_c = -dib_bc
                    nodes = (cn, bn, en)
                    # rows: current leaving each node into the device
                    rows_i = (ic, ib, -(ic + ib))
                    dc = (d_c_c, d_c_b, d_c_e)
                    db = (d_b_c, d_b_b, d_b_e)
                    de = (-(d_c_c + d_b_c), -(d_c_b + d_b_b), -(d_c_e + d_b_e))
                    for r in range(3):
                        nr = nodes[r]
                        if nr == 0:
                            continue
                        if r == 0:
                            drow = dc
                        elif r == 1:
                            drow = db
                        else:
                            drow = de
                        lin = rows_i[r]
                        for cc in range(3):
                            nc = nodes[cc]
                            if nc == 0:
                                continue
                            jac[nr - 1, nc - 1] += drow[cc]
                            lin -= drow[cc] * vfull[nc]
                        rhs[nr - 1] -= lin
            xn = _solve_dense(jac, rhs)
            # damp large steps: junction exponentials punish overshoot
            dmax = 0.0
            for i in range(n):
                d = xn[i] - x[i]
                if abs(d) > dmax:
                    dmax = abs(d)
            scale = 1.0
            if dmax > 0.25:
                scale = 0.25 / dmax
            for i in range(n):
                x[i] += scale * (xn[i] - x[i])
            iters += 1
            if dmax < 1e-8:
                break
        # update capacitor currents with the accepted solution
        for i in range(n):
            vfull[i + 1] = x[i]
        for e in range(n_el):
            if elems[e, 0] == 1:
                a = elems[e, 1]
                b = elems[e, 2]
                geq = 2.0 * vals[e, 0] / dt
                vab_new = vfull[a] - vfull[b]
                vab_old = (v[a - 1] if a > 0 else 0.0) - (v[b - 1] if b > 0 else 0.0)
                cap_i[e] = geq * (vab_new - vab_old) - cap_i[e]
        for i in range(n):
            v[i] = x[i]
        out[k] = v[out_node - 1]
    return out, v, iters


class Netlist:
    """Small builder for simulate_network: named nodes, R, C, D and Q elements."""

    def __init__(self):
        self.nodes = {"gnd": 0}
        self.elems = []
        self.vals = []

    def node(self, name):
        if name not in self.nodes:
            self.nodes[name] = len(self.nodes)
        return self.nodes[name]

    def r(self, a, b, ohms):
        self.elems.append((R_ELEM, self.node(a), self.node(b), 0, 0))
        self.vals.append((ohms, 0.0, 0.0))

    def c(self, a, b, farads):
        self.elems.append((C_ELEM, self.node(a), self.node(b), 0, 0))
        self.vals.append((farads, 0.0, 0.0))

    def d(self, anode, cathode, kind):
        is_, n = DIODES[kind]
        self.elems.append((D_ELEM, self.node(anode), self.node(cathode), 0, 0))
        self.vals.append((is_, n * VT, 0.0))

    def q(self, c, b, e, kind, pnp=False):
        is_, bf, br = TRANSISTORS[kind]
        self.elems.append((Q_ELEM, self.node(c), self.node(b), self.node(e), -1 if pnp else 1))
        self.vals.append((is_, bf, br))

    def arrays(self):
        return (len(self.nodes) - 1, np.array(self.elems, dtype=np.int64),
                np.array(self.vals, dtype=np.float64))

    def ac_response(self, v_op, src, src_r, sup, sup_r, out, freqs):
        """Small-signal transfer from the source voltage to `out` around v_op.

        Frequency-domain nodal analysis (G + jwC) with each junction replaced
        by its conductances at the operating point; the supply is AC ground.
        """
        n, el, va = self.arrays()
        vfull = np.concatenate([[0.0], v_op])
        g = np.zeros((n, n))
        c = np.zeros((n, n))

        def stamp(m, a, b, val):
            if a > 0:
                m[a - 1, a - 1] += val
            if b > 0:
                m[b - 1, b - 1] += val
            if a > 0 and b > 0:
                m[a - 1, b - 1] -= val
                m[b - 1, a - 1] -= val

        for (kind, a, b, cc, sg), (p0, p1, p2) in zip(el, va):
            if kind == R_ELEM:
                stamp(g, a, b, 1.0 / p0)
            elif kind == C_ELEM:
                stamp(c, a, b, p0)
            elif kind == D_ELEM:
                vd = vfull[a] - vfull[b]
                stamp(g, a, b, p0 * math.exp(vd / p1) / p1)
            elif kind == Q_ELEM:
                vbe = sg * (vfull[b] - vfull[cc])
                vbc = sg * (vfull[b] - vfull[a])
                _, _, dcbe, dcbc, dbbe, dbbc = _bjt_currents(vbe, vbc, p0, p1, p2, VT)
                nodes = (a, b, cc)
                dcr = (-dcbc, dcbe + dcbc, -dcbe)
                dbr = (-dbbc, dbbe + dbbc, -dbbe)
                der = tuple(-(x + y) for x, y in zip(dcr, dbr))
                for r, row in enumerate((dcr, dbr, der)):
                    if nodes[r] == 0:
                        continue
                    for k in range(3):
                        if nodes[k] == 0:
                            continue
                        g[nodes[r] - 1, nodes[k] - 1] += row[k]
        si = self.node(src) - 1
        g[si, si] += 1.0 / src_r
        su = self.node(sup) - 1
        g[su, su] += 1.0 / sup_r
        b = np.zeros(n, dtype=complex)
        b[si] = 1.0 / src_r
        res = []
        for f in freqs:
            vv = np.linalg.solve(g + 2j * np.pi * f * c, b)
            res.append(vv[self.node(out) - 1])
        return np.array(res)


# ---------------------------------------------------------------------------
# The three pedal families. Each takes the 48 kHz input in digital units and
# returns the 48 kHz output in volts.


def _prep(x, p):
    ratio = p.get("oversample", 8)
    v = np.asarray(x, dtype=np.float64) * p.get("input_volts", 1.0)
    # input coupling capacitor into the stage bias resistor
    v = analog_filter(*highpass1(p.get("input_hp", 20.0)), v, FS)
    return v, ratio, 1.0 / (FS * ratio)


def opamp_od(x, p):
    """Op-amp overdrive: diodes across the feedback resistor, series R-C to ground.

    The ideal op-amp holds its inverting input at v_in, so the ground leg
    (R4 + C4) draws i = v_in * sC4/(1 + sR4C4); that current flows through the
    feedback network Rf || Cf || diodes, whose voltage v_d obeys
    Cf dv_d/dt = i - v_d/Rf - f_D(v_d). Output = v_in + v_d, within the rails.
    """
    v, ratio, dt = _prep(x, p)
    vo = upsample(v, ratio)
    i_g = analog_filter(*series_rc_admittance(p["r4"], p["c4"]), vo, FS * ratio)
    isf, nvf, isr, nvr = diode_params(*p["diodes"])
    vd, _ = solve_diode_node(i_g, p["cf"], 1.0 / p["rf"], isf, nvf, isr, nvr, dt)
    out = rail_limit(vo + vd, p.get("rail", 4.0))
    out = downsample(out, ratio)
    return _od_tone(out, p)


def _od_tone(v, p):
    # passive R-C low-pass then an active treble shelf set by the tone knob
    v = analog_filter(*lowpass1(p.get("tone_lp", 723.0)), v, FS)
    v = analog_filter(*high_shelf(p.get("shelf_fc", 1500.0), p.get("treble_db", 6.0)), v, FS)
    return analog_filter(*highpass1(p.get("output_hp", 16.0)), v, FS)


def hard_clip(x, p):
    """Op-amp gain stage, then series R into shunt C || diodes to ground.

    Gain stage: 1 + (Rf || Cf) / (Rg + 1/sCg) with a single pole at the op-amp
    gain-bandwidth divided by the noise gain, output limited by the rails.
    Clipper node: C dv/dt = (u - v)/R - v/R_load - f_D(v).
    """
    v, ratio, dt = _prep(x, p)
    vo = upsample(v, ratio)
    fs_os = FS * ratio
    u = analog_filter(*noninverting_gain(p["rf"], p["cf"], p["rg"], p["cg"]), vo, fs_os)
    gbw = p.get("gbw")
    if gbw:
        noise_gain = 1.0 + p["rf"] / p["rg"]
        u = analog_filter(*lowpass1(gbw / noise_gain), u, fs_os)
    u = rail_limit(u, p.get("rail", 4.0))
    isf, nvf, isr, nvr = diode_params(*p["diodes"])
    r = p["r_series"]
    g = 1.0 / r + 1.0 / p.get("r_load", 1e6)
    vc, _ = solve_diode_node(u / r, p["c_shunt"], g, isf, nvf, isr, nvr, dt)
    out = downsample(vc, ratio)
    tone = p.get("tone", ("muff", 0.5))
    if tone[0] == "muff":
        b, a = muff_tone(2.2e3, 10e-9, 6.8e3, 22e-9, 20e3, tone[1])
        if len(tone) > 2:
            b, a = muff_tone(*tone[2], tone[1])
    else:  # ("lp", cutoff)
        b, a = lowpass1(tone[1])
    out = analog_filter(b, a, out, FS)
    return analog_filter(*highpass1(p.get("output_hp", 16.0)), out, FS)


def fuzz_netlist(p):
    """Two-transistor feedback fuzz: Q1 common emitter, collector straight into Q2's
    base, Q2's emitter degenerated by the fuzz pot (partly bypassed by a large
    capacitor) and fed back to Q1's base through R_fb; the input is AC-coupled
    into Q1's base, which is where the bias shift happens."""
    nl = Netlist()
    nl.node("in")
    nl.node("vcc")
    nl.c("in", "b1", p.get("c_in", 2.2e-6))
    nl.q("c1", "b1", "gnd", p["q1"])
    nl.r("vcc", "c1", p.get("rc1", 33e3))
    nl.q("c2", "c1", "e2", p["q2"])
    nl.r("vcc", "x", p.get("rc2", 8.2e3))
    nl.r("x", "c2", p.get("rc2b", 470.0))
    f = p["fuzz"]
    rpot = p.get("fuzz_pot", 1e3)
    nl.r("e2", "w", (1.0 - f) * rpot + 10.0)
    nl.r("w", "gnd", f * rpot + 10.0)
    nl.c("w", "gnd", p.get("c_e", 20e-6))
    nl.r("e2", "b1", p.get("r_fb", 100e3))
    nl.c("x", "out", p.get("c_out", 10e-9))
    nl.r("out", "gnd", p.get("r_vol", 500e3))
    return nl


def fuzz_operating_point(p, settle=0.5):
    """Node voltages at rest: power the circuit up with a supply ramp and let it settle."""
    ratio = p.get("oversample", 8)
    dt = 1.0 / (FS * ratio)
    nl = fuzz_netlist(p)
    n_ramp = int(settle * FS * ratio)
    ramp = np.minimum(1.0, np.arange(2 * n_ramp) / n_ramp) * p.get("vcc", 9.0)
    n, el, va = nl.arrays()
    _, v, _ = simulate_network(n, el, va, nl.node("in"), 1.0 / p.get("source_r", 5e3),
                               np.zeros(2 * n_ramp), nl.node("vcc"), 1.0 / 5.0, ramp,
                               nl.node("out"), dt, np.zeros(n))
    return nl, v


def fuzz(x, p, return_state=False):
    ratio = p.get("oversample", 8)
    dt = 1.0 / (FS * ratio)
    nl, v0 = fuzz_operating_point(p)
    vin = upsample(np.asarray(x, np.float64) * p.get("input_volts", 1.0), ratio)
    n, el, va = nl.arrays()
    supply = np.full(vin.shape[0], p.get("vcc", 9.0))
    out, v_end, _ = simulate_network(n, el, va, nl.node("in"), 1.0 / p.get("source_r", 5e3),
                                     vin, nl.node("vcc"), 1.0 / 5.0, supply,
                                     nl.node("out"), dt, v0)
    out = downsample(out, ratio)
    tone = p.get("tone_lp")
    if tone:
        out = analog_filter(*lowpass1(tone), out, FS)
    out = analog_filter(*highpass1(p.get("output_hp", 16.0)), out, FS)
    if return_state:
        return out, v0, v_end
    return out


FAMILIES = {"opamp_od": opamp_od, "hard_clip": hard_clip, "fuzz": fuzz}


def render(family, x, params):
    return FAMILIES[family](x, params)
