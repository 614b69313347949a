# map, filter, fold-left, for-each and apply.
from harness import bad, table

CASES = table("higher-order", [
    ("(map (lambda (x) (* x x)) '(1 2 3)) (map car '((1 2) (3 4))) (map car '())",
     "(1 4 9)\n(1 3)\n()\n"),
    # every call gets an argument list of its own
    ("(map list '(1 2))", "((1) (2))\n"),
    ("(define kept '()) (map (lambda args (set! kept (cons args kept)) 0) '(1 2)) kept",
     "(0 0)\n((2) (1))\n"),
    ("(map + '(1 2) '(10 20))", "(1 2)\n"),
    ("(map display '(1 2 3))", "123(#<void> #<void> #<void>)\n"),
    # elements are visited in order, each call finished before the next
    ("(define n 0) (map (lambda (x) (set! n (+ n 1)) (* n 10)) '(a b c))", "(10 20 30)\n"),
    ("(map (lambda (l) (map (lambda (x) (* x 2)) l)) '((1 2) (3)))", "((2 4) (6))\n"),
    ("(filter odd? '(1 2 3 4 5)) (filter (lambda (x) '()) '(1 2)) (filter odd? '())",
     "(1 3 5)\n(1 2)\n()\n"),
    ("(filter (lambda (x) (if (= x 2) #f (display x))) '(1 2 3))", "13(1 3)\n"),
    ("(fold-left cons '() '(1 2 3)) (fold-left - 0 '(1 2 3)) (fold-left + 7 '())",
     "(((() . 1) . 2) . 3)\n-6\n7\n"),
    ("(define s '(x)) (eqv? (fold-left + s '()) s)", "#t\n"),
    ("(for-each display '(1 2 3))", "123"),
    ("(for-each (lambda (x) (display (* x x)) (newline)) '(1 2)) 'done", "1\n4\ndone\n"),
    ("(apply + '(1 2 3)) (apply car '((1 2))) (apply + '())", "6\n1\n0\n"),
    ("(define l '(1 2)) (eqv? (apply list l) l)", "#t\n"),
    ("(apply (lambda (a b) (- a b)) '(10 3)) (apply apply (list + '(4 5)))", "7\n9\n"),
    # a non-procedure yields void for every call, which is no error
    ("(map 5 '(1 2)) (filter 5 '(1 2)) (list (fold-left 5 0 '(1)))"
     " (for-each 5 '(1)) (apply 5 '(1)) (list (apply 5 '(1)))",
     "(#<void> #<void>)\n(1 2)\n(#<void>)\n(#<void>)\n"),
    # a long list: the walks loop, they do not recurse
    ("(define (iota n acc) (if (= n 0) acc (iota (- n 1) (cons n acc))))"
     " (define big (iota 1000000 '()))"
     " (length (map (lambda (x) x) big)) (length (filter even? big))"
     " (fold-left + 0 big) (apply + big)",
     "1000000\n500000\n500000500000\n500000500000\n"),
])

CASES += table("higher-order errors", [
    ("(map car)", "", bad("map"), 1),
    ("(map)", "", bad("map"), 1),
    ("(map car 5)", "", bad("map"), 1),
    ("(filter odd? '(1 . 2))", "", bad("filter"), 1),
    ("(fold-left + 0)", "", bad("fold-left"), 1),
    ("(fold-left + 0 '(1 2 . 3))", "", bad("fold-left"), 1),
    ("(for-each display)", "", bad("for-each"), 1),
    # the elements before an improper tail have been visited
    ("(for-each display '(1 2 . 3))", "12", bad("for-each"), 1),
    ("(apply +)", "", bad("apply"), 1),
    ("(apply + '(1 . 2))", "", bad("apply"), 1),
    ("(apply + 5)", "", bad("apply"), 1),
    # an error inside the procedure is that procedure's own
    ("(map car '((1) 2))", "", bad("car"), 1),
    ("(map (lambda (x) (undefined-thing x)) '(1))", "",
     "Error: unbound variable: undefined-thing\n", 1),
])
