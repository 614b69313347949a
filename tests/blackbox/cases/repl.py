# Start-up, the prompt on a terminal, script mode on a pipe, exit status,
# and standard descriptors that are closed, non-blocking or broken.
import os
import subprocess
import time

import harness
from harness import case, table

P = "brindlewharf> "
EOT = "\x04"

CASES = [
    case("pipe: no prompt, one line per result", "1 2\n(+ 1 2)", "1\n2\n3\n"),
    case("pipe: empty input", "", ""),
    case("pipe: void results print nothing", '(display "hi") (if #f 1) 5', "hi5\n"),
    case("pipe: #x at top level is skipped", "#x 7", "7\n"),
    case("pipe: zero is a datum like any other", "0 -0 000", "0\n0\n0\n"),
    case("pipe: string results keep their quotes", '"abc"', '"abc"\n'),
    case("pipe: error stops the run", "1 nosuch 3", "1\n", "Error: unbound variable: nosuch\n", 1),
    case("tty: prompt per datum, last prompt at end", "1 2\n" + EOT, f"{P}1\n{P}2\n{P}"),
    case("tty: empty input shows one prompt", EOT, P),
    case("tty: blank lines, comments and stray ) give no prompt",
         "\n   \n; note\n)\n5\n" + EOT, f"{P}5\n{P}"),
    case("tty: datum over several lines gets one prompt", "(+ 1\n2\n3)\n" + EOT, f"{P}6\n{P}"),
    case("tty: display output then the prompt on the same line",
         '(display "hi")\n' + EOT, f"{P}hi{P}"),
    case("tty: one Ctrl-D closes an open datum and the next ends the run",
         "(+ 1 2\n" + EOT + EOT, f"{P}3\n{P}"),
    case("tty: input goes on after Ctrl-D inside a datum",
         "(+ 1 2\n" + EOT + "7\n" + EOT, f"{P}3\n{P}7\n{P}"),
]
for c in CASES:
    if c.name.startswith("tty"):
        c.tty = True

# Memory is never freed: a loop that keeps allocating ends with the
# out-of-memory message once the address space is used up, and a space
# too small for the first heap chunk ends the same way at start-up.
CASES += [
    case("memory: exhausted address space", "(define (f n acc) (f (+ n 1) (cons n acc))) (f 0 '())",
         "", "Error: out of memory\n", 1, limit_as_kb=600000, plain_only=True),
    case("memory: no room for the first chunk", "1", "", "Error: out of memory\n", 1,
         limit_as_kb=30000, plain_only=True),
    case("memory: works under a 2 GB address space", "(+ 1 2)", "3\n",
         limit_as_kb=2000000, plain_only=True),
]

# ---- standard descriptors as a parent may hand them over ----------------------
# Each check runs the binary on descriptors it sets up itself.

FOREVER = '(define (go) (display "y") (newline) (go)) (go)'


def start(d, stdin, stdout, stderr=subprocess.PIPE, **options):
    return subprocess.Popen([harness.BINARY], stdin=stdin, stdout=stdout, stderr=stderr,
                            cwd=d, env=harness.ENV, **options)


def finish(p, timeout=60):
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None
    return out, err, p.returncode


def with_input(p, text):
    p.stdin.write(text.encode())
    p.stdin.close()
    p.stdin = None
    return p


def broken_stdout(d):
    """Standard output whose reader has gone ends the run at once, quietly,
    with status 141; a port to a file and standard error are not affected,
    and output that fails elsewhere keeps its usual result."""
    rows = [
        (FOREVER, 141, "", None),
        ('(define p (open-output-file "f")) (display "a" p) (if (write-file "g" "b") (display "c" p))',
         0, "", b"ac"),
        ('(write-file "f" "a") (write-file "f" "z")', 141, "", b"a"),
        ('(define p (open-output-file "f")) (display "a" p) nosuch', 1,
         "Error: unbound variable: nosuch\n", b"a"),
    ]
    for program, want_status, want_err, want_file in rows:
        path = os.path.join(d, "f")
        if os.path.exists(path):
            os.unlink(path)
        r, w = os.pipe()
        os.close(r)
        p = with_input(start(d, subprocess.PIPE, w), program)
        os.close(w)
        got = finish(p, timeout=20)
        if got != (None, want_err.encode(), want_status):
            return f"{program!r}: {got!r}"
        content = open(path, "rb").read() if os.path.exists(path) else None
        if content != want_file:
            return f"{program!r}: f holds {content!r}"
    return None


def non_blocking_stdout(d):
    """A non-blocking output pipe whose reader starts late gets every byte."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    p = with_input(start(d, subprocess.PIPE, w),
                   '(define (go n) (if (> n 0) (begin (display "0123456789") (go (- n 1)))))'
                   ' (go 20000) (newline) (display "end")')
    os.close(w)
    time.sleep(1)
    with os.fdopen(r, "rb") as f:
        out = f.read()
    got = finish(p)
    want = b"0123456789" * 20000 + b"\nend"
    if got is None or got[1:] != (b"", 0) or out != want:
        return f"{len(out)} of {len(want)} bytes, {got!r}"[:300]
    return None


def non_blocking_stdin(d):
    """A non-blocking input pipe: a pause between two data is waited out."""
    r, w = os.pipe()
    os.set_blocking(r, False)
    p = start(d, r, subprocess.PIPE)
    os.close(r)
    try:
        os.write(w, b"(display 1)")
        time.sleep(0.5)
        os.write(w, b" (display 2)")
    except BrokenPipeError:
        pass  # the run ended early; its output shows it
    os.close(w)
    got = finish(p)
    return None if got == (b"12", b"", 0) else f"got {got!r}"


def closed_descriptors(d):
    """Started with descriptors 0, 1 or 2 closed, a file the program opens
    gets only its own bytes, and the run ends as it would otherwise."""
    program = '(define p (open-output-file "port.txt")) (display "data" p) (+ 40 2) nosuch'
    for closed in ((1,), (2,), (1, 2), (0,)):
        path = os.path.join(d, "port.txt")
        if os.path.exists(path):
            os.unlink(path)
        r, w = os.pipe()
        os.write(w, program.encode())
        os.close(w)
        keep = {0: r, 1: subprocess.PIPE, 2: subprocess.PIPE}
        for fd in closed:
            keep[fd] = subprocess.DEVNULL
        p = start(d, keep[0], keep[1], keep[2],
                  preexec_fn=lambda closed=closed: [os.close(fd) for fd in closed])
        os.close(r)
        got = finish(p)
        if got is None or got[2] != (0 if 0 in closed else 1):
            return f"closed {closed}: {got!r}"
        content = open(path, "rb").read() if os.path.exists(path) else None
        if content != (None if 0 in closed else b"data"):
            return f"closed {closed}: port.txt holds {content!r}"
    return None


CASES += [
    case(f"descriptors: {name}", "", "", check=check, timeout=120)
    for name, check in (("standard output whose reader has gone", broken_stdout),
                        ("non-blocking standard output", non_blocking_stdout),
                        ("non-blocking standard input", non_blocking_stdin),
                        ("standard descriptors closed at start", closed_descriptors))
]
