"""The harness of the session cases: brindlewharf-repl on real pseudo-terminals,
as a user would drive it (see run.py).
"""

import glob
import os
import pty
import fcntl
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROMPT = "brindlewharf> "
MORE = "          ... "
RESTORED = "brindlewharf-repl: the state is back as it was before the failed datum\n"
INTERRUPTED = "brindlewharf-repl: the state is back as it was before the interrupted datum\n"
WAIT = 120.0
# Set by run.py before any case runs.
SANITIZED = False
REPL = None

ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\r|\x07")


class Failure(Exception):
    pass


class Skip(Exception):
    """Raised by a case that cannot run on this machine; its text says why."""


class Terminal:
    """A program on a pseudo-terminal, its output read as it comes."""

    def __init__(self, argv, cwd, env, fsize=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                # Wide enough that no typed line wraps.
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
                if fsize is not None:
                    resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.seen = b""   # everything read, escapes dropped
        self.mark = 0     # where the next expect looks from
        self.status = None

    def _read(self, until):
        ready, _, _ = select.select([self.fd], [], [], max(0.0, min(0.2, until - time.time())))
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        self.seen += data
        return True

    def text(self):
        return ESCAPES.sub(b"", self.seen).decode("latin-1")

    def expect(self, wanted, timeout=WAIT):
        """The output from the mark to the end of `wanted`, which must come."""
        until = time.time() + timeout
        while True:
            text = self.text()
            at = text.find(wanted, self.mark)
            if at >= 0:
                got = text[self.mark:at]
                self.mark = at + len(wanted)
                return got
            if time.time() > until or not self._read(until):
                raise Failure(f"waited for {wanted!r}; the output was:\n{text[-3000:]}")

    def send(self, data):
        os.write(self.fd, data.encode("latin-1") if isinstance(data, str) else data)

    def wait(self, timeout=WAIT):
        until = time.time() + timeout
        while time.time() < until:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
                return os.waitstatus_to_exitcode(status)
            self._read(time.time() + 0.1)
        raise Failure("the program did not end")

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
        os.close(self.fd)


class Session:
    """brindlewharf-repl in a case directory; `env` adds to or overrides its
    environment."""

    def __init__(self, cwd, command=None, fsize=None, args=(), env=None, then=PROMPT):
        self.cwd = cwd
        self.run_dir = os.path.join(cwd, "run")
        os.makedirs(self.run_dir, mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(cwd, "home"), exist_ok=True)
        extra_env = env
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
               "HOME": os.path.join(cwd, "home"), "XDG_RUNTIME_DIR": self.run_dir}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LANG", "LC_ALL"):
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra_env or {})
        argv = ["/bin/sh", "-c", command, "sh", REPL] if command else [REPL, *args]
        self.term = Terminal(argv, cwd, env, fsize)
        OPEN.terminals.append(self.term)
        self.greeting = self.term.expect(then) if then else ""

    def type(self, line, then=PROMPT, report=False):
        """Types a line; what came after its echo, up to the prompt `then`.
        The lines the session shows under an error's message (what it was
        about, the chain of calls) are left out unless `report` is set:
        cases_errors.py checks them."""
        self.term.send(line + "\r")
        self.term.expect(line.split("\r")[-1] + "\n")
        out = self.term.expect(then)
        return out if report else without_reports(out)

    def end(self):
        self.term.send("\x04")
        return self.term.wait()

    def private_dir(self):
        found = glob.glob(os.path.join(self.run_dir, "brindlewharf-repl.*"))
        if len(found) != 1:
            raise Failure(f"expected one private directory, found {found}")
        return found[0]

    def workers(self):
        """The session's live child processes by role: {pid: "bw-holder" or
        "bw-runner" ...} (each names itself as it takes its role)."""
        with open(f"/proc/{self.term.pid}/task/{self.term.pid}/children") as f:
            children = [int(pid) for pid in f.read().split()]
        roles = {}
        for pid in children:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue  # ended, not yet waited for
                with open(f"/proc/{pid}/comm") as f:
                    roles[pid] = f.read().strip()
            except (FileNotFoundError, ProcessLookupError):  # ended meanwhile
                pass
        return roles

    def runner_pid(self):
        """The process the next datum runs in (forked while the prompt
        shows: waited for)."""
        for _ in range(200):
            runners = [pid for pid, role in self.workers().items() if role == "bw-runner"]
            if len(runners) == 1:
                return runners[0]
            time.sleep(0.05)
        raise Failure(f"expected one runner, found {self.workers()}")

    def holder_pids(self):
        """The processes that hold the states, oldest first."""
        return sorted(pid for pid, role in self.workers().items() if role == "bw-holder")


def wait_gone(pid):
    """Until the process has ended (a zombie has)."""
    for _ in range(200):
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except (FileNotFoundError, ProcessLookupError):
            return
        time.sleep(0.05)
    raise Failure(f"process {pid} did not end")


def without_reports(text):
    """The text without the indented lines under an error's message or a
    Ctrl-C's mark."""
    kept, under = [], False
    for line in text.split("\n"):
        if under and line.startswith("  "):
            continue
        under = "Error: " in line or line.endswith("^C")
        kept.append(line)
    return "\n".join(kept)


def same(got, want, what="output"):
    if got != want:
        raise Failure(f"{what}: expected {want!r}\n{' ' * len(what)}  got      {got!r}")


# Each case is a function of a fresh directory; it raises Failure, or Skip
# when the machine cannot run it.
CASES = []


def case(function):
    CASES.append(function)
    return function


# The terminals a case opened, closed when it ends.
OPEN = threading.local()


def run_case(function):
    """("passed", ""), ("skipped", why) or ("failed", what went wrong)."""
    OPEN.terminals = []
    with tempfile.TemporaryDirectory(prefix="bwsession-") as d:
        try:
            function(d)
            return "passed", ""
        except Skip as skip:
            return "skipped", str(skip)
        except Failure as failure:
            return "failed", str(failure)
        except Exception:
            return "failed", traceback.format_exc()
        finally:
            for terminal in OPEN.terminals:
                terminal.close()
