"""The worker and the kept states: a worker that died at the prompt, the
private directories of sessions that are gone, a full first place, the
kept state's size, the fresh line before the prompt, ,undo, ,time and the
other commands, named sessions, and the program's options."""

import glob
import os
import re
import signal
import subprocess
import time

import harness
from harness import INTERRUPTED, MORE, PROMPT, RESTORED, Failure, Session, case, same, wait_gone


@case
def a_worker_killed_at_the_prompt_is_restored_and_the_next_datum_runs(d):
    s = Session(d)
    s.type("(define a 1)")
    worker = s.runner_pid()
    os.kill(worker, signal.SIGKILL)
    wait_gone(worker)
    same(s.type("(define b (+ a 1))"),
         "brindlewharf-repl: the interpreter had ended at the prompt (by signal Killed); restoring the state"
         " before running the datum\n")
    same(s.type("(list a b)"), "(1 2)\n")
    # Killed while a datum runs, that datum is the failed one.
    s.term.send("(let loop () (loop))\r")
    s.term.expect("(loop))\n")
    time.sleep(0.2)
    os.kill(s.runner_pid(), signal.SIGKILL)
    same(s.term.expect(PROMPT), "brindlewharf-repl: the interpreter was killed (kill -9, or the system ran out"
         " of memory)\n" + RESTORED)
    same(s.type("b"), "2\n")


@case
def output_left_inside_a_line_puts_the_prompt_on_the_next(d):
    s = Session(d)
    same(s.type('(display "hi")'), "hi\n")
    same(s.type('(begin (display "a") (newline))'), "a\n")
    same(s.type('(display "x" (open-output-file "f.txt"))'), "")
    # Data on one line print together, as the plain interpreter prints them.
    same(s.type('(display "a") (display "b")'), "ab\n")
    same(s.type('(display "a") (newline) 7'), "a\n7\n")
    # Output through a port on the same terminal counts too.
    s.type('(define out (open-output-file "/dev/stdout"))')
    same(s.type('(display "via-port" out)'), "via-port\n")
    same(s.type('(begin (display "a" out) (display "b") (newline out))'), "ab\n")
    # An interrupted datum's output ends where it was cut; the message
    # starts a line of its own.
    s.term.send("(let loop ((i 0)) (display i) (loop (+ i 1)))\r")
    s.term.expect("(+ i 1)))\n")
    time.sleep(0.3)
    s.term.send("\x03")
    out = harness.without_reports(s.term.expect(INTERRUPTED))
    if not out.endswith("^C\n") or "brindlewharf-repl" in out:
        raise Failure(f"the message does not start a line of its own:\n{out[-200:]!r}")
    s.term.expect(PROMPT)
    same(s.type("1"), "1\n")


@case
def files_removed_from_the_private_directory_change_nothing(d):
    s = Session(d)
    s.type("(define a 1)")
    for path in glob.glob(os.path.join(s.private_dir(), "*")):
        os.unlink(path)
    same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("a"), "1\n")


@case
def directories_of_sessions_that_are_gone_are_removed(d):
    gone = Session(d)
    gone.type("(define a 1)")
    gone_dir = gone.private_dir()
    os.kill(gone.term.pid, signal.SIGKILL)
    wait_gone(gone.term.pid)
    alive = Session(d)
    alive.type("(define b 2)")
    dirs = glob.glob(os.path.join(d, "run", "brindlewharf-repl.*"))
    if gone_dir in dirs or len(dirs) != 1:
        raise Failure(f"left: {dirs}; the killed session's was {gone_dir}")
    # A third session leaves the directory of the one still running.
    third = Session(d)
    same(len(glob.glob(os.path.join(d, "run", "brindlewharf-repl.*"))), 2, "directories")
    third.end()
    same(alive.type("b"), "2\n")


