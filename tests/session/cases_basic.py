"""Errors, Ctrl-C, framing, pasting, keeping the state, the private directory."""

import glob
import os
import re
import shutil
import signal
import subprocess
import time

import harness
from harness import MORE, PROMPT, RESTORED, INTERRUPTED, OPEN, ROOT, Failure, Session, Terminal, case, same


@case
def an_error_keeps_the_definitions_made_before(d):
    s = Session(d)
    same(s.type("(define (square x) (* x x))"), "")
    same(s.type("(squre 5)"), "Error: unbound variable: squre\n" + RESTORED)
    same(s.type("(square 5)"), "25\n")
    same(s.end(), 0)


@case
def a_failed_datum_leaves_no_set_or_define_behind(d):
    s = Session(d)
    s.type("(define n 1)")
    same(s.type("(begin (set! n 2) (define m 3) (display n) (car '()))"),
         "2Error: bad argument to car\n" + RESTORED)
    same(s.type("n"), "1\n")
    same(s.type("m"), "Error: unbound variable: m\n" + RESTORED)
    same(s.type("(list n)"), "(1)\n")


@case
def up_arrow_recalls_the_previous_line_and_runs_it(d):
    s = Session(d)
    s.type("(define x 5)")
    same(s.type("(set! x (* x 2))"), "")
    s.term.send("\x1b[A\r")
    s.term.expect("(set! x (* x 2))\n")
    s.term.expect(PROMPT)
    same(s.type("x"), "20\n")
    s.end()
    with open(os.path.join(d, "home", ".brindlewharf_history")) as f:
        same(f.read(), "(define x 5)\n(set! x (* x 2))\nx\n", "history file")
    # A new session has the lines of the last one.
    s = Session(d)
    s.term.send("\x1b[A\x1b[A\r")
    s.term.expect("(set! x (* x 2))\n")
    s.term.expect(PROMPT)
    s.end()


@case
def ctrl_r_finds_an_earlier_line_and_runs_it(d):
    s = Session(d)
    s.type("(define n 0)")
    s.type("(set! n (+ n 1))")
    s.type("(+ 1 2)")
    s.term.send("\x12set!\r")
    s.term.expect(PROMPT)
    same(s.type("n"), "2\n")


@case
def an_unfinished_datum_continues_over_several_lines(d):
    s = Session(d)
    same(s.type("(define (f x)", then=MORE), "")
    same(s.type("  ; a comment (", then=MORE), "")
    same(s.type('  (list "a ( " x', then=MORE), "")
    same(s.type('  " )"))'), "")
    same(s.type('(f "b")'), '("a ( " "b" " )")\n')


# Lines as typed, and what the session prints for them: where one datum
# ends is decided as the interpreter's reader decides it.
FRAMING = [
    (["1 2 3"], "1\n2\n3\n"),
    (["12abc"], "12\nError: unbound variable: abc\n" + RESTORED),
    (["'(a . b c)"], "(a . b)\nError: unbound variable: c\n" + RESTORED),
    (["(car '(.a;b ))"], ".a;b\n"),
    (["#(1 2)"], "1\n2\n"),
    (['(list "x \\" ) ;")'], '("x " ) ;")\n'),
    (["')", "y"], "y\n"),
    (["(quote", "", "z)"], "z\n"),
    (["(- 5 -2)  (car (list -))"], "7\n#<builtin>\n"),
    ([")))   5"], "5\n"),
    # Pasted, as a terminal marks it: a typed Tab would complete "+".
    (["\x1b[200~(+\t1\t2)\x1b[201~"], "3\n"),
    (['(string-length "\t")'], "1\n"),
]


@case
def data_are_cut_where_the_reader_cuts_them(d):
    s = Session(d)
    for lines, want in FRAMING:
        s.term.send("".join(line + "\r" for line in lines))
        got = ""
        for line in lines:
            # libedit shows a tab by moving the cursor, which is dropped
            # with the other escape sequences, as are a paste's marks.
            s.term.expect(re.sub("\t|\x1b\\[20[01]~", "", line) + "\n")
            got = s.term.expect(PROMPT if line is lines[-1] else MORE)
        same(harness.without_reports(got), want, f"{lines!r}")


