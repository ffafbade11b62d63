#!/usr/bin/env python3
"""Ctrl+A and Open in the drawn file chooser on a large folder, for each bench_file_chooser given, one
after the other in one run (the reference's first, then this build's); prints each one's line and the
ratios of its medians (wall clock, main thread's processor time) to the first one's.

Usage: bench/file_chooser.py BENCH [BENCH ...] [--files 50000] [--rounds 3]
"""
import argparse
import re
import subprocess

parser = argparse.ArgumentParser()
parser.add_argument("benches", nargs="+")
parser.add_argument("--files", type=int, default=50000)
parser.add_argument("--rounds", type=int, default=3)
args = parser.parse_args()

medians = []
for bench in args.benches:
    out = subprocess.run([bench, "--files", str(args.files), "--rounds", str(args.rounds)],
                         check=True, capture_output=True, text=True).stdout.strip()
    medians.append([int(m) for m in re.findall(r"median (\d+) ms", out)])
    print("%s\n  %s" % (bench, out))
for bench, median in zip(args.benches[1:], medians[1:]):
    print("%s / %s: wall clock %.3f, processor time %.3f"
          % (bench, args.benches[0], median[0] / max(1, medians[0][0]), median[1] / max(1, medians[0][1])))
