#!/usr/bin/python3
"""Writes the reference values the finite-height radiation tests compare with.

For a small panel of four strips of height 1.2 m, flat and curved, integrates every strip's
3-D dipole sheet over its height with mpmath's adaptive quadrature at 30 digits, independently
of the C++ code:

  q = sum_n 2 p_n dx a_n / (4 pi) * integral over t of (1 + jkR) exp(-jkR) / R^3 dt

where rho_n is the strip's horizontal distance to the listener, a_n the part of it along the
strip's normal, t the height along the strip relative to the listener and R^2 = rho_n^2 + t^2.
The integral runs over pieces of at most 2 rad of phase in the variable t = rho sinh(s), so
mpmath's quadrature meets a smooth integrand on every piece.

Writes radiation3d.txt next to this script: a header line per panel ("panel CURVATURE"), then
one line per listener point and frequency: distance height angle f Re(q) Im(q).
Needs Debian's python3-mpmath. Run: tests/data/make_radiation3d_reference.py (about a minute)
"""
import math
import multiprocessing
import os

import mpmath as mp

HERE = os.path.dirname(os.path.abspath(__file__))
C = 343.0
HEIGHT = 1.2
PITCH = 0.1
STRIPS = 4
DISTANCES = [0.05, 0.4, 3.0, 100.0]
HEIGHTS = [0.0, 0.45, 0.6, 0.9, 4.0]
ANGLES = [0.0, 40.0, 85.0, 150.0]
FREQUENCIES = [10.0, 150.0, 2000.0, 20000.0, 100000.0]
CURVATURES = [math.inf, 0.5]


def drive(n):
    return mp.mpf(n + 1)


def sources(curvature):
    """Strip centres and normals: arc length along the panel equals the flat position."""
    out = []
    for n in range(STRIPS):
        s = mp.mpf((n - (STRIPS - 1) / 2) * PITCH)
        if math.isinf(curvature):
            out.append((s, mp.mpf(0), mp.mpf(0), mp.mpf(1)))
        else:
            rc = mp.mpf(curvature)
            alpha = s / rc
            out.append((rc * mp.sin(alpha), rc * mp.cos(alpha) - rc, mp.sin(alpha), mp.cos(alpha)))
    return out


def height_integral(k, rho, t1, t2):
    """integral from t1 to t2 of (1 + jkR) exp(-jkR) / R^3 dt, R^2 = rho^2 + t^2."""
    def f(s):
        c = mp.cosh(s)
        R = rho * c
        return (1 + 1j * k * R) * mp.exp(-1j * k * R) / (rho * rho * c * c)

    s1, s2 = mp.asinh(t1 / rho), mp.asinh(t2 / rho)
    cuts = [s1]
    s = s1
    while s < s2:
        # The phase k*rho*cosh(s) changes by at most about 2 rad per piece; pieces at most 0.5 long.
        slope = k * rho * abs(mp.sinh(s)) + k * rho * abs(mp.sinh(min(s + mp.mpf(0.5), s2)))
        step = min(mp.mpf(0.5), 2 / max(slope, mp.mpf(1e-30)))
        s = min(s + step, s2)
        cuts.append(s)
    return mp.quad(f, cuts)


def point_response(args):
    curvature, r, z, phi, f = args
    mp.mp.dps = 30
    theta = phi * math.pi / 180  # the radians as the program forms them
    x, y = mp.mpf(r * math.sin(theta)), mp.mpf(r * math.cos(theta))
    k = mp.mpf(2 * math.pi * f / C)
    q = mp.mpc(0)
    for n, (sx, sy, nx, ny) in enumerate(sources(curvature)):
        dxs, dys = x - sx, y - sy
        rho = mp.sqrt(dxs * dxs + dys * dys)
        a = nx * dxs + ny * dys
        I = height_integral(k, rho, mp.mpf(-HEIGHT / 2 - z), mp.mpf(HEIGHT / 2 - z))
        q += 2 * drive(n) * PITCH * a / (4 * mp.pi) * I
    return q


def main():
    path = os.path.join(HERE, "radiation3d.txt")
    with multiprocessing.Pool() as pool, open(path, "w") as out:
        out.write("# 4 strips, pitch 0.1 m, height 1.2 m, drive n + 1 for strip n from the left;\n")
        out.write("# per panel: distance (m) height (m) angle (deg) f (Hz) Re q Im q\n")
        for curvature in CURVATURES:
            cases = [(curvature, r, z, phi, f) for r in DISTANCES for z in HEIGHTS
                     for phi in ANGLES for f in FREQUENCIES]
            out.write(f"panel {curvature!r}\n")
            for case, q in zip(cases, pool.map(point_response, cases)):
                _, r, z, phi, f = case
                out.write(f"{r!r} {z!r} {phi!r} {f!r} {float(q.real)!r} {float(q.imag)!r}\n")


if __name__ == "__main__":
    main()
