"""The line editor: bytes as typed in any locale, whole data in the history
and moving inside them, Tab completion, indentation, the "(" a ")" closes,
bracketed paste, quoted control bytes, the marks of the keys that give up or
end, terminals that cannot edit."""

import os
import re
import subprocess
import termios
import time

import harness

from harness import MORE, PROMPT, RESTORED, INTERRUPTED, Failure, Session, case, same

PASTE_BEGINS = "\x1b[200~"
PASTE_ENDS = "\x1b[201~"
UP = "\x1b[A"
DOWN = "\x1b[B"
RS = "\x1e"


def wait_for_output(term, raw, since):
    """Waits until the raw output from `since` holds `raw` (a bell, an
    escape sequence: what the dropped escapes would hide)."""
    until = time.time() + 120
    while raw not in term.seen[since:]:
        if time.time() > until or not term._read(until):
            raise Failure(f"waited for {raw!r}; the output was:\n{term.seen[-600:]!r}")


CONTROL = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z@])|\x1b[=>]")


class Screen:
    """What a terminal as wide as the harness's (no line wraps) shows of raw
    output: enough of one to follow libedit's redraws and the session's.
    `cursors` holds where the cursor was after each byte or sequence: the
    offset in `raw` after it, the row and the column."""

    def __init__(self, raw):
        self.rows, self.row, self.column, self.inserting, self.cursors = [[]], 0, 0, False, []
        at = 0
        while at < len(raw):
            control = CONTROL.match(raw, at)
            if control:
                if control.group(2):
                    self.sequence(control.group(1), control.group(2))
                at = control.end()
            else:
                self.byte(raw[at])
                at += 1
            self.cursors.append((at, self.row, self.column))

    def line(self):
        while len(self.rows) <= self.row:
            self.rows.append([])
        line = self.rows[self.row]
        line.extend(" " * (self.column - len(line)))
        return line

    def byte(self, b):
        if b == 13:
            self.column = 0
        elif b == 10:
            self.row += 1
        elif b == 8:
            self.column = max(0, self.column - 1)
        elif b != 7:
            line = self.line()
            if self.inserting or self.column == len(line):
                line.insert(self.column, chr(b))
            else:
                line[self.column] = chr(b)
            self.column += 1

    def sequence(self, parameter, final):
        n = int(parameter) if parameter.isdigit() else 1
        if final == b"A":
            self.row = max(0, self.row - n)
        elif final == b"B":
            self.row += n
        elif final == b"C":
            self.column += n
        elif final == b"D":
            self.column = max(0, self.column - n)
        elif final == b"G":
            self.column = n - 1
        elif final in b"KJ":
            del self.line()[self.column:]
            if final == b"J":
                del self.rows[self.row + 1:]
        elif final == b"P":
            del self.line()[self.column:self.column + n]
        elif final == b"@":
            self.line()[self.column:self.column] = " " * n
        elif final in b"hl" and parameter == b"4":
            self.inserting = final == b"h"

    def text(self):
        return ["".join(row).rstrip() for row in self.rows]


def screen(raw):
    return Screen(raw).text()


def wait_for_screen(term, tail):
    """Waits until the last rows of the screen are `tail` (each without the
    blanks that end it)."""
    until = time.time() + 120
    while screen(term.seen)[-len(tail):] != tail:
        if time.time() > until or not term._read(until):
            raise Failure(f"waited for the screen to end with {tail!r}; it ends with {screen(term.seen)[-6:]!r}")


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
    # The whole definition comes back, its second line after the
    # continuation prompt as typed; Down goes there, and Enter sends it all.
    s.term.send(UP * 2)
    s.term.expect("(* x 3))")
    s.term.send(DOWN + "\x7f\x7f 10))\r")
    same(s.type("(scale 2)"), "60\n")
    same(screen(s.term.seen)[-5:], [PROMPT + "(define (scale x)", MORE + "  (* x 3 10))", PROMPT + "(scale 2)", "60",
                                    PROMPT.rstrip()], "screen")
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


@case
def up_and_down_move_inside_a_recalled_datum_and_leave_it_from_its_ends(d):
    s = Session(d)
    s.type("'before")
    s.type("(list 1", then=MORE)
    s.type("2", then=MORE)
    same(s.type("3)"), "(1 2 3)\n")
    s.type("'after")
    recalled = [PROMPT + "(list 1", MORE + "  2", MORE + "  3)"]
    # Up goes to the entry before: the datum comes whole, the cursor on its
    # first line, from which Up leaves it. Down comes back to its last
    # line, from which Down leaves it for the entry after.
    s.term.send(UP * 2)
    wait_for_screen(s.term, recalled)
    s.term.send(UP)
    wait_for_screen(s.term, [PROMPT + "'before"])
    s.term.send(DOWN)
    wait_for_screen(s.term, recalled)
    s.term.send(DOWN)
    wait_for_screen(s.term, [PROMPT + "'after"])
    s.term.send(UP)
    wait_for_screen(s.term, recalled)
    # Edited on its last line, then sent by Enter on its middle line: the
    # whole datum runs, and the screen shows it as typed.
    s.term.send(DOWN * 2 + "\x02 4" + UP + "\r")
    s.term.expect("(1 2 3 4)\n" + PROMPT)
    wait_for_screen(s.term, [PROMPT + "(list 1", MORE + "  2", MORE + "  3 4)", "(1 2 3 4)", PROMPT.rstrip()])
    # Ctrl-D at the end of a line joins the next to it, and Backspace at
    # the start of a line joins it to the one before.
    s.term.send(UP + "\x04" + DOWN + "\x01\x7f\r")
    s.term.expect("(1 2 3 4)\n" + PROMPT)
    wait_for_screen(s.term, [PROMPT + "(list 1  2  3 4)", "(1 2 3 4)", PROMPT.rstrip()])
    same(s.end(), 0)
    same(history_file(d).split("\n")[-3:], [f"(list 1{RS}n  2{RS}n  3 4)", "(list 1  2  3 4)", ""], "history file")


