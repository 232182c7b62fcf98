#!/usr/bin/python3
"""Draws docs/radiation3d.png: the default design's on-axis response at 3 m with the 2-D model
(infinitely tall strips) and the 3-D model (the panel's 1.2 m height), side by side, each with
the other model's curve in grey behind it.

Runs tamblor-sim from the build folder for the figures and ImageMagick's convert to draw.
Usage: docs/make_radiation3d_figure.py BUILD_DIR [OUTPUT.png]
"""
import json
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 1200, 460
PANEL_W, PANEL_H = 500, 330
TOP = 60
LEFT = [80, 680]
F_LOW, F_HIGH = 10.0, 100000.0
DB_LOW, DB_HIGH = 50.0, 100.0


def on_axis(sim, radiation):
    out = subprocess.run([sim, "--json", "--directivity", "--grid", "dense", "--step", "90",
                          "--radiation", radiation], check=True, capture_output=True, text=True)
    d = json.loads(out.stdout)["directivity"]
    return d["f"], d["on_axis"]


def x_of(left, f):
    return left + PANEL_W * math.log10(f / F_LOW) / math.log10(F_HIGH / F_LOW)


def y_of(level):
    level = min(max(level, DB_LOW), DB_HIGH)
    return TOP + PANEL_H * (DB_HIGH - level) / (DB_HIGH - DB_LOW)


def polyline(left, f, level):
    return "polyline " + " ".join(f"{x_of(left, a):.1f},{y_of(b):.1f}" for a, b in zip(f, level))


def text(x, y, words):
    return ["-draw", f"text {x:.0f},{y:.0f} '{words}'"]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "radiation3d.png")
    sim = os.path.join(build, "tamblor-sim")
    curves = {"2d": on_axis(sim, "2d"), "3d": on_axis(sim, "3d")}
    titles = {"2d": "2-D model: infinitely tall strips", "3d": "3-D model: strips 1.2 m tall"}
    args = ["convert", "-size", f"{WIDTH}x{HEIGHT}", "xc:white", "-font", "DejaVu-Sans"]
    for left, (name, other) in zip(LEFT, (("2d", "3d"), ("3d", "2d"))):
        grid = []
        for decade in range(1, 6):
            for m in range(1, 10):
                f = m * 10.0 ** decade
                if F_LOW <= f <= F_HIGH:
                    x = x_of(left, f)
                    grid.append(f"line {x:.1f},{TOP} {x:.1f},{TOP + PANEL_H}")
        for level in range(int(DB_LOW), int(DB_HIGH) + 1, 10):
            y = y_of(level)
            grid.append(f"line {left},{y:.1f} {left + PANEL_W},{y:.1f}")
        args += ["-stroke", "#DDDDDD", "-strokewidth", "1", "-fill", "none",
                 "-draw", " ".join(grid)]
        args += ["-stroke", "black", "-draw",
                 f"rectangle {left},{TOP} {left + PANEL_W},{TOP + PANEL_H}"]
        args += ["-fill", "none", "-stroke", "#AAAAAA", "-strokewidth", "1.5",
                 "-draw", polyline(left, *curves[other])]
        args += ["-stroke", "#0072BD", "-strokewidth", "2", "-draw", polyline(left, *curves[name])]
        args += ["-stroke", "none", "-fill", "black", "-pointsize", "17"]
        args += text(left, TOP - 24, titles[name])
        args += ["-pointsize", "13"]
        for decade, label in zip(range(1, 6), ("10", "100", "1k", "10k", "100k")):
            args += text(x_of(left, 10.0 ** decade) - 10, TOP + PANEL_H + 20, label)
        for level in range(int(DB_LOW), int(DB_HIGH) + 1, 10):
            args += text(left - 30, y_of(level) + 5, str(level))
        args += text(left + PANEL_W / 2 - 50, TOP + PANEL_H + 42, "Frequency (Hz)")
        args += text(left - 60, TOP - 8, "dB re 20 µPa")
        args += ["-fill", "#0072BD"]
        args += text(left + 20, TOP + 24, f"on axis at 3 m, {name.upper()[0]}-D model")
        args += ["-fill", "#888888"]
        args += text(left + 20, TOP + 44, f"{other.upper()[0]}-D model, for comparison")
    args += ["-fill", "black", "-pointsize", "13"]
    args += text(LEFT[0], HEIGHT - 16, "Default design (1.2 m × 28.8 cm, 2.83 V), listener at "
                 "the height of the panel centre, dense grid (48 points per octave)")
    args.append(out)
    subprocess.run(args, check=True)
    print("figure:", out)


if __name__ == "__main__":
    main()
