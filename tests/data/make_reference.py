#!/usr/bin/python3
"""Writes the high-precision reference values the model tests compare with.

Evaluates the panel model and the Hankel function H1(2) = J1 - j*Y1 with mpmath at 40 digits,
independently of the C++ code, and writes plain text files next to this script:

  hankel.txt     x  Re H  Im H          one line per argument
  panels.txt     one block per panel (see read_panels in the tests)

Needs Debian's python3-mpmath. Inputs that the program forms in double precision (the scaled
field values, the angle in radians) are formed here with the same double operations, then
taken exactly into mpmath, so the comparison measures the model's arithmetic, not its input.
Run: tests/data/make_reference.py [--hankel-only]   (takes about two minutes)
"""
import math
import os
import random
import sys

import mpmath as mp

mp.mp.dps = 40
HERE = os.path.dirname(os.path.abspath(__file__))


def hankel(x):
    x = mp.mpf(x)
    return mp.besselj(1, x) - 1j * mp.bessely(1, x)


def hankel_arguments():
    xs = set()
    n = 400
    for k in range(n + 1):  # log-spaced from 1e-3 to 2e4
        xs.add(float(10 ** (-3 + k * (math.log10(2e4) + 3) / n)))
    for k in [1, 2, 3, 4, 5, 10, 50, 100, 500, 1000, 3000, 6000]:
        for zero in (mp.besseljzero(1, k), mp.besselyzero(1, k)):
            z = float(zero)
            if z <= 2e4:
                for offset in (0.0, 1e-9, -1e-6, 1e-3):
                    xs.add(z + offset)
    # Where a fast method switches between forms: whole numbers up to 16 and the quadrant
    # boundaries of the sine-cosine reduction, odd multiples of pi/4.
    switches = [float(x) for x in range(1, 17)] + [25.0, 100.0, 1000.0, 2e4]
    switches += [float((2 * m + 1) * mp.pi / 4) for m in (10, 11, 100, 101, 1000, 1001, 25000)]
    for x in switches:
        for offset in (-1e-12, -2**-52, 0.0, 2**-52, 1e-12):
            xs.add(x * (1 + offset))
    rng = random.Random(20261218)
    for _ in range(1500):  # spread over the whole range, log-uniform
        xs.add(10 ** rng.uniform(-3, math.log10(2e4)))
    return sorted(x for x in xs if 1e-3 <= x <= 2e4)


def omega():
    return [2 * mp.pi * mp.power(10, 1 + mp.mpf(4) * (k - 1) / 100) for k in range(1, 102)]


def strip_pressures(panel, w):
    perm, p0 = mp.mpf("8.85419e-12"), mp.mpf("2e-05")
    d, h, dx = (mp.mpf(panel[k]) for k in ("d", "h", "dx"))
    Nx = [int(n) for n in panel["Nx"]]
    Ns = len(Nx)
    r = [mp.mpf(x) for x in panel["R"]]
    r[0] = 2 * r[0]
    dc = perm * h * dx / 2 / d
    Vesl = mp.sqrt(8) * mp.mpf(panel["Ntrafo"])
    C = [Nx[k] * dc * (1 if k == 0 else 2) for k in range(Ns)]
    c = perm * mp.mpf(panel["Vstatic"]) * Vesl / (2 * d * d) / p0
    index = [n for n in list(range(Ns, 0, -1)) + list(range(2, Ns + 1)) for _ in range(Nx[n - 1])]
    rows = []
    for i in range(len(w)):
        omega_i = w[1] if i == 0 else w[i]
        Zc = [1 / (1j * omega_i * C[k]) for k in range(Ns)]
        if panel["network"] == 1:  # ladder: impedance seen into each stage from outside in
            Y = [None] * Ns
            Y[Ns - 1] = Zc[Ns - 1]
            for k in range(Ns - 2, -1, -1):
                beyond = Y[k + 1] + r[k + 1]
                Y[k] = Zc[k] * beyond / (Zc[k] + beyond)
            G, acc = [], mp.mpc(1)
            for k in range(Ns):
                acc *= Y[k] / (Y[k] + r[k])
                G.append(acc)
        else:
            G = [1 / (1 + 1j * omega_i * r[k] * C[k]) for k in range(Ns)]
        rows.append([c * G[n - 1] for n in index])
    return rows