def columns_after_closing(term, since):
    """The columns the cursor went to once the first ")" since `since` was
    drawn, the first where the ")" left it."""
    drawn = term.seen.index(b")", since)
    return [column for end, row, column in Screen(term.seen).cursors if end > drawn]


def wait_for_columns(term, since, done, what):
    until = time.time() + 120
    while not done(columns_after_closing(term, since)):
        if time.time() > until or not term._read(until):
            raise Failure(f"{what}: the cursor went to {columns_after_closing(term, since)}")


def type_closing(term, text):
    """Types `text` and then ")"; where the output after `text` begins."""
    term.send(text)
    term.expect(text)
    since = len(term.seen)
    term.send(")")
    term.expect(")")
    return since


# Lines of the datum typed before, the line's text before ")", and the
# column of the "(" the ")" shows (None: none on this line).
FLASHES = [
    ([], "'x (list \"(\" 2", 17),       # a "(" in a string is text
    ([], "'x (list #(1 2", 17),         # "#(" is a datum of its own
    (["(define (f x)"], "(g x", 16),   # after the indentation
    (["(list 1 ; ("], "2", None),      # its "(" is on a line above
    ([], "(list 1 ; (", None),          # inside a comment: text
]


@case
def a_closing_parenthesis_shows_the_one_it_closes_without_delaying_what_follows(d):
    s = Session(d)
    for lines, text, shown in FLASHES:
        for line in lines:
            s.type(line, then=MORE)
        since = type_closing(s.term, text)
        if shown is None:
            # Drawn with the ")" when it is shown at all.
            same(columns_after_closing(s.term, since)[1:], [], f"the cursor after {text!r})")
        else:
            # To the "(" and back, when the moment is over.
            wait_for_columns(s.term, since, lambda columns: shown in columns and columns[-1] == columns[0], text)
        s.term.send("\x03")
        s.term.expect(PROMPT)
    # A key that comes while the "(" shows goes where the cursor was.
    since = type_closing(s.term, "'x (list 1 2")
    wait_for_columns(s.term, since, lambda columns: 17 in columns, "'x (list 1 2)")
    same(s.type(" 'z"), "x\n(1 2)\nz\n")
    # A key typed with the ")" is not kept waiting.
    s.term.send("(+ 1 2" + ")\r")
    same(s.term.expect(PROMPT).split("\n", 1)[1], "3\n")


BRINDLEWHARF = lambda: os.path.join(os.path.dirname(harness.REPL), "brindlewharf")
# Lines typed, each but the last leaving a datum unfinished.
AS_THE_INTERPRETER_READS = [
    ["(car '(.x", "y))"],       # a newline does not end a "." symbol; a blank would
    ["(list 'a", "'b)"],
    ['(list "a', 'b")'],
    ["(list 1 ;; (", "2)"],
]


@case
def indentation_never_changes_what_a_datum_reads_as(d):
    s = Session(d)
    for lines in AS_THE_INTERPRETER_READS:
        plain = subprocess.run([BRINDLEWHARF()], input="\n".join(lines).encode() + b"\n", capture_output=True, cwd=d)
        for line in lines[:-1]:
            s.type(line, then=MORE)
        same(s.type(lines[-1]), plain.stdout.decode(), f"{lines!r}")


def file_bytes(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


# Bytes pasted inside a string: keys that edit when typed.
PASTED_KEYS = b"a\x0cb\x03c\x04d\x7fe\x1b[Af\x08g\x16h"


@case
def quoted_and_pasted_control_bytes_reach_the_interpreter_as_they_are(d):
    s = Session(d)
    # Ctrl-V Ctrl-M: the byte 13, as Ctrl-V Ctrl-J is the byte 10.
    s.term.send('(string-length "A\x16\rB")\r')
    s.term.expect("3\n" + PROMPT)
    s.term.send('(write-file "quoted" "A\x16\rB\x16\nC")\r')
    s.term.expect("#t\n" + PROMPT)
    same(file_bytes(d, "quoted"), b"A\rB\nC", "quoted bytes")
    s.term.send(PASTE_BEGINS.encode() + b'(write-file "pasted" "' + PASTED_KEYS + b'")' + PASTE_ENDS.encode() + b"\r")
    s.term.expect("#t\n" + PROMPT)
    same(file_bytes(d, "pasted"), PASTED_KEYS, "pasted bytes")


@case
def ctrl_backslash_shows_itself_and_ctrl_d_at_the_prompt_leaves_only_a_newline(d):
    s = Session(d)
    s.term.send("(list 1\x1c")
    same(s.term.expect(PROMPT), "(list 1^\\\n")
    s.term.send("(list 1\x03")
    same(s.term.expect(PROMPT), "(list 1^C\n")
    s.term.send("\x04")
    same(s.term.wait(), 0)
    same(s.term.text()[s.term.mark:], "\n", "after Ctrl-D")


@case
def on_a_terminal_that_cannot_edit_lines_sent_at_once_get_no_prompts_between_them(d):
    for env in CANNOT_EDIT:
        s = Session(d, env=env)
        s.term.send("(define x\r 1)\r(list x\r 2)\r")
        same(s.term.expect("(1 2)\n" + PROMPT), "(define x\n 1)\n(list x\n 2)\n", f"{env}")
        # A line typed at the prompt has its own.
        same(s.type("(list x", then=MORE), "", f"{env}")
        same(s.type("3)"), "(1 3)\n", f"{env}")
        same(s.end(), 0)
