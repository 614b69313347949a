# Vectors: construction, indexing, mutation in place, conversion.
from harness import bad, case, table

OOM = "Error: out of memory\n"

CASES = table("vectors", [
    ("(vector) (vector 1 \"a\" 'b) (vector-length (vector)) (vector-length (vector 1 2))",
     "#()\n#(1 \"a\" b)\n0\n2\n"),
    ("(vector-ref (vector 1 2 3) 2) (vector-ref (vector 1 2 3) 0)", "3\n1\n"),
    ("(define v (make-vector 3 0)) (vector-set! v 1 'x) v", "#(0 x 0)\n"),
    ("(make-vector 0 1) (make-vector 2 '())", "#()\n#(() ())\n"),
    ("(define w (make-vector 2 (list 1))) (eqv? (vector-ref w 0) (vector-ref w 1))", "#t\n"),
    ("(define a (vector 1)) (define b a) (vector-set! b 0 9) (vector-ref a 0)", "9\n"),
    ("(define p (list 1)) (eqv? (vector-ref (vector p) 0) p)", "#t\n"),
    ("(vector->list (vector 1 2 3)) (vector->list (vector))", "(1 2 3)\n()\n"),
    ("(list->vector '(1 2 3)) (list->vector '())", "#(1 2 3)\n#()\n"),
    ("(define v (vector 1 2)) (define l (vector->list v)) (vector-set! v 0 9) l v",
     "(1 2)\n#(9 2)\n"),
    ("(vector? (vector)) (vector? '(1)) (vector? \"abc\")", "#t\n#f\n#f\n"),
    ("(apply vector '(1 2)) (vector (vector) (list (vector 1)))", "#(1 2)\n#(#() (#(1)))\n"),
    # a vector reached again through itself prints as a cycle
    ("(define v (vector 1 2)) (vector-set! v 0 v) v", "#(#<cycle> 2)\n"),
    ("(define v (vector 1)) (define u (vector v v)) (vector-set! v 0 (list u)) u v",
     "#(#((#<cycle>)) #((#<cycle>)))\n#((#(#<cycle> #<cycle>)))\n"),
    ("(define v (vector 1)) (define u (vector v v)) u", "#(#(1) #(1))\n"),
])

CASES += table("vectors errors", [
    ("(vector-ref (vector 1 2) 2)", "", bad("vector-ref"), 1),
    ("(vector-ref (vector 1 2) -1)", "", bad("vector-ref"), 1),
    ("(vector-ref (vector) 0)", "", bad("vector-ref"), 1),
    ("(vector-ref '(1 2) 0)", "", bad("vector-ref"), 1),
    ("(vector-ref (vector 1) 'a)", "", bad("vector-ref"), 1),
    ("(vector-set! (vector 1) 1 0)", "", bad("vector-set!"), 1),
    ("(vector-set! (vector 1) 0)", "", bad("vector-set!"), 1),
    ("(vector-length '(1))", "", bad("vector-length"), 1),
    ("(vector?)", "", bad("vector?"), 1),
    ("(make-vector -1 0)", "", bad("make-vector"), 1),
    ("(make-vector 3)", "", bad("make-vector"), 1),
    ("(make-vector 'a 0)", "", bad("make-vector"), 1),
    ("(vector->list '(1))", "", bad("vector->list"), 1),
    ("(list->vector '(1 . 2))", "", bad("list->vector"), 1),
    ("(list->vector (vector 1))", "", bad("list->vector"), 1),
])

# Large vectors: one beyond a heap chunk gets a mapping of its own; a count
# no memory can hold ends the run cleanly.
CASES += [
    case("vectors: make-vector of ten million",
         "(define v (make-vector 10000000 7)) (vector-length v) (vector-ref v 9999999)"
         " (vector-set! v 9999999 'end) (vector-ref v 9999999) (vector-ref v 0)",
         "10000000\n7\nend\n7\n", limit_as_kb=2000000, plain_only=True),
    case("vectors: make-vector of ten million, sanitized",
         "(vector-length (make-vector 10000000 0))", "10000000\n"),
]
CASES += table("vectors out of memory", [
    ("(make-vector 576460752303423488 0)", "", OOM, 1),
    ("(make-vector 1152921504606846975 0)", "", OOM, 1),
    ("(make-vector 100000000000 0)", "", OOM, 1),
    ("(make-vector 300000000 0)", "", OOM, 1),
], limit_as_kb=2000000, plain_only=True)

SIEVE = """
(define (sieve n)
  (let ((marks (make-vector (+ n 1) #t)))
    (define (strike k step)
      (if (<= k n) (begin (vector-set! marks k #f) (strike (+ k step) step))))
    (define (scan i)
      (if (<= (* i i) n)
          (begin (if (vector-ref marks i) (strike (* i i) i)) (scan (+ i 1)))))
    (scan 2)
    (let collect ((i n) (acc '()))
      (if (< i 2) acc (collect (- i 1) (if (vector-ref marks i) (cons i acc) acc))))))
(sieve 50)
(length (sieve 100000))
(list->vector (map (lambda (p) (* p p)) (sieve 10)))
"""

CASES += table("vectors program", [
    (SIEVE, "(2 3 5 7 11 13 17 19 23 29 31 37 41 43 47)\n9592\n#(4 9 25 49)\n"),
])
