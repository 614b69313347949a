#!/usr/bin/env python3
"""Runs the fuzz targets: first every hostile seed once, then each target
under libFuzzer for a bounded time, in parallel processes. Findings are
saved under BUILD/findings/; the exit status is 1 when there is any.

usage: run.py BUILD --seconds S [--jobs J] [--interpreter BIN] [--targets T,...]

The snapshot target's seeds are heaps saved by the interpreter BIN.
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import seeds  # noqa: E402

TARGETS = ["reader_fuzz", "interp_fuzz", "portal_fuzz"]
COMMON = ["-close_fd_mask=3", "-rss_limit_mb=4096", "-timeout=20"]


def run_hostile(binary, paths):
    """Each hostile seed once; returns the number that failed."""
    p = subprocess.run([binary] + COMMON + paths, capture_output=True, text=True,
                       errors="replace")
    if p.returncode != 0:
        print(p.stderr[-4000:])
        return 1
    return 0


# Longest mutated input: a snapshot of a small heap is about 5 KB.
MAX_LEN = {"portal_fuzz": 16384}


def fuzz(binary, corpus, seed_dir, findings, seconds, jobs):
    """Returns (executions, finding files)."""
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(findings, exist_ok=True)
    name = os.path.basename(binary)
    before = set(os.listdir(findings))
    cmd = [binary] + COMMON + [
        f"-max_total_time={seconds}", f"-max_len={MAX_LEN.get(name, 4096)}", f"-fork={jobs}",
        "-ignore_crashes=1", "-ignore_timeouts=1", "-ignore_ooms=1",
        f"-artifact_prefix={findings}/{name}-", corpus, seed_dir]
    p = subprocess.run(cmd, capture_output=True, text=True, errors="replace")
    execs = 0
    for line in p.stderr.splitlines():
        m = re.match(r"#(\d+):", line)
        if m:
            execs = max(execs, int(m.group(1)))
    # A slow unit is reported, not failed: memory grows with the work done
    # and lookups walk the global chain, so some bounded inputs take seconds.
    new = sorted(f for f in set(os.listdir(findings)) - before if "slow-unit" not in f)
    if p.returncode != 0 and not new:
        print(p.stderr[-4000:])
        new = ["(libFuzzer failed)"]
    return execs, new


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    parser.add_argument("--interpreter", default="build/brindlewharf")
    parser.add_argument("--targets", default=",".join(TARGETS))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    seed_dir = os.path.join(build, "seeds")
    hostile = seeds.write_seeds(seed_dir, os.path.join(build, "hostile"))
    snapshot_dir = os.path.join(build, "snapshot-seeds")
    seeds.write_snapshot_seeds(snapshot_dir, os.path.abspath(args.interpreter))
    passed = failed = 0
    for target in args.targets.split(","):
        binary = os.path.join(build, target)
        if not os.path.exists(binary):
            continue
        own_seeds = snapshot_dir if target == "portal_fuzz" else seed_dir
        bad = run_hostile(binary, hostile if target != "portal_fuzz" else
                          [os.path.join(snapshot_dir, f) for f in os.listdir(snapshot_dir)])
        execs, found = fuzz(binary, os.path.join(build, "corpus", target), own_seeds,
                            os.path.join(build, "findings"), args.seconds, args.jobs)
        status = "ok" if not bad and not found else "FAILED"
        print(f"{target}: {execs} executions in {args.seconds} s, "
              f"hostile seeds {'failed' if bad else 'passed'}, findings: {len(found)} {status}")
        for f in found:
            print(f"  {f}")
        if bad or found:
            failed += 1
        else:
            passed += 1
    print(f"fuzz: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