def listener(panel, w, p):
    dx, dist = mp.mpf(panel["dx"]), mp.mpf(panel["r"])
    nx = len(p[0])
    xx = [(n - mp.mpf(nx + 1) / 2) * dx for n in range(1, nx + 1)]
    K = [wi / 343 for wi in w]
    K[0] = K[1]
    q = [[None] * len(panel["phi"]) for _ in w]
    for a, phi in enumerate(panel["phi"]):
        theta = mp.mpf(float(phi) * math.pi / 180)  # the radians as the program forms them
        xr, yr = dist * mp.sin(theta), dist * mp.cos(theta)
        R = [mp.sqrt((xr - x) ** 2 + yr ** 2) for x in xx]
        for i in range(len(w)):
            s = mp.mpc(0)
            for n in range(nx):
                s += p[i][n] * (yr / R[n]) * hankel(K[i] * R[n])
            q[i][a] = -1j * dx / 2 * K[i] * s
    return q


PANELS = [
    dict(name="one_strip_ladder", network=1, Nx=[1], R=[10e3], phi=[0, 30, 60, 90, 180]),
    dict(name="odd_ladder", network=1, Nx=[3, 2], R=[1e3, 47e3], phi=[0, 15, -45, 90, 180]),
    dict(name="even_parallel", network=2, Nx=[4, 3, 2], R=[1e3, 47e3, 100e3],
         phi=[0, 45, -90, 180, 360]),
    dict(name="even_ladder_extra_resistor", network=1, Nx=[2, 2, 1], R=[2.2e3, 22e3, 220e3, 999e3],
         phi=[0, 10, 170], r=1.5),
    dict(name="odd_parallel", network=2, Nx=[5, 1], R=[0.0, 330e3], phi=[0, -30], spacing=2.0),
]


def fmt(x):
    return repr(float(x))


def write_panels(path):
    w = omega()
    with open(path, "w") as out:
        out.write("# panel blocks: name, network, d h dx Ntrafo Vstatic r, Nx, R, phi, then p and q\n")
        for case in PANELS:
            panel = dict(d=case.get("spacing", 1.5) * 0.001, h=1.2, dx=3 * 0.001, Ntrafo=100.0,
                         Vstatic=5000.0, r=3.0)
            panel.update(case)
            panel["R"] = [x * 1.0 for x in panel["R"]]
            p = strip_pressures(panel, w)
            q = listener(panel, w, p)
            out.write(f"panel {panel['name']} {panel['network']}\n")
            out.write(" ".join(fmt(panel[k]) for k in ("d", "h", "dx", "Ntrafo", "Vstatic", "r")) + "\n")
            for key in ("Nx", "R", "phi"):
                out.write(f"{len(panel[key])} " + " ".join(fmt(v) for v in panel[key]) + "\n")
            for name, m in (("p", p), ("q", q)):
                out.write(f"{name} {len(m)} {len(m[0])}\n")
                for row in m:
                    out.write(" ".join(f"{fmt(z.real)} {fmt(z.imag)}" for z in row) + "\n")


def write_hankel(path):
    with open(path, "w") as out:
        out.write("# x Re(H1(2)(x)) Im(H1(2)(x)), 40-digit mpmath values rounded to double\n")
        for x in hankel_arguments():
            h = hankel(x)
            out.write(f"{fmt(x)} {fmt(h.real)} {fmt(h.imag)}\n")


if __name__ == "__main__":
    write_hankel(os.path.join(HERE, "hankel.txt"))
    if "--hankel-only" not in sys.argv:
        write_panels(os.path.join(HERE, "panels.txt"))