@case
def ctrl_d_in_an_unfinished_datum_ends_it_as_the_end_of_input_would(d):
    s = Session(d)
    s.type('(list 1 "two', then=MORE)
    s.term.send("\x04")
    same(s.term.expect(PROMPT).lstrip("^D"), '(1 "two\n")\n')
    s.type("(list 'a", then=MORE)
    s.term.send("\x04")
    same(s.term.expect(PROMPT).lstrip("^D"), "(a)\n")
    same(s.end(), 0)


@case
def ctrl_c_ends_a_runaway_datum_and_keeps_the_state(d):
    s = Session(d)
    s.type("(define k 7)")
    s.term.send("(let loop () (loop))\r")
    s.term.expect("(let loop () (loop))\n")
    time.sleep(0.3)
    s.term.send("\x03")
    s.term.expect(INTERRUPTED)
    s.term.expect(PROMPT)
    same(s.type("k"), "7\n")
    # At the prompt Ctrl-C gives up the line and the unfinished datum.
    s.type("(define k", then=MORE)
    s.term.send("8\x03")
    s.term.expect(PROMPT)
    same(s.type("k"), "7\n")


@case
def a_pasted_block_never_reaches_the_shell(d):
    command = '"$1"; echo SESSION-ENDED; while IFS= read -r l; do echo "SHELL-READ: $l"; done'
    s = Session(d, command=command)
    s.term.send("(define a 1)\r(car '())\recho SHELL-GOT-THIS\r(+ a 1)\r")
    out = harness.without_reports(s.term.expect("2\n" + PROMPT))
    for part in ["Error: bad argument to car\n" + RESTORED,
                 "Error: unbound variable: echo\n" + RESTORED,
                 "Error: unbound variable: SHELL-GOT-THIS\n" + RESTORED]:
        if part not in out:
            raise Failure(f"missing {part!r} in:\n{out}")
    # Text pasted after the Ctrl-D that ends the session is dropped too.
    s.term.send("a\r\x04echo LATE\r")
    s.term.expect("SESSION-ENDED\n")
    s.term.send("AFTER\r")
    s.term.expect("SHELL-READ: AFTER\n")
    if "SHELL-READ: echo" in s.term.text():
        raise Failure("the shell read a line meant for the session:\n" + s.term.text())
    s.term.send("\x04")
    s.term.wait()


@case
def a_state_of_60_mb_is_kept_across_an_error(d):
    s = Session(d)
    s.type("(define big (make-vector 7000000 7))")
    s.type("(vector-set! big 6999999 8)")
    same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("(list (vector-length big) (vector-ref big 0) (vector-ref big 6999999))"),
         "(7000000 7 8)\n")


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


def wait_for_small_runner(s, most_mb, what):
    """Until the runner (a copy of the newest state) holds at most
    `most_mb`: the state was shed of its garbage, in the background."""
    for _ in range(400):
        if resident_mb(s.runner_pid()) <= most_mb:
            return
        time.sleep(0.05)
    raise Failure(f"{what}: the runner still holds {resident_mb(s.runner_pid()):.0f} MB")


@case
def a_heap_grown_past_its_live_data_is_shed_of_its_garbage(d):
    s = Session(d)
    s.type("(define keep (list 1 2 3))")
    s.type("(define (burn n) (if (= n 0) 'burnt (burn (- n 1))))")
    # About 100 MB of garbage: the heap grows past its first chunk.
    same(s.type("(burn 1000000)"), "burnt\n")
    wait_for_small_runner(s, 40, "after 100 MB of garbage")
    same(s.type("(set-car! keep 0)"), "Error: unbound variable: set-car!\n" + RESTORED)
    same(s.type("(list keep (burn 3))"), "((1 2 3) burnt)\n")
    # Back across the shedding, to the state before the garbage.
    same(s.type(",undo 2"), "brindlewharf-repl: undid 2 data; the state is as it was before (burn 1000000)\n")
    same(s.type("(list keep (burn 3))"), "((1 2 3) burnt)\n")


@case
def an_open_port_keeps_its_garbage_until_it_is_closed(d):
    # A state resumed in a fresh process would not have the port's
    # descriptor, so it is not shed while the port is open.
    s = Session(d)
    s.type('(define p (open-output-file "log.txt"))')
    s.type("(define (burn n) (if (= n 0) 'burnt (burn (- n 1))))")
    s.type('(display "one" p)')
    s.type("(burn 1000000)")
    s.type("(newline p)")
    time.sleep(1)
    if resident_mb(s.runner_pid()) < 60:
        raise Failure("the state was shed while its port was open")
    s.type("(close-port p)")
    same(s.type('(file->string "log.txt")'), '"one\n"\n')
    s.type("(burn 1000000)")
    wait_for_small_runner(s, 40, "after the port was closed")