@case
def a_full_runtime_directory_gives_way_to_the_next_place(d):
    # XDG_RUNTIME_DIR is a tiny memory file system, filled, in a mount
    # namespace of the case's own.
    try:
        probe = subprocess.run(["unshare", "-rm", "true"], capture_output=True, text=True, timeout=30)
        why = probe.returncode and (probe.stderr.strip() or f"exit status {probe.returncode}").splitlines()[0]
    except (OSError, subprocess.TimeoutExpired) as error:
        why = str(error)
    if why:
        raise harness.Skip(f"user and mount namespaces are not available here (unshare -rm failed: {why})")
    command = ('exec unshare -rm sh -c \'mount -t tmpfs -o size=64k none "$XDG_RUNTIME_DIR" &&'
               ' (dd if=/dev/zero of="$XDG_RUNTIME_DIR/fill" bs=4k 2>/dev/null; true) && exec "$0"\' "$1"')
    s = Session(d, command=command)
    s.type("(define a 1)")
    same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("a"), "1\n")
    same(s.end(), 0)


@case
def a_runtime_directory_that_cannot_be_used_gives_way_to_the_next_place(d):
    # Places where even root can make nothing: a regular file, and /proc.
    # The session goes on in /dev/shm, or else in $TMPDIR.
    not_a_directory = os.path.join(d, "not-a-directory")
    open(not_a_directory, "w").close()
    os.makedirs(os.path.join(d, "tmp"))
    for place in (not_a_directory, "/proc"):
        s = Session(d, env={"XDG_RUNTIME_DIR": place, "TMPDIR": os.path.join(d, "tmp")})
        s.type("(define a 1)")
        same(s.type("(car '())"), "Error: bad argument to car\n" + RESTORED, place)
        same(s.type("a"), "1\n", place)
        same(s.end(), 0, place)


UNDONE = "brindlewharf-repl: undid {} {}; the state is as it was before {}\n"


