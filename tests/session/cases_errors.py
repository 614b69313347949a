"""What the session shows after an error: the value the error was about, the
chain of calls with their places (typed data, loaded files), and ,bt;
places through a restore, ,undo, shedding and a named session's restart;
a Ctrl-C's chain; and brindlewharf-repl FILE."""

import os
import signal
import subprocess
import time

import harness
from harness import INTERRUPTED, PROMPT, RESTORED, Failure, Session, case, same

F_AND_G = ["(define (f x) (car x))", "(define (g y)\r  (+ 1 (f y)))"]
CHAIN_OF_G = ("Error: bad argument to car\n"
              "  argument 1: 5\n"
              "  in   (car x)      {f}\n"
              "  from (f y)        {g2}\n"
              "       (+ 1 (f y))  {g2}\n")


def typed(s, line, then=PROMPT):
    return s.type(line, then=then, report=True)


def write(d, name, text):
    with open(os.path.join(d, name), "w") as f:
        f.write(text)


@case
def a_typed_error_shows_its_argument_and_the_chain_with_places(d):
    s = Session(d)
    for datum in F_AND_G:
        typed(s, datum)
    same(typed(s, "(g 5)"), CHAIN_OF_G.format(f="datum 1, line 1", g2="datum 2, line 2") + RESTORED)
    # The places survive the restore, and ,bt shows the chain again.
    same(typed(s, ",bt"), "  in   (car x)      datum 1, line 1\n"
                        "  from (f y)        datum 2, line 2\n"
                        "       (+ 1 (f y))  datum 2, line 2\n")
    same(typed(s, "(g 6)"), CHAIN_OF_G.format(f="datum 1, line 1", g2="datum 2, line 2").replace(": 5", ": 6")
         + RESTORED)


@case
def bt_before_any_error_says_there_was_none(d):
    s = Session(d)
    same(typed(s, ",bt"), "brindlewharf-repl: there was no error yet\n")


@case
def the_value_each_kind_of_error_is_about(d):
    s = Session(d, args=["--bare"])
    for datum, shown in [
            ("(5 3)", "Error: not a procedure\n  in the operator's place: 5\n  in   (5 3)  datum 1, line 1\n"),
            ("(quotient 7 (- 2 2))", "Error: division by zero\n  in   (quotient 7 (- 2 2))  datum 2, line 1\n"),
            ("(length (lenght '(1)))", "Error: unbound variable: lenght\n  did you mean length?\n"
                                       "  in   (lenght (quote (1)))           datum 3, line 1\n"
                                       "  from (length (lenght (quote (1))))  datum 3, line 1\n"),
            ("(car)", "Error: bad argument to car\n  an argument is missing\n  in   (car)  datum 4, line 1\n"),
            ("(vector-ref (vector 1 2) 2)", "Error: bad argument to vector-ref\n  argument 2: 2\n"
                                            "  in   (vector-ref (vector 1 2) 2)  datum 5, line 1\n"),
            # A builtin that a builtin calls refuses an argument of its own.
            ("(map car '((1) 2))", "Error: bad argument to car\n  argument 1: 2\n"
                                   "  in   (map car (quote ((1) 2)))  datum 6, line 1\n")]:
        same(typed(s, datum), shown + RESTORED, datum)
    out = typed(s, "(sort (list 2 1) <)")
    if "  sort is defined in " not in out or "lib/sort.scm, not loaded in this state\n" not in out:
        raise Failure(f"no word of the library's sort:\n{out}")


@case
def a_loaded_file_shows_file_and_line_also_through_a_nested_load(d):
    write(d, "inner.scm", "\n(define (first-of x)\n  (car x))\n")
    write(d, "outer.scm", '(load "inner.scm")\n(define (use y)\n  (list\n    (first-of y)))\n')
    s = Session(d)
    typed(s, '(load "outer.scm")')
    same(typed(s, "(use 7)"), "Error: bad argument to car\n  argument 1: 7\n"
                            "  in   (car x)              inner.scm:3\n"
                            "  from (first-of y)         outer.scm:4\n"
                            "       (list (first-of y))  outer.scm:3\n" + RESTORED)