@case
def portal_save_resume_and_load_typed_by_the_user_work(d):
    s = Session(d)
    s.type("(define x 1)")
    same(s.type('(portal-save "s.snap")'), "")
    s.type("(set! x 2)")
    same(s.type('(portal-resume "s.snap")'), "#t\n")
    same(s.type("x"), "1\n")
    same(s.type('(write-file "f.scm" "(define z 9)")'), "#t\n")
    same(s.type('(load "f.scm")'), "")
    same(s.type("(+ x z)"), "10\n")


@case
def redefining_the_file_builtins_cannot_blind_the_session(d):
    # The session keeps the state without calling any Scheme name, so a
    # datum that rebinds portal-save or write-file, directly, through load
    # or inside a procedure, is a definition like any other.
    s = Session(d)
    s.type("(define a 1)")
    with open(os.path.join(d, "redefine.scm"), "w") as f:
        f.write("(define (write-file name text) 'mine)")
    for datum in ["(define (portal-save name) #f)", '(load "redefine.scm")',
                  "(define (f) (set! portal-resume car))", "(f)"]:
        same(s.type(datum), "", datum)
    same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("(list a (portal-save \"s\") (write-file \"f\" \"x\") (portal-resume '(7)))"), "(1 #f mine 7)\n")
    same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("a"), "1\n")


def newest_holder(s):
    """The holder that started last: the one of the newest state."""
    def started(pid):
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    return max(s.holder_pids(), key=lambda pid: (started(pid), pid))


def kill_and_wait(*pids):
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    for pid in pids:
        harness.wait_gone(pid)


@case
def a_killed_holder_loses_only_its_own_state_and_says_so(d):
    s = Session(d)
    s.type("(define a 1)")
    time.sleep(0.05)
    s.type("(define b 2)")
    # The runner is a copy of the newest state: with the holder alone
    # killed, once the session knows the runner, nothing is lost.
    s.runner_pid()
    time.sleep(0.2)
    kill_and_wait(newest_holder(s))
    same(s.type("(list a b)"), "(1 2)\n")
    time.sleep(0.05)
    s.type("(define c 3)")
    # Holder and runner killed: the state before the last datum comes back.
    killed = [newest_holder(s), s.runner_pid()]
    kill_and_wait(*killed)
    same(s.type("(list a b)"), "brindlewharf-repl: the state after (define c 3) was lost (its process ended); the"
         " state is as it was before (define c 3)\n(1 2)\n")
    same(s.type("c"), "Error: unbound variable: c\n" + RESTORED)
    if set(killed) & set(s.workers()):
        raise Failure(f"a killed process is still the session's: {killed} of {s.workers()}")


@case
def a_live_state_past_64_mb_is_kept_restored_and_undone(d):
    s = Session(d)
    s.type("(define small 1)")
    same(s.type("(define huge (make-vector 9000000 7))"), "")
    time.sleep(1)  # shedding is tried in the background
    same(s.type("(vector-set! huge 8999999 8)"), "brindlewharf-repl: this state's live data reach 64 MB, more than"
         " a snapshot file holds: its garbage cannot be shed, so the session's memory grows with what the data"
         " allocate\n")
    same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("(list small (vector-length huge) (vector-ref huge 8999999))"), "(1 9000000 8)\n")
    same(s.type(",undo 2"), "brindlewharf-repl: undid 2 data; the state is as it was before"
         " (vector-set! huge 8999999 8)\n")
    same(s.type("(vector-ref huge 8999999)"), "7\n")


TOO_LARGE_FOR_THE_FILE = re.compile(
    r"brindlewharf-repl: the state could not be saved to \S+/w\.snap \((.*)\); until it can, the next"
    r" session of this name starts from an older state\n")


