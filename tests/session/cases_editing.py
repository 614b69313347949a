"""The line editor: bytes as typed in any locale, whole data in the history,
Tab completion, indentation, bracketed paste, terminals that cannot edit."""

import os
import termios
import time

from harness import MORE, PROMPT, RESTORED, INTERRUPTED, Failure, Session, case, same

PASTE_BEGINS = "\x1b[200~"
PASTE_ENDS = "\x1b[201~"
UP = "\x1b[A"
RS = "\x1e"


def wait_for_output(term, raw, since):
    """Waits until the raw output from `since` holds `raw` (a bell, an
    escape sequence: what the dropped escapes would hide)."""
    until = time.time() + 120
    while raw not in term.seen[since:]:
        if time.time() > until or not term._read(until):
            raise Failure(f"waited for {raw!r}; the output was:\n{term.seen[-600:]!r}")


def history_file(d):
    with open(os.path.join(d, "home", ".brindlewharf_history"), encoding="latin-1") as f:
        return f.read()


# A string's bytes: UTF-8 é, bytes that begin no character, a UTF-8 lead
# byte before an ASCII one, a sequence cut short by the closing quote.
TYPED_BYTES = b"caf\xc3\xa9 \xff\x80 \xc3( \xe2\x82"


@case
def every_byte_reaches_the_interpreter_as_typed_in_any_locale(d):
    for locale in ["C", "C.UTF-8"]:
        s = Session(d, env={"LC_ALL": locale})
        out = f"out-{locale}"
        s.term.send(b'(write-file "' + out.encode() + b'" "' + TYPED_BYTES + b'")\r')
        same(s.term.expect(PROMPT).split("\n", 1)[1], "#t\n", locale)
        with open(os.path.join(d, out), "rb") as f:
            same(f.read(), TYPED_BYTES, f"bytes written in {locale}")
        s.term.send('(string-length "caf\xc3\xa9")\r'.encode("latin-1"))
        same(s.term.expect(PROMPT).split("\n", 1)[1], "5\n", locale)
        same(s.end(), 0, "exit status")
    # Each entry of the history file is the bytes as typed, and comes back so.
    same(history_file(d).split("\n")[0].encode("latin-1"),
         b'(write-file "out-C" "' + TYPED_BYTES + b'")', "history file")
    os.unlink(os.path.join(d, "out-C"))
    s = Session(d, env={"LC_ALL": "C.UTF-8"})
    s.term.send(UP * 4 + "\r")
    s.term.expect(PROMPT)
    with open(os.path.join(d, "out-C"), "rb") as f:
        same(f.read(), TYPED_BYTES, "bytes written again from the history")


@case
def up_brings_back_a_datum_of_several_lines_whole(d):
    s = Session(d)
    s.type("(define (scale x)", then=MORE)
    s.type("(* x 3))")
    same(s.type("(scale 2)"), "6\n")
    # The whole definition comes back; its end edited, Enter sends it all.
    s.term.send(UP * 2)
    s.term.expect("(* x 3))")
    s.term.send("\x7f\x7f 10))\r")
    out = s.term.expect(PROMPT)
    if MORE in out:
        raise Failure(f"the recalled datum was sent a line at a time:\n{out}")
    same(s.type("(scale 2)"), "60\n")
    same(s.end(), 0)
    same(history_file(d), f"(define (scale x){RS}n  (* x 3))\n(scale 2)\n"
         f"(define (scale x){RS}n  (* x 3 10))\n(scale 2)\n", "history file")
    # A later session has it whole too.
    s = Session(d)
    s.term.send(UP * 2 + "\r")
    s.term.expect(PROMPT)
    same(s.type("(scale 1)"), "30\n")


