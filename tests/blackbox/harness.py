"""Black-box cases: run the real binary on given standard input and compare
standard output, standard error and exit status byte for byte.

A case file in cases/ defines CASES, a list built with `case` or `table`.
Every case runs in a fresh temporary directory, on a pipe or (tty=True) with
standard input on a pseudo-terminal.
"""

import os
import pty
import resource
import subprocess
import tempfile
import termios
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, Optional, Union

Bytes = Union[str, bytes]


def as_bytes(text: Bytes) -> bytes:
    return text.encode("latin-1") if isinstance(text, str) else text


@dataclass
class Case:
    name: str
    input: Bytes
    out: Bytes = b""
    err: Bytes = b""
    status: int = 0
    tty: bool = False
    # Files created in the case's directory before the run (name -> bytes).
    files: Dict[str, Bytes] = field(default_factory=dict)
    # Files expected afterwards (name -> bytes, or None for "must not exist").
    expect_files: Dict[str, Optional[Bytes]] = field(default_factory=dict)
    # Address-space limit in KB (ulimit -v) and descriptor limit (ulimit -n).
    limit_as_kb: Optional[int] = None
    limit_files: Optional[int] = None
    # Sanitizers reserve far more address space than any limit allows.
    plain_only: bool = False
    # The case needs the small stack that limit_as_kb gives the plain binary
    # (a quarter of the limit). The sanitized binary, built with
    # BW_SMALL_STACK, runs it without the limit and with a stack of
    # SMALL_STACK_MB instead.
    small_stack: bool = False
    timeout: float = 60.0
    # Runs in the case directory before the interpreter starts.
    setup: Optional[Callable[[str], None]] = None
    # Checks the case directory after the run; returns an error text or None.
    check: Optional[Callable[[str], Optional[str]]] = None
    # Several runs in the same directory, one after another (cross-process
    # cases): a list of (input, out, err, status) after the first run.
    then: list = field(default_factory=list)


# The binary under test and its environment, for `check` functions that
# run it themselves over many variants, and whether it has sanitizers (set
# by run.py).
BINARY: Optional[str] = None
ENV: Optional[dict] = None
SANITIZED = False

# Small enough that a sanitized run reaches the depth limit in moments, and
# within the 64 MB of stack that the address sanitizer clears when a fatal
# error ends the run without a warning; large enough for every other case.
SMALL_STACK_MB = 48


def run_binary(cwd, input: Bytes, timeout=30.0, preexec_fn=None):
    """Runs the binary under test once in `cwd`: (stdout, stderr, status),
    or None when it did not end within `timeout` seconds."""
    try:
        p = subprocess.run([BINARY], input=as_bytes(input), capture_output=True, cwd=cwd,
                           env=ENV, timeout=timeout, preexec_fn=preexec_fn)
    except subprocess.TimeoutExpired:
        return None
    return p.stdout, p.stderr, p.returncode


def bad(name):
    """The message of a builtin given an argument it cannot use."""
    return f"Error: bad argument to {name}\n"


def case(name, input, out="", err="", status=0, **options) -> Case:
    return Case(name, input, out, err, status, **options)


def table(area, rows, **options):
    """Rows are (input, out) or (input, out, err, status); the name is the
    area and the input."""
    cases = []
    for row in rows:
        input, out, *rest = row
        err, status = (rest + ["", 0])[:2] if rest else ("", 0)
        label = as_bytes(input).decode("latin-1")
        if len(label) > 60:
            label = label[:57] + "..."
        cases.append(Case(f"{area}: {label!r}", input, out, err, status, **options))
    return cases


def _limits(c: Case):
    def apply():
        if c.limit_as_kb is not None and not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (c.limit_as_kb * 1024,) * 2)
        if c.limit_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (c.limit_files,) * 2)
    return apply


def _environment(c: Case, env):
    if c.small_stack and SANITIZED:
        return dict(env, BW_STACK_MB=str(SMALL_STACK_MB))
    return env


def _run_pipe(binary, c, input, cwd, env):
    env = _environment(c, env)
    p = subprocess.run([binary], input=as_bytes(input), capture_output=True, cwd=cwd,
                       env=env, timeout=c.timeout, preexec_fn=_limits(c))
    return p.stdout, p.stderr, p.returncode


def _run_tty(binary, c, input, cwd, env):
    """Standard input on a pseudo-terminal without echo; standard output and
    error on pipes. The input is typed all at once: in canonical mode each
    read returns at most one line, and "\\x04" (Ctrl-D) ends a read."""
    env = _environment(c, env)
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    try:
        p = subprocess.Popen([binary], stdin=slave, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=cwd, env=env,
                             preexec_fn=_limits(c))
        os.close(slave)
        slave = -1
        os.write(master, as_bytes(input))
        out, err = p.communicate(timeout=c.timeout)
        return out, err, p.returncode
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)


def _describe(label, want, got):
    return f"  {label}: expected {want!r}\n  {' ' * len(label)}  got      {got!r}"


def _compare(c, out, err, status, want_out, want_err, want_status, step):
    problems = []
    if out != as_bytes(want_out):
        problems.append(_describe("stdout", as_bytes(want_out)[:400], out[:400]))
    if err != as_bytes(want_err):
        problems.append(_describe("stderr", as_bytes(want_err)[:400], err[:400]))
    if status != want_status:
        problems.append(_describe("status", want_status, status))
    if problems and step:
        problems.insert(0, f"  (run {step + 1})")
    return problems


def run_case(binary: str, c: Case, env) -> list:
    """Returns a list of problem descriptions; empty when the case passes."""
    with tempfile.TemporaryDirectory(prefix="bwtest-") as cwd:
        for name, content in c.files.items():
            path = os.path.join(cwd, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(as_bytes(content))
        if c.setup:
            c.setup(cwd)
        runs = [(c.input, c.out, c.err, c.status)] + list(c.then)
        problems = []
        for step, (input, want_out, want_err, want_status) in enumerate(runs):
            runner = _run_tty if c.tty else _run_pipe
            try:
                out, err, status = runner(binary, c, input, cwd, env)
            except subprocess.TimeoutExpired:
                return [f"  timed out after {c.timeout} s (run {step + 1})"]
            problems += _compare(c, out, err, status, want_out, want_err, want_status, step)
            if problems:
                return problems
        for name, want in c.expect_files.items():
            path = os.path.join(cwd, name)
            if want is None:
                if os.path.exists(path):
                    problems.append(f"  file {name}: should not exist")
                continue
            if not os.path.exists(path):
                problems.append(f"  file {name}: missing")
                continue
            with open(path, "rb") as f:
                got = f.read()
            if got != as_bytes(want):
                problems.append(_describe(f"file {name}", as_bytes(want)[:400], got[:400]))
        if c.check:
            message = c.check(cwd)
            if message:
                problems.append("  " + message)
        return problems
