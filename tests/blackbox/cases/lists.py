# Pairs, lists, type predicates and equality.
from harness import bad, table

CASES = table("lists", [
    ("(cons 1 2) (cons 1 '(2)) (cons 1 2 3)", "(1 . 2)\n(1 2)\n(1 . 2)\n"),
    ("(car '(1 2)) (cdr '(1 2)) (cdr '(1))", "1\n(2)\n()\n"),
    ("(list) (list 1 '(2) \"s\")", "()\n(1 (2) \"s\")\n"),
    ("(length '()) (length '(1 (2 3) 4))", "0\n3\n"),
    ("(null? '()) (null? #f) (pair? '()) (pair? '(1 . 2))", "#t\n#f\n#f\n#t\n"),
    ("(not '()) (not #f) (not 0) (not \"\")", "#t\n#t\n#f\n#f\n"),
    ("(boolean? #f) (boolean? '()) (symbol? 'a) (symbol? \"a\")", "#t\n#f\n#t\n#f\n"),
    ("(procedure? car) (procedure? (lambda (x) x)) (procedure? 'car)", "#t\n#t\n#f\n"),
    ("(list? '()) (list? '(1 2)) (list? '(1 . 2)) (list? 5)", "#t\n#t\n#f\n#f\n"),
    ("(reverse '(1 2 3)) (reverse '())", "(3 2 1)\n()\n"),
    # append copies its first list, shares its second argument, ignores a third
    ("(append '() 5) (append '(1 2) 3) (append '(1) '(2) '(3))", "5\n(1 2 . 3)\n(1 2)\n"),
    ("(define b '(2)) (eqv? (cdr (append '(1) b)) b)", "#t\n"),
    ("(define a '(1)) (eqv? (append a '()) a) (equal? (append a '()) a)", "#f\n#t\n"),
    # identity: symbols and integers are immediates or interned, strings are not
    ("(eqv? 'a 'a) (eqv? 100 100) (eqv? \"a\" \"a\") (eqv? '() '())", "#t\n#t\n#f\n#t\n"),
    ("(define s \"a\") (eqv? s s) (eqv? (list 1) (list 1))", "#t\n#f\n"),
    # equal? compares only pairs by structure
    ("(equal? '(1 (2 3) . 4) '(1 (2 3) . 4)) (equal? '(1 2) '(1 2 3))", "#t\n#f\n"),
    ("(equal? \"ab\" \"ab\") (equal? '(\"a\") '(\"a\")) (equal? (vector 1) (vector 1))",
     "#f\n#f\n#f\n"),
    ("(define v (vector 1)) (equal? (list v) (list v))", "#t\n"),
    ("(member 2 '(1 2 3)) (member 4 '(1 2 3)) (member '(1) '((1) 2)) (member \"a\" '(\"a\"))",
     "(2 3)\n#f\n((1) 2)\n#f\n"),
    ("(define l '(1 2 3)) (eqv? (member 2 l) (cdr l))", "#t\n"),
    ("(assoc 'b '((a . 1) (b . 2))) (assoc 'c '((a . 1))) (assoc '(k) '(((k) . v))) (assoc 'x '())",
     "(b . 2)\n#f\n((k) . v)\n#f\n"),
    # assoc stops at the first match, before a bad element further on
    ("(assoc 'a '((a . 1) 5))", "(a . 1)\n"),
])

# Long and deep data: list walks loop, equal? loops along cdrs.
CASES += table("lists long", [
    ("(define (iota n acc) (if (= n 0) acc (iota (- n 1) (cons n acc))))"
     " (define big (iota 1000000 '()))"
     " (length big) (car (reverse big)) (length (append big big))"
     " (equal? big (iota 1000000 '())) (car (member 999999 big))",
     "1000000\n1000000\n2000000\n#t\n999999\n"),
])

CASES += table("lists errors", [
    ("(car '())", "", bad("car"), 1),
    ("(cdr 5)", "", bad("cdr"), 1),
    ("(car)", "", bad("car"), 1),
    ("(cons 1)", "", bad("cons"), 1),
    ("(null?)", "", bad("null?"), 1),
    ("(eqv? 1)", "", bad("eqv?"), 1),
    ("(length '(1 . 2))", "", bad("length"), 1),
    ("(length 5)", "", bad("length"), 1),
    ("(append '(1 . 2) '(3))", "", bad("append"), 1),
    ("(append 5 '(3))", "", bad("append"), 1),
    ("(append '(1))", "", bad("append"), 1),
    ("(reverse '(1 2 . 3))", "", bad("reverse"), 1),
    ("(reverse 'a)", "", bad("reverse"), 1),
    ("(member 3 '(1 2 . 3))", "", bad("member"), 1),
    ("(member 1)", "", bad("member"), 1),
    ("(assoc 'c '((a . 1) . 5))", "", bad("assoc"), 1),
    ("(assoc 'c '((a . 1) b))", "", bad("assoc"), 1),
    ("(assoc 'c '(()))", "", bad("assoc"), 1),
    ("(display 1) (car 2) (display 3)", "1", bad("car"), 1),
])
