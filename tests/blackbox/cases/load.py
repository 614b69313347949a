# Loading source files: every datum evaluated at top level, nothing
# printed, the reader's previous source resumed afterwards.
import os
import subprocess
import time

import harness
from harness import case

UNBOUND = "Error: unbound variable: "


def loads(name, input, out, files, err="", status=0, **options):
    return case("load: " + name, input, out, err, status, files=files, **options)


CASES = [
    loads("definitions stay, results are not printed", '(load "f") x',
          "12\n", {"f": "(define x 2) (display 1) 42 x"}),
    loads("result is void for empty, blank and comment-only files, #f for missing",
          '(write (load "empty")) (write (load "blank")) (load "missing") (load ".")',
          "#<void>#<void>#f\n#f\n", {"empty": "", "blank": "  \n; only a comment\n\t"}),
    loads("the rest of the input line is read after the load",
          '(load "f") (display 3)\n(display 4)', "134", {"f": "(display 1)"}),
    loads("nested loads resume the outer file after the inner load",
          '(load "a") (display 3)', "0123", {"a": '(display 0) (load "b") (display 2)',
                                            "b": "(display 1)"}),
    loads("a datum 0 is evaluated like any other", '(load "f")', "5", {"f": "0 (display 5)"}),
    loads("a datum cut off by the end of the file ends there, not in the input",
          '(load "f") (display 3)', "ab3", {"f": '(display "ab'}),
    loads("a file larger than the input buffer",
          '(define n 0) (load "f") n', "100000\n", {"f": "(set! n (+ n 1))\n" * 100000}),
    # The environment of the load call plays no part.
    loads("inside let the file does not see the let's names", '(let ((y 5)) (load "f"))',
          "", {"f": "(display y)"}, UNBOUND + "y\n", 1),
    loads("inside a procedure definitions go to the global environment",
          '(define (g x) (load "f")) (g 1) v', "7\n", {"f": "(define v 7)"}),
    loads("an error inside the file ends the run, earlier output stays",
          '(load "f") (display 3)', "1", {"f": "(display 1) nosuch (display 2)"},
          UNBOUND + "nosuch\n", 1),
    loads("missing argument", "(load)", "", {}, "Error: bad argument to load\n", 1),
    loads("non-string name", "(load 'f)", "", {}, "Error: bad argument to load\n", 1),
]

# A file that loads itself nests 1000 deep; the innermost load gives #f
# and every level returns. No load keeps a descriptor, neither while its
# file runs nor after a failure: the first free one stays the one a port
# had before.
CASES += [
    loads("a file that loads itself ends at 1000 nested loads",
          '(define p (open-output-file "a")) (close-port p) (define n 0)'
          ' (load "self") n (load "missing") (load ".") (eqv? p (open-output-file "b"))',
          "1000\n#f\n#f\n#t\n", {"self": '(set! n (+ n 1)) (load "self")'}),
    loads("a port opened inside a loaded file gets the first free descriptor",
          '(define p (open-output-file "a")) (close-port p) (load "f")', "#t",
          {"f": '(display (eqv? p (open-output-file "b")))'}),
]

# The file's text is read whole before its first datum runs, and that
# text is what loads: a file that rewrites or empties itself goes on with
# its old text, and a stale port closes nothing of the load's.
CASES += [
    loads("a file that empties itself with write-file", '(load "f") (display 3)', "123",
          {"f": '(write-file "f" "") (display 1) (display 2)'}, expect_files={"f": ""}),
    loads("a file that rewrites itself shorter", '(load "f") (display 3)', "123",
          {"f": '(write-file "f" "(display 9)") (display 1) (display 2)'},
          expect_files={"f": "(display 9)"}),
    loads("a file that empties itself with open-output-file", '(load "f") (display 3)', "13",
          {"f": '(define p (open-output-file "f")) (display 1)'}, expect_files={"f": ""}),
    loads("a stale close-port inside the file loses none of it",
          '(define p (open-output-file "a")) (close-port p) (load "f") (display 3)', "#t123",
          {"f": '(close-port p) (define q (open-output-file "g")) (display (eqv? p q))'
                ' (display 1) (close-port p) (display 2)'}),
]


# Another process truncating a large file while it loads: the load runs
# the text it read, never ending with a signal. In the first run the cut
# comes once the file has started (it announces that): the whole text
# was read by then. In the others it comes as soon as the interpreter has
# the file open, racing the read: a shorter text may load, and a text cut
# inside a datum may end with one of the interpreter's own messages.
BIG_DATUM = 50 * 1000 * 1000
BIG_SOURCE = (b'(write-file "started" "") (define s "' + b"x" * BIG_DATUM
              + b'") (display (string-length s))')


def has_open(pid, path):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
    except OSError:
        pass
    return False


def load_while_truncated(d, cut_when):
    path, started = os.path.join(d, "big"), os.path.join(d, "started")
    with open(path, "wb") as f:
        f.write(BIG_SOURCE)
    if os.path.exists(started):
        os.unlink(started)
    p = subprocess.Popen([harness.BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=d, env=harness.ENV)
    p.stdin.write(b'(load "big") (display "|end")')
    p.stdin.close()
    p.stdin = None
    deadline = time.time() + 60
    while p.poll() is None and time.time() < deadline:
        if os.path.exists(started) if cut_when == "started" else has_open(p.pid, path):
            break
    os.truncate(path, 0)
    try:
        out, err = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return None, b"", b"hung"
    return p.returncode, out, err


def truncated_by_another_process(d):
    status, out, err = load_while_truncated(d, "started")
    if (status, out, err) != (0, str(BIG_DATUM).encode() + b"|end", b""):
        return f"cut after the start: status {status}, {out[:60]!r}, {err[:200]!r}"
    for attempt in range(4):
        status, out, err = load_while_truncated(d, "open")
        if status not in (0, 1) or (status == 1) != err.startswith(b"Error: "):
            return f"cut during the read: status {status}, {err[:200]!r}"
    return None


CASES += [
    case("load: a file truncated by another process while it loads", "", "",
         check=truncated_by_another_process, timeout=600),
]
