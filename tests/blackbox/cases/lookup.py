# Name resolution where the local walk meets the global chain: the record
# found must be the one a walk of the chains by pointer finds (the
# sanitizer build checks every lookup against such a walk).
from harness import case, table

UNBOUND = "Error: unbound variable: "

BURN = "(define (burn n) (if (> n 0) (begin (make-vector 1000 0) (burn (- n 1))))) (burn 10000) "

CASES = table("junction", [
    ("(define x 1) (define (f x) x) (f 2) x", "2\n1\n"),
    ("(define x 1) (let ((x 3)) (define x 4) x) x", "3\n4\n"),
    ("(define x 1) (let ((y 2)) (define x 5) x) x", "1\n5\n"),
    ("(define (f) (g)) (define (g) 7) (f)", "7\n"),
    ("(define x 1) (define (f) x) (define x 2) (f) x", "1\n2\n"),
    ("(define (f) y) (define y 1) (f) (define y 2) (f)", "1\n2\n"),
    ("(define x 1) (define (get) x) (define (put v) (set! x v)) (put 5) (get) x", "5\n5\n"),
    ("(define x 1) (define (get) x) (define x 2) (define (put v) (set! x v)) (put 9) (get) x",
     "1\n9\n"),
    ("(define (f) (define y 3) y) (f) y (define (g) y) (g)", "3\n3\n3\n"),
    ("(define (f) (set! nosuch 1)) (f)", "", UNBOUND + "nosuch\n", 1),
    ("(define (f x) nosuch) (f 1)", "", UNBOUND + "nosuch\n", 1),
    ("(define + -) (+ 5 3) (define (f) (+ 5 3)) (f)", "2\n2\n"),
    ("(let count ((i 0)) (if (< i 100000) (begin (define x i) (count (+ i 1))))) "
     "x (define (f) x) (f) (+ x 1)", "99999\n99999\n100000\n"),
    # Definitions and closures made after the heap grew beyond its first chunk.
    (BURN + "(define a 1) (define (g) a) (define a 2) (g) a (let ((b 3)) (+ a b))", "1\n2\n5\n"),
    # Definitions several chunks apart, with none in the chunks between:
    # each seen from procedures defined before and after it.
    ("(define a 1) (define (f) (+ a b)) " + BURN + "(burn 10000) (define b 2) (f) "
     "(define (g) (list a b c)) (burn 20000) (define c 3) (define a 4) (g) (f) (list a b c)",
     "3\n(1 2 3)\n3\n(4 2 3)\n"),
])

CASES += table("junction after a resume", [
    ("(define x 1) (define (f) x) (portal-save \"s\") (define x 2) (portal-resume \"s\") "
     "(f) x (define x 3) (f) x (define (g) x) (g)", "#t\n1\n1\n1\n3\n3\n"),
    (BURN + "(define x 1) (define (f) x) (portal-save \"s\") (define x 2) (portal-resume \"s\") "
     "(f) x (define x 3) (f) (define (g) x) (g) (burn 10000) (define x 4) (g) x", "#t\n1\n1\n1\n3\n3\n4\n"),
])

# A saved state resumed in a new process: plainly saved, and compacted
# after the heap grew.
for prefix, label in (("", "plain"), (BURN, "compacted")):
    CASES.append(case(
        f"junction in a new process: {label}",
        prefix + "(define x 1) (define (f) x) (define x 2) (define (h y) (+ x y)) (portal-save \"s\")",
        then=[("(portal-resume \"s\") (f) x (h 10) (define x 5) (f) (h 10) x (define (k) x) (k)",
               "#t\n1\n2\n12\n1\n12\n5\n5\n", "", 0)]))
