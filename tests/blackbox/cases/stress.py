# Reliability: regressions for what fuzzing and differential testing found,
# and limits (deep data, long loops, exhausted memory and descriptors).
import os
import stat

from harness import case, table

# Each row is an input a fuzz target or the differential test once failed
# on, reduced; the sanitized run shows the faults the plain run would hide.
CASES = table("fuzz findings", [
    # signed overflow in the evaluator's inline two-argument product
    ("(* 1152921504606846975 1152921504606846975) (* -1152921504606846976 -1)",
     "1\n-1152921504606846976\n"),
])


def make_fifo(cwd):
    os.mkfifo(os.path.join(cwd, "pipe"))


def still_fifo(cwd):
    if not stat.S_ISFIFO(os.lstat(os.path.join(cwd, "pipe")).st_mode):
        return "the pipe was replaced by a file"
    return None


# portal-save used to rename its finished file over whatever the name
# was, so saving to a device (/dev/null as root) or a pipe replaced the
# node itself; such names are now written in place.
CASES += [
    case("fuzz findings: portal-save to a pipe nobody reads", '(portal-save "pipe")', "#f\n",
         setup=make_fifo, check=still_fifo),
]


# ---- limits ---------------------------------------------------------------

LOOP = "(define (loop i) (if (= i 0) 'done (loop (- i 1))))"
BIG_LINE = "(set! n (+ n 1))\n"
BIG_LINES = 100 * 1000 * 1000 // len(BIG_LINE) + 1  # a file of 100 MB


def write_big_source(cwd):
    with open(os.path.join(cwd, "big.scm"), "w") as f:
        f.write(BIG_LINE * BIG_LINES)


# Seven 8 MB vectors fill most of the first 64 MB chunk.
NEAR_FULL = ("(define (fill n acc) (if (= n 0) acc (fill (- n 1) (cons (make-vector 1000000 n) acc))))"
             " (define big (fill 7 '()))")


def snapshot_is_large(cwd):
    size = os.path.getsize(os.path.join(cwd, "s"))
    return None if size > 56 * 1000 * 1000 else f"snapshot of {size} bytes"


# Data nested deeper than the stack reaches, in the car position: the
# reader, the printer and equal? end the run with the depth message, as
# the evaluator does. Under a 1 GB address space the stack is 250 MB;
# (fold-left list '() l) nests one level per element of l, each level the
# two-element list (inner element). Comparing a with (a) walks all of a.
TOO_DEEP = "Error: recursion too deep\n"
NESTED = "(define a (fold-left list '() (vector->list (make-vector {} 0))))"
DEEPEN = ("(define l (vector->list (make-vector 1750000 0)))"
          " (define (deepen a k) (if (= k 0) a (deepen (fold-left list a l) (- k 1))))"
          " (define a (deepen '() 8))")
CASES += table("limits too deep", [
    ("'" + "(" * 3000000, "", TOO_DEEP, 1),
    (NESTED.format(6000000) + ' (display a (open-output-file "/dev/null"))', "", TOO_DEEP, 1),
    (DEEPEN + " (equal? a (list a))", "", TOO_DEEP, 1),
], limit_as_kb=1000000, small_stack=True)

CASES += [
    case("limits: a tail loop of 10,000,000 iterations", LOOP + " (loop 10000000)", "done\n"),
    case("limits: snapshot of a heap near 64 MB", NEAR_FULL + ' (portal-save "s")', "",
         check=snapshot_is_large,
         then=[('(portal-resume "s") (length big) (vector-ref (car big) 999999)'
                ' (vector-ref (car (reverse big)) 0)', "#t\n7\n1\n7\n", "", 0)]),
    case("limits: a source file of 100 MB", '(define n 0) (load "big.scm") n',
         f"{BIG_LINES}\n", setup=write_big_source, plain_only=True),
]
