#!/usr/bin/env python3
"""Runs the test stages one after another and closes with one total line.

usage: total.py COMMAND...

Each COMMAND is a shell command whose output passes through unchanged.
Its counts come from its closing line: "NAME: N passed, M failed" (the
black-box, docs and install checks), the same with ", K skipped" after it
(the session cases, some of which need privileges a machine may not
give), or GoogleTest's "[  PASSED  ] N tests" and "[  FAILED  ] M tests".
A stage that exits non-zero counts as at least one failure, also when it
printed no counts (a crash, a build error). The total line names the
skipped cases only when some stage skipped any.
Every stage runs even after one fails; the exit status is 1 when any did.
"""

import re
import subprocess
import sys

OURS = re.compile(r"^\w+: (\d+) passed, (\d+) failed(?:, (\d+) skipped)?\b")
GTEST = re.compile(r"^\[  (PASSED|FAILED)  \] (\d+) tests?\b")


def counts(lines):
    """(passed, failed, skipped) read from a stage's output."""
    passed = failed = skipped = 0
    for line in lines:
        ours = OURS.match(line)
        if ours:
            passed, failed, skipped = (int(n or 0) for n in ours.groups())
        gtest = GTEST.match(line)
        if gtest and gtest.group(1) == "PASSED":
            passed = int(gtest.group(2))
        elif gtest:
            failed = int(gtest.group(2))
    return passed, failed, skipped


def run_stage(command):
    process = subprocess.Popen(command, shell=True, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace")
    lines = []
    for line in process.stdout:
        sys.stdout.write(line)
        sys.stdout.flush()
        lines.append(line.rstrip("\n"))
    status = process.wait()
    passed, failed, skipped = counts(lines)
    if status != 0 and failed == 0:
        print(f"stage failed with exit status {status}: {command}", flush=True)
        failed = 1
    return passed, failed, skipped


def main():
    passed = failed = skipped = 0
    for command in sys.argv[1:]:
        p, f, k = run_stage(command)
        passed, failed, skipped = passed + p, failed + f, skipped + k
    print(f"total: {passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