@case
def undo_goes_back_before_the_last_data(d):
    s = Session(d)
    s.type("(define x 1)")
    s.type("(set! x 2)")
    s.type("(define (f)\r  x)", then=PROMPT)
    same(s.type(",undo"), UNDONE.format(1, "datum", "(define (f) ..."))
    same(s.type("(list x (car '()))"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("(list x)"), "(2)\n")
    same(s.type(",undo 2"), UNDONE.format(2, "data", "(set! x 2)"))
    same(s.type("x"), "1\n")
    same(s.type(",undo 5"), "brindlewharf-repl: only the last 2 data can be undone\n")
    same(s.type(",undo 0"), "brindlewharf-repl: ,undo takes a count of data from 1 up\n")
    same(s.type(",undo 2"), UNDONE.format(2, "data", "(define x 1)"))
    same(s.type("x"), "Error: unbound variable: x\n" + RESTORED)
    same(s.type(",undo"), "brindlewharf-repl: there is no datum to undo\n")


@case
def undo_reaches_twenty_data_back(d):
    s = Session(d)
    for i in range(25):
        s.type(f"(define v{i} {i})")
    same(s.type(",undo 20"), UNDONE.format(20, "data", "(define v5 5)"))
    same(s.type("v4"), "4\n")
    same(s.type("v5"), "Error: unbound variable: v5\n" + RESTORED)


@case
def a_comma_is_a_command_only_at_the_start_of_a_top_level_line(d):
    s = Session(d)
    same(s.type(",help").splitlines()[0], ",help          this list")
    same(s.type(",nope"), "brindlewharf-repl: no command ,nope (,help lists the commands)\n")
    s.type("(quote", then=MORE)
    same(s.type(",x)"), ",x\n")
    out = s.type(",time (length (list 1 2 3))")
    if not re.fullmatch(r"3\n;; \d+\.\d{3} ms wall, \d+\.\d{3} ms CPU, \d+ bytes allocated\n", out):
        raise Failure(f",time printed {out!r}")
    same(s.type(",time (car '())"), "Error: bad argument to car\n" + RESTORED)
    s.term.send(",quit\r")
    same(s.term.wait(), 0, "exit status")


@case
def a_named_session_starts_where_the_last_one_ended(d):
    s = Session(d, args=["--session", "work"])
    s.type("(define (square x) (* x x))")
    s.type("(define n 12)")
    s.type("(set! n (car '()))")
    # A second session of the name does not start.
    other = Session(d, args=["--session", "work"], then=None)
    same(other.term.expect("\n"), "brindlewharf-repl: the session work is open in another brindlewharf-repl")
    same(other.term.wait(), 1, "exit status of the second")
    s.end()
    s = Session(d, args=["--session", "work"])
    same(s.type(",undo"), "brindlewharf-repl: there is no datum to undo\n")
    same(s.type("(square n)"), "144\n")
    s.type("(define n 3)")
    s.end()
    saved = os.path.join(d, "home", ".local", "state", "brindlewharf", "work.snap")
    with open(saved, "r+b") as f:
        f.write(b"NOTASNAP")
    s = Session(d, args=["--session", "work"], then=None)
    out = s.term.expect(PROMPT)
    if not re.fullmatch(r"brindlewharf-repl: the saved state \S+/work\.snap could not be resumed; it is kept as"
                        r" \S+/work\.unresumable-\d{8}-\d{6}\.snap; starting afresh\n", out):
        raise Failure(f"unexpected start:\n{out}")
    same(s.type("n"), "Error: unbound variable: n\n" + RESTORED)
    same(len(glob.glob(saved[:-5] + ".unresumable-*.snap")), 1, "files set aside")


@case
def ctrl_c_under_make_run_stops_the_datum_and_not_make(d):
    with open(os.path.join(d, "Makefile"), "w") as f:
        f.write(".PHONY: session\nsession:\n\t@$(REPL)\n")
    s = Session(d, command='make -s REPL="$1" session; echo "MAKE-ENDED $?"')
    s.term.send("(let loop () (loop))\r")
    s.term.expect("(loop))\n")
    time.sleep(0.3)
    s.term.send("\x03")
    s.term.expect(INTERRUPTED)
    s.term.expect(PROMPT)
    same(s.type("(+ 1 2)"), "3\n")
    s.term.send("\x04")
    s.term.expect("MAKE-ENDED 0\n")


@case
def options_and_pipes(d):
    run = lambda *args, **kw: subprocess.run([harness.REPL, *args], capture_output=True, **kw)
    p = run("--help")
    if p.returncode != 0 or b"--session NAME" not in p.stdout:
        raise Failure(f"--help: {p}")
    p = run("--version")
    if p.returncode != 0 or not re.fullmatch(rb"brindlewharf-repl \d+\.\d+\S*\n", p.stdout):
        raise Failure(f"--version: {p}")
    for args, message in [(["--nope"], b"brindlewharf-repl: no option --nope (brindlewharf-repl --help lists"
                                        b" them)\n"),
                          (["--session"], b"brindlewharf-repl: --session needs a NAME (brindlewharf-repl --help says"
                                          b" more)\n"),
                          (["--session", "../x"], b"brindlewharf-repl: a session's name is 1 to 64 letters,"
                           b" digits, '.', '_' and '-', not beginning with '.'\n")]:
        same((run(*args).stderr, run(*args).returncode), (message, 2), " ".join(args))
    # Standard output to a pipe: still the session, its prompt, editing
    # and messages on the terminal, the results through the pipe; an error
    # keeps the state, and the history brings a datum back.
    s = Session(d, command='"$1" | cat > out.txt; echo "PIPE-ENDED $?"')
    same(s.type("(define x 5)"), "")
    same(s.type("(+ x 1)"), "")
    if RESTORED not in s.type("(car '())"):
        raise Failure("no word of the failed datum on the terminal")
    s.term.send("\x1b[A\x1b[A\r")
    s.type(",q", then="PIPE-ENDED 0\n")
    with open(os.path.join(d, "out.txt")) as f:
        same(f.read(), "6\n6\n", "through the pipe")


BRINDLEWHARF = lambda: os.path.join(os.path.dirname(harness.REPL), "brindlewharf")
STATE_HOME = lambda d: os.path.join(d, "home", ".local", "state", "brindlewharf")


@case
def a_port_on_the_workers_channel_reaches_nothing(d):
    # The plain interpreter's first port is descriptor 3, the worker's
    # channel: resumed in the session, its writes and its close go nowhere.
    subprocess.run([BRINDLEWHARF()], input=b'(define p (open-output-file "log")) (portal-save "s.snap")',
                   cwd=d, check=True)
    s = Session(d)
    same(s.type('(portal-resume "s.snap")'), "#t\n")
    s.type("(define x 'good)")
    s.type("(define x 'bad)")
    s.type(",undo")
    for forged in ["k 0", "d 999999999999", "hello"]:
        same(s.type(f'(begin (display "{forged}" p) (newline p) (car 1))'), "Error: bad argument to car\n" + RESTORED)
    same(s.type("(close-port p)"), "")
    same(s.type("x"), "good\n")


@case
def exit_leaves_with_its_status_and_keeps_the_state_before(d):
    for datum, status in [("(exit)", 0), ("(begin (define (f) (exit 3)) (f))", 3), ("(exit #f)", 1)]:
        s = Session(d, args=["--session", "x"])
        s.type("(define kept 1)")
        s.term.send(datum + "\r")
        same(s.term.wait(), status, datum)
    s = Session(d, args=["--session", "x"])
    same(s.type("(list kept (procedure? exit))"), "(1 #t)\n")
    same(s.type("f"), "Error: unbound variable: f\n" + RESTORED)
    if ",quit, ,q" not in s.type(",help"):
        raise Failure(",help does not list ,q")


@case
def an_unnamed_session_keeps_its_last_state_for_the_next_start(d):
    s = Session(d)
    same(s.end(), 0)  # nothing done: nothing kept
    if os.path.exists(os.path.join(STATE_HOME(d), "last.snap")):
        raise Failure("a session that changed nothing kept its state")
    s = Session(d)
    s.type("(define z 5)")
    s.term.send("\x04")
    same(s.term.wait(), 0)
    if "brindlewharf-repl: the state is kept: brindlewharf-repl --session last takes it up\n" not in s.term.text():
        raise Failure(f"no word of the kept state:\n{s.term.text()[-300:]}")
    s = Session(d, args=["--session", "last"])
    same(s.type("z"), "5\n")


@case
def time_waits_for_the_rest_of_its_datum(d):
    s = Session(d)
    s.type("(define n 1)")
    s.type(",time (begin (set! n (+ n 1))", then=MORE)
    out = s.type("(* n 100))")
    if not re.fullmatch(r"200\n;; \d+\.\d{3} ms wall, \d+\.\d{3} ms CPU, \d+ bytes allocated\n", out):
        raise Failure(f",time printed {out!r}")
    same(s.type("n"), "2\n")


@case
def a_result_shown_stays_done_after_a_ctrl_c(d):
    s = Session(d)
    for i in range(5):
        s.term.send(f"(begin (define shown {i}) 'done{i})\r")
        s.term.expect(f"done{i}\n")
        s.term.send("\x03")
        time.sleep(0.3)  # the Ctrl-C is a signal: it must not overtake the next line
        same(s.type("shown"), f"{i}\n")
    if "interrupted" in s.term.text():
        raise Failure(f"a datum shown as done was undone:\n{s.term.text()}")


@case
def a_named_sessions_files_are_never_written_through_links(d):
    s = Session(d, args=["--session", "w"])
    s.type("(define a 1)")
    s.end()
    home = STATE_HOME(d)
    victim = os.path.join(d, "victim")
    with open(victim, "w") as f:
        f.write("keep me")
    os.link(victim, os.path.join(home, "w.snap.new"))
    s = Session(d, args=["--session", "w"])
    s.type("(define b 2)")
    s.end()
    with open(victim) as f:
        same(f.read(), "keep me", "the linked file")
    s = Session(d, args=["--session", "w"])
    same(s.type("(list a b)"), "(1 2)\n")
    s.end()
    # Two states that cannot be resumed, set aside within a second: both stay.
    for _ in range(2):
        with open(os.path.join(home, "w.snap"), "wb") as f:
            f.write(b"NOTASNAPSHOT")
        s = Session(d, args=["--session", "w"])
        s.end()
    same(len(glob.glob(os.path.join(home, "w.unresumable-*.snap"))), 2, "files set aside")


@case
def a_resume_without_memory_leaves_the_saved_state_alone(d):
    if harness.SANITIZED:
        raise harness.Skip("the sanitizers cannot start in the small address space this case gives")
    s = Session(d, args=["--session", "m"])
    s.type("(define v (make-vector 5000000 1))")
    s.type("(define gen 5)")
    s.end()
    saved = os.path.join(STATE_HOME(d), "m.snap")
    size = os.path.getsize(saved)
    s = Session(d, command='exec prlimit --as=178257920 "$1" --session m', then=None)
    out = s.term.expect("\n")
    if "could not be resumed: there was no memory to place it in; it is left as it is" not in out:
        raise Failure(f"unexpected start:\n{out}")
    same(s.term.wait(), 1, "exit status")
    same(os.path.getsize(saved), size, "the saved state's size")
    s = Session(d, args=["--session", "m"])
    same(s.type("(list gen (vector-length v))"), "(5 5000000)\n")


@case
def few_descriptors_make_fewer_undo_levels_not_a_lost_state(d):
    # Each level holds one of the session's descriptors.
    s = Session(d, command='ulimit -n 24 && exec "$1"')
    for i in range(25):
        same(s.type(f"(define v{i} {i})"), "")
    same(s.type("(list v0 v24 (car '()))"), "Error: bad argument to car\n" + RESTORED)
    same(s.type(",undo 20"), "brindlewharf-repl: the state before (define v5 5) is no longer kept; nothing was"
         " undone\n")
    same(s.type(",undo"), "brindlewharf-repl: undid 1 datum; the state is as it was before (define v24 24)\n")
    same(s.type("(list v0 v23)"), "(0 23)\n")


@case
def the_library_is_there_at_the_first_prompt_and_bare_leaves_it_out(d):
    s = Session(d)
    same(s.type('(list (sort (list 3 1 2) <) (string-split "a,b" ","))'), '((1 2 3) ("a" "b"))\n')
    # The library is the first state: undone back to it, it stays.
    s.type(",undo")
    same(s.type(",undo"), "brindlewharf-repl: there is no datum to undo\n")
    same(s.type("(procedure? sort)"), "#t\n")
    s = Session(d, args=["--bare"])
    same(s.type("(sort '(3 1 2) <)"), "Error: unbound variable: sort\n" + RESTORED)
    # A named session keeps what it had: begun bare, it stays bare.
    s = Session(d, args=["--bare", "--session", "b"])
    s.type("(define x 1)")
    s.end()
    s = Session(d, args=["--session", "b"])
    same(s.type("(list x (car '()))"), "Error: bad argument to car\n" + RESTORED)
    same(s.type("sort"), "Error: unbound variable: sort\n" + RESTORED)


@case
def tab_offers_only_what_works(d):
    s = Session(d, args=["--bare"])
    # A name the library defines is no name of a bare state.
    start = len(s.term.seen)
    s.term.send("(sorted\t")
    until = time.time() + 60
    while b"\x07" not in s.term.seen[start:] and time.time() < until:
        s.term._read(until)
    if b"sorted?" in s.term.seen[start:]:
        raise Failure("a name the state does not bind was offered")
    s.term.send("\x03")
    s.term.expect(PROMPT)
    # Commands at the start of a top-level line, and nowhere else.
    s.term.send(",un\t")
    s.term.expect(",undo")
    same(s.type(""), "brindlewharf-repl: there is no datum to undo\n")
    s = Session(d)
    s.term.send("'%char-te\t")
    s.term.expect("'%char-test")
    s.term.send("\x03")
    s.term.expect(PROMPT)
    s.term.send("(list 'sorte\t")
    s.term.expect("'sorted?")
    same(s.type(")"), "(sorted?)\n")