@case
def continuation_lines_are_indented_but_not_in_strings_nor_pasted_text(d):
    s = Session(d)
    s.type("(define (f x)", then=MORE)
    s.type("(list x", then=MORE)
    s.type("(list x)))")
    s.type('(list "a', then=MORE)
    same(s.type('b")'), '("a\nb")\n')
    # The indentation is in the line: Backspace takes it away.
    s.type("(list 5", then=MORE)
    s.term.send("\x7f\x7f6)\r")
    s.term.expect("6)\n")
    same(s.term.expect(PROMPT), "(5 6)\n")
    # Typed ahead (or pasted without marks): the lines as they came.
    s.term.send("(list 1\r 2)\r")
    s.term.expect("(1 2)\n" + PROMPT)
    # A paste that comes in pieces: the line after a piece is not indented.
    s.term.send(PASTE_BEGINS + "(list 3\r")
    s.term.expect(MORE)
    s.term.send("4)" + PASTE_ENDS + "\r")
    s.term.expect("(3 4)\n" + PROMPT)
    s.end()
    same(history_file(d).split("\n"),
         [f"(define (f x){RS}n  (list x{RS}n    (list x)))", f'(list "a{RS}nb")', f"(list 5{RS}n6)", f"(list 1{RS}n 2)",
          f"(list 3{RS}n4)", ""], "history file")


# What is typed before Tab, and what the line then holds.
NAMES = [
    ("'delete-dup", "'delete-duplicates"),   # the library's
    ("'lamb", "'lambda"),                    # a keyword
    ("(car '(file->st", "(car '(file->string"),  # a builtin
    ("'string-pa", "'string-pad"),           # the common part of several
    ("'frobnicate-w", "'frobnicate-widget"), # defined by a loaded file
    ("'my-own-v", "'my-own-variable"),       # defined at the prompt
]


@case
def tab_completes_names(d):
    with open(os.path.join(d, "defs.scm"), "w") as f:
        f.write("(define (frobnicate-widget x) x)")
    s = Session(d)
    s.type('(load "defs.scm")')
    s.type("(define my-own-variable 1)")
    for typed, line in NAMES:
        s.term.send(typed + "\t")
        s.term.expect(line)
        s.term.send("\x03")
        s.term.expect(PROMPT)
    # A second Tab lists them all; the line stays as it was.
    s.term.send("'string-pa\t")
    s.term.expect("'string-pad")
    s.term.send("\t")
    same(s.term.expect("\n" + PROMPT + "'string-pad"), "\nstring-pad        string-pad-left   string-pad-right",
         "listing")
    s.term.send("-r\t")
    s.term.expect("ight")
    same(s.type(""), "string-pad-right\n")


@case
def tab_completes_file_names_inside_a_string(d):
    os.makedirs(os.path.join(d, "lib"))
    for name, text in [("sort.scm", "(define sorted 7)"), ("strings.scm", "")]:
        with open(os.path.join(d, "lib", name), "w") as f:
            f.write(text)
    s = Session(d)
    s.term.send('(load "li\t')
    s.term.expect('(load "lib/')
    s.term.send("so\t")
    s.term.expect("rt.scm")
    same(s.type('")'), "")
    same(s.type("sorted"), "7\n")
    # Two names begin with "s": a bell, then the second Tab lists them.
    since = len(s.term.seen)
    s.term.send('(file->string "lib/s\t')
    wait_for_output(s.term, b"\x07", since)
    s.term.expect('(file->string "lib/s')
    s.term.send("\t")
    same(s.term.expect("\n" + PROMPT + '(file->string "lib/s'), "\nsort.scm     strings.scm", "listing")


@case
def tabs_in_pasted_text_are_tabs(d):
    s = Session(d)
    # The Tab is the last byte the terminal has: only the paste's marks
    # tell it from a Tab typed to complete.
    since = len(s.term.seen)
    s.term.send(PASTE_BEGINS + "'lamb\t")
    # The tab drawn: the cursor moves past it.
    wait_for_output(s.term, b"'lamb\r\x1b[", since)
    s.term.send(PASTE_ENDS + "\r")
    same(s.term.expect(PROMPT).split("\n", 1)[1], "lamb\n")
    s.term.send(PASTE_BEGINS + '(list\t"\t"\t1)\r' + PASTE_ENDS)
    same(s.term.expect(PROMPT).split("\n", 1)[1], '("\t" 1)\n')
    # Outside a paste the terminal's marks are off.
    if not s.term.seen.endswith(b"\x1b[?2004h" + PROMPT.encode()):
        raise Failure(f"no bracketed paste while reading a line: {s.term.seen[-80:]!r}")


