#!/usr/bin/env python3
"""Drives brindlewharf-repl on real pseudo-terminals, as a user would.

usage: run.py BUILD_DIR [--sanitized] [-k SUBSTRING] [-j JOBS]

BUILD_DIR holds brindlewharf-repl and the brindlewharf it runs. Each case
gets a fresh directory with its own HOME (the history file) and
XDG_RUNTIME_DIR (the session's private directory), and a terminal of its
own whose controlling process is the session, so Ctrl-C raises SIGINT as
on a real terminal. Output is compared after dropping the terminal's
escape sequences and carriage returns. Waits have generous time-outs and
nothing is timed: a slow machine makes a case slower, never failing.
A case that needs what this machine does not allow is skipped, with why.
"""

import argparse
import concurrent.futures
import os
import sys

import harness
from harness import CASES, run_case
import cases_basic  # noqa: F401  (each module of cases registers its own)
import cases_state  # noqa: F401
import cases_editing  # noqa: F401
import cases_errors  # noqa: F401


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("-k", dest="keyword", default="")
    parser.add_argument("-j", dest="jobs", type=int, default=4)
    args = parser.parse_args()
    harness.REPL = os.path.abspath(os.path.join(args.build, "brindlewharf-repl"))
    harness.SANITIZED = args.sanitized
    os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    selected = [c for c in CASES if args.keyword in c.__name__]
    tally = {"passed": 0, "failed": 0, "skipped": 0}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for function, (outcome, text) in zip(selected, pool.map(run_case, selected)):
            tally[outcome] += 1
            if outcome == "skipped":
                print(f"SKIP {function.__name__}: {text}")
            elif outcome == "failed":
                print(f"FAIL {function.__name__}\n  " + text.replace("\n", "\n  "))
    print(f"session: {tally['passed']} passed, {tally['failed']} failed, {tally['skipped']} skipped")
    return 1 if tally["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