@case
def places_survive_undo_shedding_and_a_named_sessions_restart(d):
    write(d, "prog.scm", "(define (f x)\n  (car x))\n")
    expected = "Error: bad argument to car\n  argument 1: 1\n  in   (car x)  prog.scm:2\n" + RESTORED
    s = Session(d, args=["--session", "p"])
    typed(s, '(load "prog.scm")')
    typed(s, "(define z 1)")
    typed(s, ",undo")
    same(typed(s, "(f 1)"), expected, "after ,undo")
    # About 100 MB of garbage: the state is shed into a fresh process.
    typed(s, "(define (burn n) (if (= n 0) 'burnt (burn (- n 1))))")
    typed(s, "(burn 1000000)")
    time.sleep(2)
    same(typed(s, "(f 1)"), expected, "after shedding")
    same(s.end(), 0)
    s = Session(d, args=["--session", "p"])
    same(typed(s, "(f 1)"), expected, "after a restart")


@case
def a_state_resumed_from_a_users_snapshot_shows_no_places(d):
    write(d, "prog.scm", "(define (f x)\n  (car x))\n")
    s = Session(d)
    typed(s, '(load "prog.scm")')
    typed(s, '(portal-save "mine.snap")')
    same(typed(s, '(portal-resume "mine.snap")'), "#t\n")
    same(typed(s, "(f 1)"), "Error: bad argument to car\n  argument 1: 1\n  in   (car x)\n" + RESTORED)


@case
def ctrl_c_shows_where_the_datum_was_stopped(d):
    s = Session(d)
    typed(s, "(define (spin n) (if (< n 0) n (spin (+ n 1))))")
    s.term.send("(list (spin 0))\r")
    s.term.expect("(spin 0))\n")
    time.sleep(0.3)
    s.term.send("\x03")
    out = s.term.expect(INTERRUPTED)
    if "  in   " not in out or "(list (spin 0))  datum 2, line 1\n" not in out:
        raise Failure(f"no chain after Ctrl-C:\n{out}")
    s.term.expect(PROMPT)
    if "(list (spin 0))" not in typed(s, ",bt"):
        raise Failure(",bt does not show the interrupted chain")


@case
def recursion_too_deep_shows_the_innermost_calls_and_the_count(d):
    s = Session(d)
    typed(s, "(define (deep n) (+ 1 (deep n)))")
    out = typed(s, "(deep 1)")
    # The sanitizers may warn about the deep stack before the message.
    lines = out[out.find("Error: "):].split("\n")
    if lines[0] != "Error: recursion too deep" or not lines[1].startswith("  in   ") or "deep n" not in lines[1] \
            or ("again, x " not in out and "  x " not in out) or not lines[-3].endswith("more") or len(lines) > 9:
        raise Failure(f"unexpected report:\n{out}")


SCRIPTS = [
    # name, text, what the report adds on standard error
    ("runs.scm", "(define x 4)\n(* x x)\n(display \"hi\")\n", ""),
    # (f 1) called f in tail position: it left no frame of its own.
    ("fails.scm", "#!/usr/bin/env brindlewharf-repl\n(define (f x)\n  (car x))\n(list (f 1))\n2\n",
     "  argument 1: 1\n  in   (car x)       fails.scm:3\n  from (f 1)         fails.scm:4\n"
     "       (list (f 1))  fails.scm:4\n"),
    ("unbound.scm", "(define (area r) (* r r))\n(aera 2)\n",
     "  did you mean area?\n  in   (aera 2)  unbound.scm:2\n"),
]


@case
def a_file_runs_as_the_plain_interpreter_runs_it_with_the_report_on_stderr(d):
    plain = os.path.join(os.path.dirname(harness.REPL), "brindlewharf")
    for name, text, report in SCRIPTS:
        write(d, name, text)
        with open(os.path.join(d, name), "rb") as f:
            body = f.read()
        if body.startswith(b"#!"):
            body = body[body.index(b"\n"):]
        want = subprocess.run([plain], input=body, capture_output=True, cwd=d)
        got = subprocess.run([harness.REPL, name], capture_output=True, cwd=d, stdin=subprocess.DEVNULL)
        same((got.stdout, got.returncode), (want.stdout, want.returncode), name)
        same(got.stderr.decode(), want.stderr.decode() + report, name + " on standard error")
