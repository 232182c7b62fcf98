#!/usr/bin/python3
"""The same panel model written the way a designer would in numpy/scipy, timed on the cases of
model_bench, so `make bench` can print the two side by side. Prints JSON: per case, the
seconds per call of the radiation sum and per term.

The model: ladder network as in the program (first frequency replaced by the second, first
resistor doubled, the backward sweep and the running product), then the 2-D line-dipole sum
over strips with scipy.special.hankel2(1, k r), vectorised over strips and frequencies.
"""
import json
import sys
import time

import numpy as np
from scipy.special import hankel2

STRIPS = {96: [16, 8, 8, 8, 8, 8], 300: [60, 24, 24, 24, 24, 24], 1000: [200, 80, 80, 80, 80, 80]}
ANGLES = {1: [0.0], 5: [0.0, 15.0, 30.0, 45.0, 60.0], 181: list(np.arange(-180.0, 180.1, 2.0))}


def omega():
    return 2 * np.pi * 10 ** np.linspace(1, 5, 101)


def eslfilt(w, d, h, dx, Nx, R, Ntrafo, Vstatic):
    w = w.copy(); w[0] = w[1]
    perm, p0 = 8.85419e-12, 2e-05
    dc = perm * h * dx / 2 / d
    Vesl = np.sqrt(8) * Ntrafo
    Nx = np.asarray(Nx, float); C = Nx * dc; C[1:] *= 2
    R = np.asarray(R, float).copy(); R[0] *= 2
    Z = 1 / (1j * np.outer(w, C))
    Ns = len(Nx)
    G = np.ones_like(Z)
    G[:, -1] = Z[:, -1] / (Z[:, -1] + R[Ns - 1]); Z[:, -1] += R[Ns - 1]
    for n in range(Ns - 2, -1, -1):
        Z[:, n] = Z[:, n] * Z[:, n + 1] / (Z[:, n] + Z[:, n + 1])
        G[:, n] = Z[:, n] / (Z[:, n] + R[n]); Z[:, n] += R[n]
    G = np.cumprod(G, axis=1)
    index = [n for n in list(range(Ns, 0, -1)) + list(range(2, Ns + 1)) for _ in range(int(Nx[n - 1]))]
    c = perm * Vstatic * Vesl / d / d / p0 / 2
    return c * G[:, np.array(index) - 1]


def eslout(w, p, dx, phi, r):
    nx = p.shape[1]
    xx = np.arange(1, nx + 1) * dx; xx -= xx.mean()
    K = w / 343.0; K[0] = K[1]
    q = np.zeros((len(w), len(phi)), complex)
    for i, angle in enumerate(phi):
        theta = angle * np.pi / 180
        xr, yr = r * np.sin(theta), r * np.cos(theta)
        R = np.sqrt((xr - xx) ** 2 + yr ** 2)
        CS = yr / R
        q[:, i] = np.sum(-1j * np.pi * p * np.outer(K, CS) * hankel2(1, np.outer(K, R)), axis=1)
    return q * dx / 2 / np.pi


def main():
    w = omega()
    results = []
    budget = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0  # seconds of timing per case
    for strips, Nx in STRIPS.items():
        p = eslfilt(w, 1.5e-3, 1.2, 3e-3, Nx, [1e3, 47e3, 100e3, 150e3, 220e3, 330e3], 100.0, 5000.0)
        for angles, phi in ANGLES.items():
            calls, start = 0, time.perf_counter()
            while True:
                eslout(w, p, 3e-3, phi, 3.0)
                calls += 1
                elapsed = time.perf_counter() - start
                if elapsed >= budget:
                    break
            per_call = elapsed / calls
            results.append({"strips": strips, "angles": angles, "seconds_per_call": per_call,
                            "seconds_per_term": per_call / (101 * strips * angles)})
    json.dump(results, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
