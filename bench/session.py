#!/usr/bin/env python3
"""Times brindlewharf-repl on a pseudo-terminal: start-up (from starting the
program to its first prompt) and the time a datum takes from its Enter to
the next prompt, for live states of several sizes and after heaps full of
garbage. A datum whose evaluation takes no time shows what the session
adds: the socket, the compacted save of the state and its answer. Last,
200 lines pasted at once after a word count. Wall times, medians of
several runs, on a shared machine; the private directory is on /dev/shm.

usage: bench/session.py [BUILD_DIR] [--runs N]
"""

import argparse
import os
import shutil
import pty
import select
import statistics
import sys
import tempfile
import time

PROMPT = b"brindlewharf> "


class Session:
    def __init__(self, repl, home, cwd=None):
        self.started = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if cwd:
                os.chdir(cwd)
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


    def paste(self, lines):
        """Seconds from writing the lines at once to the prompt after the last."""
        started = time.perf_counter()
        os.write(self.fd, "".join(line + "\r" for line in lines).encode())
        prompts = 0
        while prompts < len(lines):
            select.select([self.fd], [], [])
            self.seen += os.read(self.fd, 65536)
            prompts += self.seen.count(PROMPT)
            self.seen = self.seen[self.seen.rfind(PROMPT) + len(PROMPT):] if PROMPT in self.seen else self.seen
        return time.perf_counter() - started


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BURN = "(define (burn n) (if (= n 0) 'burnt (begin (make-vector 100 0) (burn (- n 1)))))"


def word_count_dir(parent):
    """examples/wordcount.scm beside 10 KB of words."""
    d = os.path.join(parent, "words")
    os.makedirs(d, exist_ok=True)
    shutil.copy(os.path.join(ROOT, "examples", "wordcount.scm"), d)
    with open(os.path.join(ROOT, "examples", "words.txt")) as f:
        words = f.read()
    with open(os.path.join(d, "words.txt"), "w") as f:
        f.write((words * (10240 // len(words) + 1))[:10240])
    return d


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
        # Live state small, heap full of garbage.
        words = word_count_dir(home)
        for label, setup in [("after a word count of 10 KB", ['(load "wordcount.scm")']),
                             ("after 60 MB of garbage", [BURN, "(burn 70000)"])]:
            s = Session(repl, home, cwd=words)
            s.until_prompt()
            for line in setup:
                s.type(line)
            times = [s.type("(+ 1 2)") for _ in range(args.runs)]
            if label.startswith("after a word"):
                pasted = [s.paste([f"(define v{i} (list {i} (* {i} {i})))" for i in range(200)])
                          for _ in range(3)]
            s.end()
            print(f"datum `(+ 1 2)`, {label:27}: {summary(times)}")
        print(f"200 lines pasted after the word count: {summary(pasted)}")


if __name__ == "__main__":
    sys.exit(main())
