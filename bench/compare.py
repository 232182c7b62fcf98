#!/usr/bin/python3
"""Prints the side-by-side table of `make bench`: the radiation sum per term, tamblor on one
core and on all cores against the numpy/scipy peer, as ratios, plus the other figures.
Usage: bench/compare.py MODEL.json PRESS.json PEER.json
"""
import json
import os
import sys


def load(path):
    with open(path) as f:
        return json.load(f)


def main():
    model, press, peer = (load(p) for p in sys.argv[1:4])
    # With repetitions, each case's median stands for it (the machine may be shared and noisy).
    runs = {}
    for b in model["benchmarks"] + press["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        runs[b.get("run_name", b["name"])] = b
    cores = os.cpu_count()
    print(f"Machine: {cores} cores (all-core figures scale with the cores a machine has)\n")
    print("| strips × angles | tamblor, 1 core | tamblor, all cores | numpy/scipy | peer ÷ 1 core | peer ÷ all cores |")
    print("|---|---|---|---|---|---|")
    for case in peer:
        s, a = case["strips"], case["angles"]
        one = runs[f"eslout/strips:{s}/angles:{a}/threads:1/real_time"]["per_term"] * 1e9
        all_ = runs[f"eslout/strips:{s}/angles:{a}/threads:0/real_time"]["per_term"] * 1e9
        ref = case["seconds_per_term"] * 1e9
        print(f"| {s} × {a} | {one:.1f} ns/term | {all_:.2f} ns/term | {ref:.0f} ns/term | "
              f"{ref / one:.0f}× | {ref / all_:.0f}× |")
    big = runs["eslout/strips:1000/angles:181/threads:0/real_time"]
    print(f"\neslout, 1000 strips × 181 angles on all cores: {big['real_time'] / 1e6:.3f} s per call")
    print("\n| Hankel H1(2) per value | tamblor | j1 + y1 |")
    print("|---|---|---|")
    for rng in ("whole_range", "series_range", "interval_range", "radiation_range"):
        fast = runs[f"hankel_fast/{rng}"]["per_value"] * 1e9
        batch = runs[f"hankel_batch/{rng}"]["per_value"] * 1e9
        libm = runs.get(f"hankel_libm/{rng}")  # timed over the whole and the radiation range only
        libm_text = f"{libm['per_value'] * 1e9:.1f} ns" if libm else ""
        print(f"| {rng}: one at a time / batch | {fast:.1f} / {batch:.1f} ns | {libm_text} |")
    for name in ("network/eslfilt", "network/eslfiltpar"):
        print(f"\n{name.split('/')[1]} (default design): {runs[name]['real_time']:.1f} µs", end="")
    print()
    for name, label in (("press/strips:96/angles:5/real_time", "default design"),
                        ("press/strips:1000/angles:181/real_time", "1000 strips × 181 angles")):
        print(f"\nWhole press, {label}, both plots replotted: {runs[name]['real_time']:.1f} ms", end="")
    print()


if __name__ == "__main__":
    main()
