#!/usr/bin/env python3
"""What the session's worker costs over the plain interpreter: each bench
program run as `brindlewharf < PROG` and as `brindlewharf-repl PROG`, in
turns, round after round, pinned to one processor where taskset is there.

The user time of one short run is the kernel's tick-sampled share of its
CPU time, and this machine's fresh-memory faults vary from run to run, so
a round sums every program and the figure quoted is the median of the
rounds' ratios, with its quartiles. Wall time, beside it, is the sum of
each program's median wall time. The first run after another program
pays for the memory that one freed (on this machine up to a second and
more, in the kernel), so each program runs once untimed before its pair.

    python3 bench/worker_cost.py [BUILD] [--rounds N] [--cpu C]
"""

import argparse
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def programs():
    found = glob.glob(os.path.join(ROOT, "bench", "programs", "*.scm"))
    return sorted(p for p in found if not p.endswith((".guile.scm", "startup.scm")))


def timed(argv, stdin_path=None):
    """User and wall seconds of one run, which must print the expected output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    start = time.perf_counter()
    with open(stdin_path or os.devnull, "rb") as stdin:
        done = subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE, cwd=ROOT)
    wall = time.perf_counter() - start
    user = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before
    return user, wall, done.stdout


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return f"{statistics.median(values):.4f} (quartiles {q[0]:.4f} to {q[2]:.4f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--rounds", type=int, default=25)
    parser.add_argument("--cpu", default="3", help="the processor to pin to, where taskset is installed")
    args = parser.parse_args()
    plain = os.path.abspath(os.path.join(args.build, "brindlewharf"))
    repl = os.path.abspath(os.path.join(args.build, "brindlewharf-repl"))
    pin = ["taskset", "-c", args.cpu] if shutil.which("taskset") else []
    progs = programs()
    expected = {}
    for p in progs:
        with open(p[:-4] + ".out", "rb") as f:
            expected[p] = f.read()
    user_ratios = []
    walls = {"plain": {p: [] for p in progs}, "repl": {p: [] for p in progs}}
    for r in range(args.rounds + 1):  # the first round warms up
        totals = {"plain": 0.0, "repl": 0.0}
        for p in progs:
            timed(pin + [plain], p)
            runs = [("plain", pin + [plain], p), ("repl", pin + [repl, p], None)]
            if r % 2:
                runs.reverse()
            for name, argv, stdin_path in runs:
                user, wall, out = timed(argv, stdin_path)
                if out != expected[p]:
                    sys.exit(f"{name} printed the wrong output for {os.path.basename(p)}")
                totals[name] += user
                if r > 0:
                    walls[name][p].append(wall)
        if r == 0:
            continue
        user_ratios.append(totals["repl"] / totals["plain"])
        print(f"round {r}: user {totals['repl']:.3f} s against {totals['plain']:.3f} s, "
              f"ratio {user_ratios[-1]:.4f}", flush=True)
    print(f"brindlewharf-repl FILE / brindlewharf over {len(progs)} programs, {args.rounds} rounds"
          f"{' pinned to cpu ' + args.cpu if pin else ''}:")
    print(f"  user time: {quartiles(user_ratios)}")
    wall = {name: sum(statistics.median(w) for w in walls[name].values()) for name in walls}
    print(f"  wall time: {wall['repl']:.3f} s against {wall['plain']:.3f} s, ratio {wall['repl'] / wall['plain']:.4f}")


if __name__ == "__main__":
    sys.exit(main())
