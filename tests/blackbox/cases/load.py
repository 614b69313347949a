# Loading source files: every datum evaluated at top level, nothing
# printed, the reader's previous source resumed afterwards.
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

# A file that loads itself recurses until no descriptor is left; the
# innermost load gives #f and every level returns. No failed load keeps a
# descriptor: afterwards the first free one is the one a port had before.
CASES += [
    loads("a file that loads itself ends when descriptors run out",
          '(define p (open-output-file "a")) (close-port p) (define n 0)'
          ' (load "self") (> n 10) (load "missing") (load ".") (eqv? p (open-output-file "b"))',
          "#t\n#f\n#f\n#t\n", {"self": '(set! n (+ n 1)) (load "self")'}, limit_files=64),
]

# A loaded file may empty or shorten itself while it loads; the load then
# ends at the file's new end instead of reading past it.
CASES += [
    loads("a file that empties itself with write-file", '(load "f") (display 3)', "3",
          {"f": '(write-file "f" "") (display 1) (display 2)'}, expect_files={"f": ""}),
    loads("a file that rewrites itself shorter", '(load "f") (display 3)', "3",
          {"f": '(write-file "f" "(display 9)") (display 1) (display 2)'},
          expect_files={"f": "(display 9)"}),
    loads("a file that empties itself with open-output-file", '(load "f") (display 3)', "3",
          {"f": '(define p (open-output-file "f")) (display 1)'}, expect_files={"f": ""}),
    # A stale port closes the load's descriptor and the number goes to a new
    # port on a longer file: the load ends, and the new port stays open.
    loads("a stale port closing the load's descriptor",
          '(define p (open-output-file "a")) (close-port p) (load "f") (display "z" q)',
          "", {"f": '(begin (close-port p) (define q (open-output-file "g"))'
                    ' (display (file->string "f") q) (display (file->string "f") q)'
                    ' (write-file "f" "")) (display 1)'},
          check=lambda d: None if open(d + "/g", "rb").read().endswith(b"z")
          else "g lacks the z written after the load"),
]
