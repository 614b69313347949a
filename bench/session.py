#!/usr/bin/env python3
"""Times brindlewharf-repl on a pseudo-terminal: start-up (from starting the
program to its first prompt) and the time a datum takes from its Enter to
the next prompt, for live states of several sizes and after heaps full of
garbage. A datum whose evaluation takes no time shows what the session
adds: keeping the state and the answer. Then 200 lines pasted at once after
a word count.

Then with three states, a fresh one, 200,000 small lists (about 13 MB, with
more garbage than that behind them) and a 500 MB vector: the datum `1`,
200 pasted lines (with the lists), and the time back at the prompt after an
error, after Ctrl-C and after `,undo 5`. An action after which the state is
not the one before it is counted and the session's words are shown, and
the state is built again. Last, the memory the kept undo levels hold: the
Pss of every process below the session plus the files in its private
directory.

Wall times, medians of several runs, on a shared machine; the private
directory is on /dev/shm.

usage: bench/session.py [BUILD_DIR] [--runs N] [--big-runs N] [--quick]
                        [--timeout SECONDS]
"""

import argparse
import glob
import os
import pty
import re
import select
import shutil
import signal
import statistics
import sys
import tempfile
import time

PROMPT = b"brindlewharf> "
# Terminal control sequences and the line editor's " \b" at a wrap.
NOISE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]| \x08|\r")


class CaseFailed(Exception):
    """No prompt in time, the session gone, or a state not set up."""


class Session:
    timeout = 120.0
    live = []

    def __init__(self, repl, home, cwd=None):
        # A runtime directory of its own, so the private directory is the
        # only brindlewharf-repl.* in it.
        self.runtime = tempfile.mkdtemp(prefix="bw-bench-", dir="/dev/shm")
        self.started = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            if cwd:
                os.chdir(cwd)
            env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": home,
                   "XDG_RUNTIME_DIR": self.runtime}
            os.execve(repl, [repl], env)
        self.seen = b""
        self.output = b""
        self.what = "start-up"
        Session.live.append(self)

    def read(self, deadline):
        left = deadline - time.perf_counter()
        if left <= 0 or not select.select([self.fd], [], [], left)[0]:
            tail = NOISE.sub(b"", self.seen[-300:]).decode(errors="replace")
            raise CaseFailed(f"no prompt within {self.timeout:g} s after {self.what}; "
                           f"last output: {tail!r}")
        try:
            return os.read(self.fd, 65536)
        except OSError:
            raise CaseFailed(f"the session ended after {self.what}")

    def until_prompt(self):
        deadline = time.perf_counter() + self.timeout
        while not self.seen.endswith(PROMPT):
            self.seen += self.read(deadline)
        self.output, self.seen = self.seen, b""
        return time.perf_counter()

    def type(self, line):
        self.what = f"typing {line[:50]!r}"
        started = time.perf_counter()
        os.write(self.fd, line.encode() + b"\r")
        return self.until_prompt() - started

    def interrupt(self, line, wait=0.2):
        """Seconds from the Ctrl-C that stops LINE, begun WAIT s before, to the prompt."""
        self.what = f"Ctrl-C during {line!r}"
        os.write(self.fd, line.encode() + b"\r")
        time.sleep(wait)
        started = time.perf_counter()
        os.write(self.fd, b"\x03")
        return self.until_prompt() - started

    def lines(self):
        """The last output as text lines, the echoed line first."""
        return NOISE.sub(b"", self.output).decode(errors="replace").split("\n")[:-1]

    def said(self):
        """The session's own messages in the last output, the runtime
        directory's name left out."""
        return [l.replace(self.runtime, "$XDG_RUNTIME_DIR") for l in self.lines()
                if l.startswith("brindlewharf-repl:")]

    def answer(self, datum):
        self.type(datum)
        return self.lines()[1:]

    def paste(self, lines):
        """Seconds from writing the lines at once to the prompt after the last."""
        self.what = f"pasting {len(lines)} lines"
        started = time.perf_counter()
        deadline = started + self.timeout
        os.write(self.fd, "".join(line + "\r" for line in lines).encode())
        prompts = 0
        while prompts < len(lines):
            self.seen += self.read(deadline)
            prompts += self.seen.count(PROMPT)
            self.seen = self.seen[self.seen.rfind(PROMPT) + len(PROMPT):] if PROMPT in self.seen else self.seen
        return time.perf_counter() - started

    def private_dir(self):
        dirs = glob.glob(os.path.join(self.runtime, "brindlewharf-repl.*"))
        return dirs[0] if dirs else None

    def exited(self, seconds):
        deadline = time.perf_counter() + seconds
        while os.waitpid(self.pid, os.WNOHANG)[0] == 0:
            if time.perf_counter() > deadline:
                return False
            time.sleep(0.002)
        return True

    def end(self):
        """Ctrl-D; a session that does not end gets SIGTERM, then it and
        what it started get SIGKILL."""
        try:
            os.write(self.fd, b"\x04")
        except OSError:
            pass
        if not self.exited(10):
            kill(self.pid, signal.SIGTERM)
            if not self.exited(10):
                for pid in descendants(self.pid):
                    kill(pid, signal.SIGKILL)
                kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
        os.close(self.fd)
        shutil.rmtree(self.runtime, ignore_errors=True)
        Session.live.remove(self)


