# Output to standard output and ports, and the whole-file procedures.
# Files are checked byte for byte after the run.
import os

from harness import case, table

BAD = "Error: bad argument to "

# Where the bytes of display, write and newline go on standard output.
CASES = table("output", [
    ('(display "a\\nb")', "a\nb"),
    ('(write "a\\nb")', '"a\nb"'),
    ('(display "c") (write "c")', 'c"c"'),
    ("(display '(\"x\" 1)) (display \"x\")", '("x" 1)x'),
    ('(display 5 7) (display 5 #t) (display 5 "p") (newline 5)', "555\n"),
    ('(display "") (newline)', "\n"),
    ('(display 1) 2 (display 3)', "12\n3"),
])

# Ports: written at once (no flush), closed, and recognised.
CASES += [
    case("port: display, write and newline reach the file",
         '(define p (open-output-file "out")) (display "a\\nb" p) (write "q" p) (newline p)'
         ' (display 42 p) (write \'(1 "s") p) (close-port p) (port? p) p',
         "#t\n#<port>\n", expect_files={"out": 'a\nb"q"\n42(1 "s")'}),
    case("port: bytes are in the file before the port is closed",
         '(define p (open-output-file "o")) (display "xy" p) (file->string "o")', '"xy"\n',
         expect_files={"o": "xy"}),
    case("port: opening empties an existing file", '(open-output-file "o")', "#<port>\n",
         files={"o": "old content"}, expect_files={"o": ""}),
    case("port: output to a closed port is dropped",
         '(define p (open-output-file "o")) (display "a" p) (close-port p) (display "z" p)'
         ' (newline p) (port? p)', "#t\n", expect_files={"o": "a"}),
    case("port: a reused descriptor gives an equal port",
         '(define p (open-output-file "a")) (close-port p) (define q (open-output-file "b"))'
         ' (eqv? p q) (display "z" p)', "#t\n", expect_files={"a": "", "b": "z"}),
]

CASES += table("port?", [
    ('(close-port 5) (close-port "x") (close-port \'())', ""),
    ('(port? 5) (port? "x") (port? #f) (port? car)', "#f\n#f\n#f\n#f\n"),
    ('(open-output-file "nodir/f")', "#f\n"),
])

# write-file and file->string move exact bytes, zero and high bytes included.
ALL_BYTES = bytes(range(256)) * 3
CASES += [
    case("whole file: every byte value survives a round trip",
         '(write-file "copy" (file->string "src")) (string-length (file->string "copy"))'
         ' (string=? (file->string "copy") (file->string "src"))',
         "#t\n768\n#t\n", files={"src": ALL_BYTES}, expect_files={"copy": ALL_BYTES}),
    case("whole file: a literal with a zero byte is written whole",
         b'(write-file "f" "a\x00\xff\nb") (string=? (file->string "f") "a\x00\xff\nb")',
         "#t\n#t\n", expect_files={"f": b"a\x00\xff\nb"}),
    case("whole file: write-file replaces a longer file", '(write-file "f" "ab")', "#t\n",
         files={"f": "much longer old content"}, expect_files={"f": "ab"}),
    case("whole file: empty content leaves an empty file",
         '(write-file "f" "") (file->string "f") (string-length (file->string "f"))',
         '#t\n""\n0\n', files={"f": "old"}, expect_files={"f": ""}),
]

CASES += table("whole file failures", [
    ('(file->string "missing") (write-file "nodir/f" "x")', "#f\n#f\n"),
    ('(file->string ".") (file->string "/")', "#f\n#f\n"),
    # A full device refuses the bytes: that is a failure, not #t.
    ('(write-file "/dev/full" "x") (write-file "/dev/full" "")', "#f\n#t\n"),
])


def make_fifo(d):
    os.mkfifo(os.path.join(d, "fifo"))


CASES += [
    case("whole file: a FIFO without a writer gives #f at once",
         '(file->string "fifo") (load "fifo")', "#f\n#f\n", setup=make_fifo, timeout=10),
]

# A name longer than 255 bytes or holding a zero byte is refused whole,
# never cut short to a name that exists or could be created.
NAME255 = "d/" + "a" * 253
NAME256 = NAME255 + "b"
CASES += [
    case("file names: 255 bytes accepted by every procedure",
         f'(write-file "{NAME255}" "(display 9)") (file->string "{NAME255}") (load "{NAME255}")'
         f' (define p (open-output-file "{NAME255}")) (display 1 p)',
         '#t\n"(display 9)"\n9', files={"d/keep": ""}, expect_files={NAME255: "1"}),
    case("file names: 256 bytes refused by every procedure",
         f'(write-file "{NAME256}" "x") (file->string "{NAME256}") (load "{NAME256}")'
         f' (open-output-file "{NAME256}")',
         "#f\n#f\n#f\n#f\n", files={NAME255: "(display 9)"},
         expect_files={NAME255: "(display 9)"}),
    case("file names: a zero byte refuses the name",
         b'(write-file "f\x00g" "x") (file->string "f\x00g") (load "f\x00g")'
         b' (open-output-file "f\x00g")',
         "#f\n#f\n#f\n#f\n", files={"f": "(display 9)"}, expect_files={"f": "(display 9)"}),
]

# With every descriptor in use each opening procedure gives #f; closing a
# port frees one again.
CASES += [
    case("descriptors exhausted",
         '(define p (open-output-file "a")) (open-output-file "b") (write-file "c" "x")'
         ' (file->string "f") (load "f") (close-port p) (open-output-file "b")',
         "#f\n#f\n#f\n#f\n#<port>\n", files={"f": "(display 9)"},
         expect_files={"c": None}, limit_files=4),
]

CASES += table("file argument errors", [
    ("(open-output-file)", "", BAD + "open-output-file\n", 1),
    ("(open-output-file 'f)", "", BAD + "open-output-file\n", 1),
    ('(write-file "f")', "", BAD + "write-file\n", 1),
    ('(write-file 5 "x")', "", BAD + "write-file\n", 1),
    ("(file->string)", "", BAD + "file->string\n", 1),
    ("(file->string 5)", "", BAD + "file->string\n", 1),
    ("(close-port)", "", BAD + "close-port\n", 1),
    ("(port?)", "", BAD + "port?\n", 1),
    ("(display)", "", BAD + "display\n", 1),
    ("(write)", "", BAD + "write\n", 1),
])

CASES += [
    case("file argument errors: bad content creates no file", '(write-file "f" 5)', "",
         BAD + "write-file\n", 1, expect_files={"f": None}),
]

# A file larger than a heap chunk is read whole into a block of its own.
BIG = 100 * 1000 * 1000


def make_big(d):
    with open(os.path.join(d, "big"), "wb") as f:
        f.write(b"0123456789" * (BIG // 10))


def copy_matches(d):
    if os.path.getsize(os.path.join(d, "copy")) != BIG:
        return "copy has the wrong size"
    with open(os.path.join(d, "big"), "rb") as a, open(os.path.join(d, "copy"), "rb") as b:
        return None if a.read() == b.read() else "copy differs from big"


CASES += [
    case("whole file: 100 MB read and written whole",
         '(define s (file->string "big")) (string-length s) (string-ref s 99999999)'
         ' (write-file "copy" s)',
         f'{BIG}\n"9"\n#t\n', setup=make_big, check=copy_matches,
         limit_as_kb=2000000, plain_only=True),
]