@case
def a_state_the_named_file_cannot_take_is_said_and_the_file_keeps_the_one_before(d):
    for fsize, datum, why in [(1 << 20, "(define big (make-vector 300000 0))", "File too large"),
                              (None, "(define big (make-vector 9000000 0))",
                               "its live data reach 64 MB, more than a snapshot file holds")]:
        s = Session(d, fsize=fsize, args=["--session", "w"])
        s.type("(define small 1)")
        time.sleep(1)  # the file is written in the background
        s.type(datum)
        time.sleep(1.5)
        out = s.type("(vector-length big)")
        m = TOO_LARGE_FOR_THE_FILE.match(out)
        if not m or m.group(1) != why or not out.endswith("\n"):
            raise Failure(f"no message that the file keeps an older state:\n{out}")
        same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED)
        same(s.type("(vector-length big)").rsplit("\n", 2)[-2], big_length(datum))
        same(s.end(), 0)
        s = Session(d, args=["--session", "w"])
        same(s.type("(list small (vector? big))"), "Error: unbound variable: big\n" + RESTORED)
        same(s.type("small"), "1\n")
        same(s.end(), 0)


def big_length(datum):
    return re.search(r"make-vector (\d+)", datum).group(1)


@case
def the_private_directory_is_private_and_removed_at_the_end(d):
    s = Session(d)
    s.type("(define a 1)")
    private = s.private_dir()
    same(oct(os.stat(private).st_mode & 0o777), "0o700", "mode")
    workers = list(s.workers())
    same(s.end(), 0, "exit status")
    same(os.listdir(s.run_dir), [], "left in XDG_RUNTIME_DIR")
    if any(os.path.exists(f"/proc/{pid}") for pid in workers):
        raise Failure("a worker outlived the session")


@case
def sigterm_ends_the_session_and_removes_its_directory(d):
    s = Session(d)
    s.type("(define a 1)")
    workers = list(s.workers())
    s.term.send("(let loop () (loop))\r")
    s.term.expect("(loop))\n")
    os.kill(s.term.pid, signal.SIGTERM)
    same(s.term.wait(), -signal.SIGTERM, "exit status")
    same(os.listdir(s.run_dir), [], "left in XDG_RUNTIME_DIR")
    for _ in range(100):
        if not any(os.path.exists(f"/proc/{pid}") for pid in workers):
            return
        time.sleep(0.1)
    raise Failure("the interpreter outlived the session")


@case
def without_the_interpreter_beside_it_it_says_so(d):
    alone = os.path.join(d, "brindlewharf-repl")
    shutil.copy(harness.REPL, alone)
    term = Terminal([alone], d, {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": d})
    OPEN.terminals.append(term)
    same(term.expect("\n"), f"brindlewharf-repl: cannot run the interpreter {d}/brindlewharf-worker", "message")
    same(term.wait(), 1, "exit status")


@case
def without_a_terminal_it_runs_the_plain_interpreter(d):
    p = subprocess.run([harness.REPL], input=b"(define x 4) (* x x) (car '()) 5", capture_output=True, cwd=d)
    same((p.stdout, p.stderr, p.returncode), (b"16\n", b"Error: bad argument to car\n", 1))


@case
def make_install_puts_the_session_beside_the_interpreter(d):
    if harness.SANITIZED:
        return
    build = os.path.dirname(harness.REPL)
    done = subprocess.run(["make", "-s", "-C", ROOT, "install", f"PREFIX={d}/inst", f"BUILD={build}"],
                          capture_output=True)
    if done.returncode != 0:
        raise Failure(f"make install failed: {done.stderr[-600:]!r}")
    installed = os.path.join(d, "inst", "bin", "brindlewharf-repl")
    p = subprocess.run([installed], input=b"(+ 1 2)", capture_output=True)
    same(p.stdout, b"3\n", "installed brindlewharf-repl")
    # On a terminal it finds its worker under libexec.
    term = Terminal([installed], d, {"PATH": "/usr/bin:/bin", "TERM": "xterm", "HOME": d,
                                     "XDG_RUNTIME_DIR": d})
    OPEN.terminals.append(term)
    term.expect(PROMPT)
    term.send("(+ 1 2)\r")
    same(term.expect(PROMPT), "(+ 1 2)\n3\n", "installed session")
    page = os.path.join(d, "inst", "share", "man", "man1", "brindlewharf-repl.1")
    shown = subprocess.run(["man", "-l", page], capture_output=True,
                           env=dict(os.environ, MANWIDTH="80", LC_ALL="C"))
    if shown.returncode != 0 or not re.search(rb"brindlewharf-repl\s+-\s+interactive", shown.stdout):
        raise Failure(f"man -l {page} failed: {shown.stderr[:300]!r}")