def kill(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def descendants(pid):
    """Every process below PID, from /proc/PID/task/*/children."""
    found = []
    for children in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(children) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            continue
        for kid in kids:
            found += [kid] + descendants(kid)
    return found


def process_memory(pid, private):
    """Pss of PID in bytes. Pages of mapped files of the private directory
    are counted with the files, so of those mappings only the private
    (copied) pages count here."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps") as f:
            inside = False
            for line in f:
                field = line.split()
                if not field[0].endswith(":"):
                    path = line.split(None, 5)[5].strip() if len(field) > 5 else ""
                    inside = bool(private) and path.startswith(private + "/") \
                        and not path.endswith("(deleted)")
                elif field[0] == ("Anonymous:" if inside else "Pss:"):
                    total += int(field[1]) * 1024
    except (OSError, IndexError, ValueError):
        pass
    return total


def rss(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            return next(int(l.split()[1]) * 1024 for l in f if l.startswith("Rss:"))
    except (OSError, StopIteration):
        return 0


def start_time(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return -1


def dir_files(private):
    """(files, bytes, newest file's size) in the private directory; bytes
    as allocated, which is what they hold on tmpfs."""
    files, held, newest = 0, 0, (0.0, 0)
    for root, _, names in os.walk(private or "/nonexistent"):
        for name in names:
            try:
                st = os.lstat(os.path.join(root, name))
            except OSError:
                continue
            if st.st_size > 0 and os.path.isfile(os.path.join(root, name)):
                files += 1
                held += st.st_blocks * 512
                newest = max(newest, (st.st_mtime, st.st_size))
    return files, held, newest[1]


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


def mb(n):
    return f"{n / 1e6:.1f} MB" if abs(n) >= 1e6 else f"{n / 1e3:.1f} KB"


class State:
    """A live state built by SETUP; CHECK answers EXPECTED while it is there.
    Each defines `mark` and the counter `n` that `,undo` is seen by."""

    def __init__(self, label, setup, check, expected):
        self.label, self.setup, self.check, self.expected = label, setup, check, expected
        self.said = []

    def build(self, s):
        for line in self.setup + ["(define mark 'kept)", "(define n 0)"]:
            s.type(line)
            self.said += [m for m in s.said() if m not in self.said]
        if not self.there(s):
            raise CaseFailed(f"could not be set up: {' / '.join(s.lines()[1:])!r}")

    def there(self, s):
        return s.answer(self.check) == [self.expected]


FRESH = State("fresh state", [], "mark", "kept")
# 200,000 lists (i 2i "x"): 12.8 MB live; then 30 MB of garbage, more than
# the live data, as after some work.
LISTS = State("200,000 lists",
              ["(define data (let loop ((i 0) (acc '())) (if (= i 200000) acc"
               " (loop (+ i 1) (cons (list i (* i 2) \"x\") acc)))))", BURN, "(burn 35000)"],
              "(list mark (car (car data)))", "(kept 199999)")
# One vector of 62,500,000 words: 500 MB.
BIG = State("500 MB state", ["(define big (make-vector 62500000 0))"],
            "(list mark (vector-length big))", "(kept 62500000)")
PASTE = [f"(define v{i} (list {i} (* {i} {i})))" for i in range(200)]


def after_error(s):
    return s.type("(car '())"), True, s.said()


def after_ctrl_c(s):
    return s.interrupt("(let loop () (loop))"), True, s.said()


def after_undo(s):
    """`,undo 5` after 6 data; done when `n` is back at the first of them."""
    for i in range(1, 7):
        s.type(f"(set! n {i})")
    took = s.type(",undo 5")
    said = s.said()
    return took, s.answer("n") == ["1"], said


ACTIONS = [("back at the prompt after an error", after_error),
           ("back at the prompt after Ctrl-C", after_ctrl_c),
           ("`,undo 5` after 6 data", after_undo)]


def print_said(what, said):
    for line in said:
        print(f"    {what}: {line}")


def recoveries(repl, home, state, runs, ones):
    """The datum `1` ONES times (and the paste, with the lists), then each
    action RUNS times with STATE. The state is built once, and again after
    an action that lost it; the session's words are shown then."""
    s = Session(repl, home)
    case = state.label
    try:
        s.until_prompt()
        state.build(s)
        if ones:
            case = f"datum `1`, {state.label}"
            times = [s.type("1") for _ in range(ones)]
            said = s.said()
            print(f"datum `1`, {state.label:12}: {summary(times)}")
            print_said("the session said at the setup", state.said)
            print_said("the session said", said)
        if state is LISTS:
            case = f"200 lines pasted with {state.label} live"
            pasted = [s.paste(PASTE) for _ in range(3)]
            print(f"{case}: {summary(pasted)}")
        for what, action in ACTIONS:
            case = f"{what}, {state.label}"
            times, lost, missed, said = [], 0, 0, []
            for _ in range(runs):
                took, done, words = action(s)
                times.append(took)
                if not state.there(s):
                    lost += 1
                    state.build(s)
                elif not done:
                    missed += 1
                else:
                    continue
                said += [w for w in words if w not in said]
            print(f"{case}: {summary(times)}")
            if lost:
                print(f"    the state was not back after {lost} of {runs} runs")
            if missed:
                print(f"    `,undo 5` did not go back 5 data in {missed} of {runs} runs")
            print_said("the session said", said)
    except CaseFailed as e:
        print(f"{case}: {e}")
    finally:
        s.end()


def undo_memory(repl, home, state):
    """Memory held below the session with STATE and 20 more data kept."""
    s = Session(repl, home)
    try:
        s.until_prompt()
        state.build(s)
        time.sleep(0.5)
        files, _, newest = dir_files(s.private_dir())
        if files:
            live, source = newest, "the newest kept file"
        else:
            procs = descendants(s.pid)
            live = rss(max(procs, key=lambda p: (start_time(p), p))) if procs else 0
            source = "Rss of the newest process"
        for i in range(20):
            s.type(f"(define w{i} {i})")
        time.sleep(0.5)
        private = s.private_dir()
        procs = descendants(s.pid)
        held = sum(process_memory(p, private) for p in procs)
        files, in_files, _ = dir_files(private)
        s.type(",undo 25")
        reply = " ".join(s.said()) or " ".join(s.lines()[1:])
    except CaseFailed as e:
        print(f"undo levels memory ({state.label} + 20 data): {e}")
        return
    finally:
        s.end()
    print(f"undo levels memory ({state.label} + 20 data): {mb(held + in_files - live)} beyond "
          f"a {mb(live)} state ({source}); {mb(held + in_files)} in all: "
          f"{mb(held)} Pss in {len(procs)} process{'es' * (len(procs) != 1)}, "
          f"{mb(in_files)} in {files} file{'s' * (files != 1)}")
    print(f"    `,undo 25` then: {reply}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--big-runs", type=int, default=5,
                        help="runs of an error, Ctrl-C and ,undo with the lists and the 500 MB state")
    parser.add_argument("--quick", action="store_true", help="leave out the 500 MB state")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds to wait for a prompt before giving up on a case")
    args = parser.parse_args()
    Session.timeout = args.timeout
    repl = os.path.abspath(os.path.join(args.build, "brindlewharf-repl"))
    with tempfile.TemporaryDirectory() as home:
        try:
            cases(args, repl, home)
        except CaseFailed as e:
            print(e)
            return 1
        finally:
            for s in list(Session.live):
                s.end()


def cases(args, repl, home):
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
            pasted = [s.paste(PASTE) for _ in range(3)]
        s.end()
        print(f"datum `(+ 1 2)`, {label:27}: {summary(times)}")
    print(f"200 lines pasted after the word count: {summary(pasted)}")

    # Back at the prompt after an error, Ctrl-C and ,undo, with live states
    # of three sizes; then what the kept undo levels hold.
    recoveries(repl, home, FRESH, args.runs, 0)
    recoveries(repl, home, LISTS, args.big_runs, args.runs)
    if not args.quick:
        recoveries(repl, home, BIG, args.big_runs, args.runs)
    undo_memory(repl, home, FRESH)
    undo_memory(repl, home, LISTS)


if __name__ == "__main__":
    sys.exit(main())
