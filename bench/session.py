#!/usr/bin/env python3
"""Times brindlewharf-repl on a pseudo-terminal: start-up (from starting the
program to its first prompt) and the time a datum takes from its Enter to
the next prompt, for states of several sizes. A datum whose evaluation
takes no time shows what the session adds: the pipe, the save of the state
and its report. Wall times, medians of several runs, on a shared machine.

usage: bench/session.py [BUILD_DIR] [--runs N]
"""

import argparse
import os
import pty
import select
import statistics
import sys
import tempfile
import time

PROMPT = b"brindlewharf> "


class Session:
    def __init__(self, repl, home):
        self.started = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": home}
            os.execve(repl, [repl], env)
        self.seen = b""

    def until_prompt(self):
        while not self.seen.endswith(PROMPT):
            select.select([self.fd], [], [])
            self.seen += os.read(self.fd, 65536)
        self.seen = b""
        return time.perf_counter()

    def type(self, line):
        started = time.perf_counter()
        os.write(self.fd, line.encode() + b"\r")
        return self.until_prompt() - started

    def end(self):
        os.write(self.fd, b"\x04")
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def summary(times):
    ms = sorted(t * 1000 for t in times)
    return f"median {statistics.median(ms):6.2f} ms (min {ms[0]:.2f}, max {ms[-1]:.2f})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    repl = os.path.abspath(os.path.join(args.build, "brindlewharf-repl"))
    with tempfile.TemporaryDirectory() as home:
        starts = []
        for _ in range(args.runs):
            s = Session(repl, home)
            starts.append(s.until_prompt() - s.started)
            s.end()
        print(f"start-up to the first prompt: {summary(starts)}")
        # Vectors of N words: the state is about 8 N bytes.
        for label, setup in [("fresh state", None), ("1 MB state", "(define v (make-vector 125000 0))"),
                             ("10 MB state", "(define v (make-vector 1250000 0))"),
                             ("50 MB state", "(define v (make-vector 6250000 0))")]:
            s = Session(repl, home)
            s.until_prompt()
            if setup:
                s.type(setup)
            times = [s.type("1") for _ in range(args.runs)]
            s.end()
            print(f"datum `1`, {label:12}: {summary(times)}")


if __name__ == "__main__":
    sys.exit(main())