CANNOT_EDIT = [{"TERM": "dumb", "INSIDE_EMACS": "29.1,comint"}, {"TERM": ""}, {"INSIDE_EMACS": "29.1,comint"}]


@case
def on_a_terminal_that_cannot_edit_each_line_appears_once(d):
    for env in CANNOT_EDIT:
        s = Session(d, env=env)
        same(s.type("(+ 1 2)"), "3\n", f"{env}")
        same(s.term.text().count("(+ 1 2)"), 1, f"times the line shows with {env}")
        if "\x1b" in s.term.seen.decode("latin-1"):
            raise Failure(f"escape sequences with {env}: {s.term.seen!r}")
        same(s.end(), 0, "exit status")
    s = Session(d, env=CANNOT_EDIT[0])
    same(s.type("(define k", then=MORE), "")
    s.term.send("\x03")
    s.term.expect(PROMPT)
    same(s.type("k"), "Error: unbound variable: k\n" + RESTORED)
    s.term.send("(let loop () (loop))\r")
    s.term.expect("(loop))\n")
    time.sleep(0.3)
    s.term.send("\x03")
    s.term.expect(INTERRUPTED + PROMPT)
    # Emacs turns the terminal's echo off: nothing shows the line again.
    mode = termios.tcgetattr(s.term.fd)
    mode[3] &= ~termios.ECHO
    termios.tcsetattr(s.term.fd, termios.TCSANOW, mode)
    s.term.send("(* 6 7)\r")
    same(s.term.expect(PROMPT), "42\n")
    same(s.end(), 0)


def list_lines(numbers):
    return "".join(f"(list {i})\n" for i in numbers)


def plant_history(first_line, link_new):
    """A planter of a history file of 2500 lines after `first_line` with,
    at the name of the file that replaces it when cut back, a link
    (`link_new`) to the victim."""
    def plant(home):
        history = os.path.join(home, ".brindlewharf_history")
        with open(history, "w") as f:
            f.write(first_line + list_lines(range(2500)))
        link_new(os.path.join(home, "..", "victim"), history + ".new")
    return plant


def plant_fifo(home):
    os.mkfifo(os.path.join(home, ".brindlewharf_history"))


def plant_endless(home):
    os.symlink("/dev/zero", os.path.join(home, ".brindlewharf_history"))


# Longer than the part of the file that is read: only its end is kept.
LONG_FIRST_LINE = "; " + "x" * (17 << 20) + "\n"
# What is at the history file's place; whether it is then cut back.
NO_PLAIN_HISTORY = [
    ("a FIFO", plant_fifo, False),
    ("a link to /dev/zero", plant_endless, False),
    ("a symbolic link at .new", plant_history("", os.symlink), True),
    ("a hard link at .new", plant_history("", os.link), True),
    ("a long file", plant_history(LONG_FIRST_LINE, os.symlink), True),
]


@case
def a_history_file_that_is_no_regular_file_is_not_read(d):
    for what, plant, cut_back in NO_PLAIN_HISTORY:
        cwd = os.path.join(d, what.replace(" ", "-").replace("/", "-"))
        home = os.path.join(cwd, "home")
        os.makedirs(home)
        with open(os.path.join(cwd, "victim"), "w") as f:
            f.write("precious\n")
        plant(home)
        try:
            s = Session(cwd)
            same(s.type("(+ 1 2)"), "3\n")
            same(s.end(), 0, "exit status")
        except Failure as failure:
            raise Failure(f"with {what}: {failure}") from None
        with open(os.path.join(cwd, "victim")) as f:
            same(f.read(), "precious\n", f"the victim with {what}")
        if cut_back:
            # To the last entries, the new one after them.
            same(history_file(cwd), list_lines(range(1500, 2500)) + "(+ 1 2)\n", f"history file with {what}")
