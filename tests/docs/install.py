#!/usr/bin/env python3
"""`make install` into temporary places: with PREFIX alone and with DESTDIR
and PREFIX together, the binary must run and the manual page must render."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def install(**variables):
    command = ["make", "-s", "-C", ROOT, "install"] + [f"{k}={v}" for k, v in variables.items()]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def problems_in(root):
    problems = []
    binary = os.path.join(root, "bin", "brindlewharf")
    page = os.path.join(root, "share", "man", "man1", "brindlewharf.1")
    if not os.access(binary, os.X_OK):
        return [f"{binary}: missing or not executable"]
    out = subprocess.run([binary], input=b"(define (sq x) (* x x)) (sq 12)",
                         capture_output=True).stdout
    if out != b"144\n":
        problems.append(f"{binary} printed {out!r}")
    if not os.path.isfile(page):
        return problems + [f"{page}: missing"]
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C")
    shown = subprocess.run(["man", "-l", page], capture_output=True, env=env)
    text = shown.stdout.decode("utf-8", "replace")
    if shown.returncode != 0 or "brindlewharf - interpreter" not in text or "DIAGNOSTICS" not in text:
        problems.append(f"man -l {page} failed: {shown.stderr[:300]!r}")
    return problems


def main():
    problems = []
    with tempfile.TemporaryDirectory(prefix="bwinstall-") as top:
        prefix = os.path.join(top, "prefix")
        install(PREFIX=prefix)
        problems += problems_in(prefix)

        stage = os.path.join(top, "stage")
        install(DESTDIR=stage, PREFIX="/opt/bw")
        problems += problems_in(os.path.join(stage, "opt", "bw"))
    for p in problems:
        print("FAIL install: " + p)
    print(f"install: {'failed' if problems else 'passed'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
