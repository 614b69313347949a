#!/usr/bin/env python3
"""Differential test: random programs from gen.py run on brindlewharf and
on guile; their standard output and success must agree.

usage: run.py BINARY [--count N] [--seed S] [--batch B] [-j JOBS] [--library]

With --library the programs are random calls of the lib/ procedures that
guile also has (libgen.py) instead of random programs of the core dialect.

Programs run in batches (one file, one process per system); a batch whose
outputs differ is run again program by program to name the ones that
disagree. Each disagreement is written to difftest-failures/ as a program
file beside the two outputs."""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import libgen  # noqa: E402
from gen import Program  # noqa: E402

# What guile lacks of the common subset.
GUILE_PRELUDE = """(define (fold-left f acc l) (if (null? l) acc (fold-left f (f acc (car l)) (cdr l))))
"""
# Text before every file of programs, for brindlewharf and for guile, and
# the generator: set by main for --library.
OURS_PRELUDE = ""
GENERATOR = Program


def program_text(seed):
    return GENERATOR(seed, prefix=f"q{seed}_").text()


def marked(seed):
    return f'(display "@@ {seed}") (newline)\n' + program_text(seed)


def run(cmd, text, cwd):
    try:
        p = subprocess.run(cmd, input=text.encode(), capture_output=True, cwd=cwd, timeout=120)
    except subprocess.TimeoutExpired:
        return b"[timed out]", False
    return p.stdout, p.returncode == 0


def run_both(binary, text):
    with tempfile.TemporaryDirectory(prefix="bwdiff-") as cwd:
        ours = run([binary], OURS_PRELUDE + text, cwd)
        path = os.path.join(cwd, "prog.scm")
        with open(path, "w") as f:
            f.write(GUILE_PRELUDE + text)
        theirs = run(["guile", "--no-auto-compile", "-s", path], "", cwd)
    return ours, theirs


def check_batch(binary, seeds):
    """Seeds of the programs whose results differ."""
    ours, theirs = run_both(binary, "".join(marked(s) for s in seeds))
    if ours == theirs:
        return []
    return [s for s in seeds if (lambda o, t: o != t)(*run_both(binary, program_text(s)))]


def save_failure(seed, binary, folder):
    os.makedirs(folder, exist_ok=True)
    text = program_text(seed)
    (ours, ok1), (theirs, ok2) = run_both(binary, text)
    base = os.path.join(folder, f"prog-{seed}")
    with open(base + ".scm", "w") as f:
        f.write(text)
    with open(base + ".brindlewharf", "wb") as f:
        f.write(ours + (b"" if ok1 else b"\n[failed]\n"))
    with open(base + ".guile", "wb") as f:
        f.write(theirs + (b"" if ok2 else b"\n[failed]\n"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--batch", type=int, default=50)
    parser.add_argument("-j", dest="jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--failures", default="difftest-failures")
    parser.add_argument("--library", action="store_true")
    args = parser.parse_args()
    if args.library:
        global GENERATOR, OURS_PRELUDE, GUILE_PRELUDE
        GENERATOR, OURS_PRELUDE = libgen.LibProgram, libgen.OURS_PRELUDE
        GUILE_PRELUDE = libgen.GUILE_PRELUDE
    binary = os.path.abspath(args.binary)
    seeds = list(range(args.seed, args.seed + args.count))
    batches = [seeds[i:i + args.batch] for i in range(0, len(seeds), args.batch)]
    differing = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for found in pool.map(lambda b: check_batch(binary, b), batches):
            differing += found
    for seed in differing:
        save_failure(seed, binary, args.failures)
        print(f"DIFFER program {seed}: see {args.failures}/prog-{seed}.*")
    label = "difftest library" if args.library else "difftest"
    print(f"{label}: {len(seeds) - len(differing)} passed, {len(differing)} failed")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
