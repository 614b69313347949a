# Special forms, name resolution, application and tail calls.
from harness import case, table

UNBOUND = "Error: unbound variable: "
NOTPROC = "Error: not a procedure\n"

def syntax(form):
    return f"Error: bad syntax in {form}\n"

CASES = table("self-evaluating", [
    ("() #t #f 12 \"s\"", "()\n#t\n#f\n12\n\"s\"\n"),
    ("car", "#<builtin>\n"),
    ("(lambda (x) x)", "#<procedure>\n"),
])

CASES += table("if", [
    ("(if '() 1 2)", "2\n"),
    ("(if 0 1 2)", "1\n"),
    ("(if #f 1)", ""),
    ("(if \"\" 1 2)", "1\n"),
    ("(if #t 1 2 (nosuch))", "1\n"),
])

CASES += table("define and set!", [
    ("(define x) x", ""),
    ("(define x 1) (define x 2) x", "2\n"),
    ("(define (f) 1 2) (f)", "2\n"),
    ("(define x 1) (set! x 5) x", "5\n"),
    ("(set! nosuch 1)", "", UNBOUND + "nosuch\n", 1),
    ("(set! nosuch 1) nosuch", "", UNBOUND + "nosuch\n", 1),
    ("(define if 5) if (if #t 1 2)", "5\n1\n"),
    ("if", "", UNBOUND + "if\n", 1),
    ("(define (f l) (car l)) (define car cdr) (f '(1 2)) (car '(1 2))", "1\n(2)\n"),
])

CASES += table("begin and quote", [
    ("(begin)", ""),
    ("(begin 1 2 3)", "3\n"),
    ("(quote a b)", "a\n"),
    ("'()", "()\n"),
])

# The four name-resolution rules.
CASES += table("name resolution", [
    ("(define x 1) (begin (define x 2) x) x", "1\n2\n"),
    ("(define x 1) (define (f) x) (define x 2) (f)", "1\n"),
    ("(define (f) (g)) (define (g) 7) (f)", "7\n"),
    ("(define x 1) (define (f) x) (set! x 5) (f)", "5\n"),
    ("(define x 1) (define (f) x) (set! x 5) (define x 7) (set! x 9) x (f)", "9\n5\n"),
    ("(define (g y) (define y 10) y) (g 1) y", "1\n10\n"),
    ("(define (mk) (lambda () later)) (define h (mk)) (define later 3) (h)", "3\n"),
])

CASES += table("let", [
    ("(let ((x 1) (y 2)) (+ x y))", "3\n"),
    ("(let () 5)", "5\n"),
    ("(let ((x 1) (y x)) y)", "", UNBOUND + "x\n", 1),
    ("(define x 10) (let ((x 1) (y x)) y)", "10\n"),
    ("(let ((x 1) (x 2)) x)", "2\n"),
    ("(let ((x 1)) (define x 2) x) x", "1\n2\n"),
    ("(let ((x 1 99)) x)", "1\n"),
    ("(let loop ((i 0) (acc '())) (if (= i 3) acc (loop (+ i 1) (cons i acc))))", "(2 1 0)\n"),
    ("(let loop () 7) loop", "7\n", UNBOUND + "loop\n", 1),
    ("(let f ((f 1)) f)", "1\n"),
    ("(define loop 5) (let loop ((x loop)) x)", "5\n"),
    ("(let loop ((i 0)) (if (< i 1000000) (loop (+ i 1)) i))", "1000000\n"),
])

CASES += table("cond and or", [
    ("(cond (#f 1) (else 2))", "2\n"),
    ("(cond ((+ 1 1)))", ""),
    ("(cond)", ""),
    ("(cond ('() 1) (0 2))", "2\n"),
    ("(cond (else 1) (#t 2))", "1\n"),
    ("(define else #f) (cond (else 1))", "1\n"),
    ("(cond (#t 1 2 3))", "3\n"),
    ("(cond (#f 0) (#t (display 1) 2) (#t 3))", "12\n"),
    ("(and) (and 1 2) (and 1 '() 2) (and '() 1) (and 1 '())", "#t\n2\n#f\n#f\n()\n"),
    ("(or) (or '() 2) (or #f '()) (or 1 (nosuch))", "#f\n2\n()\n1\n"),
])

CASES += table("application", [
    ("((lambda (x) x) 1 2)", "1\n"),
    ("((lambda (x y) x) 1)", "1\n"),
    ("((lambda (x y) y) 1)", "", UNBOUND + "y\n", 1),
    ("(define y 5) ((lambda (x y) y) 1)", "5\n"),
    ("((lambda (x x) x) 1 2)", "2\n"),
    ('(5 (display "a"))', "a", NOTPROC, 1),
    ('(nosuch (display "a"))', "", UNBOUND + "nosuch\n", 1),
    ("((if #t + -) 3 2)", "5\n"),
    ("(cons 1 2 3)", "(1 . 2)\n"),
    ("(car '(1) (display 5))", "51\n"),
    ("(define car cdr) (car '(1 2))", "(2)\n"),
    ("(procedure? car) (eqv? car car)", "#t\n#t\n"),
    ("((lambda args args) 1 2 3)", "(1 2 3)\n"),
    ("((lambda args args))", "()\n"),
    ("((lambda (a b . rest) (list a b rest)) 1 2 3 4)", "(1 2 (3 4))\n"),
    ("((lambda (a b . rest) (list a b rest)) 1 2)", "(1 2 ())\n"),
    ("(define (f . xs) xs) (f) (f 1)", "()\n(1)\n"),
    ("(define (f a . xs) (list a xs)) (f 1 2 3)", "(1 (2 3))\n"),
    ("((lambda (a b . rest) rest) 1)", "()\n"),
    ("(+ 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20)", "210\n"),
    ("(list 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18)",
     "(1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18)\n"),
    ("(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (fib 25)", "75025\n"),
    # Calls at the top and nested in an operand, with more or fewer
    # arguments than parameters, around the counts evaluated in one go.
    ("(define (f a b c d e f g h i j) (list a h i j)) (f 1 2 3 4 5 6 7 8 9 10)", "(1 8 9 10)\n"),
    ("(define (f a b c d e f g h . r) (list h r)) (f 1 2 3 4 5 6 7 8) (f 1 2 3 4 5 6 7 8 9)",
     "(8 ())\n(8 (9))\n"),
    ("(define (g a b c d . r) (list a d r)) (list (g 1 2 3 4 5 6))", "((1 4 (5 6)))\n"),
    ("(define (g a b c . r) (list c r)) (list (g 1 2 3) (g 1 2 3 4))", "((3 ()) (3 (4)))\n"),
    ("(define (g a b c d) (list a b)) (list (g 1 2))", "((1 2))\n"),
    ("(define (g a b c d) d) (list (g 1 2))", "", UNBOUND + "d\n", 1),
    ("(define (g a) a) (list (g 1 2 3 4) (g 5 6))", "(1 5)\n"),
])

CASES += table("bad syntax", [
    ("(if)", "", syntax("if"), 1),
    ("(if 1)", "", syntax("if"), 1),
    ("(quote)", "", syntax("quote"), 1),
    ("(set! x)", "", syntax("set!"), 1),
    ("(set! \"x\" 1)", "", syntax("set!"), 1),
    ("(define)", "", syntax("define"), 1),
    ("(define 5 1)", "", syntax("define"), 1),
    ("(define (f))", "", syntax("define"), 1),
    ("(define (f 1) 1)", "", syntax("define"), 1),
    ("(lambda (x))", "", syntax("lambda"), 1),
    ("(lambda)", "", syntax("lambda"), 1),
    ("(lambda (x 5) x)", "", syntax("lambda"), 1),
    ("(lambda (x . 5) x)", "", syntax("lambda"), 1),
    ("(let ((x 1)))", "", syntax("let"), 1),
    ("(let ((x)) x)", "", syntax("let"), 1),
    ("(let (x) x)", "", syntax("let"), 1),
    ("(let ((5 1)) 1)", "", syntax("let"), 1),
    ("(let)", "", syntax("let"), 1),
    ("(let loop)", "", syntax("let"), 1),
    ("(let loop ((i 0)))", "", syntax("let"), 1),
    ("(cond ())", "", syntax("cond"), 1),
    ("(cond 5)", "", syntax("cond"), 1),
    ("(cond (#t . 1))", "", syntax("cond"), 1),
    ("(cond (#t (display 1) 2 . 3))", "1", syntax("cond"), 1),
    ("(cond (#f 1) . 5)", "", syntax("cond"), 1),
    ("(begin 1 . 2)", "", syntax("begin"), 1),
    ("(and 1 . 2)", "", syntax("and"), 1),
    ("(or #f . 2)", "", syntax("or"), 1),
    ("(+ 1 . 2)", "", syntax("application"), 1),
    ("(display 1) (if)", "1", syntax("if"), 1),
])

# Tail calls run in constant native stack: these loops go far past the
# depth at which non-tail recursion fails under the same limits.
LOOP = "(define (loop n) (if (= n 0) 'done (loop (- n 1))))"
DEEP = "(define (count n) (if (= n 0) 0 (+ 1 (count (- n 1)))))"
CASES += [
    case("tail: self call 3,000,000 times", LOOP + " (loop 3000000)", "done\n"),
    case("tail: through cond, and, or, begin, let",
         "(define (f n) (cond ((= n 0) 'ok) (else (and #t (or #f (begin (let ((m (- n 1))) (f m))))))))"
         " (f 2000000)", "ok\n"),
    case("tail: mutual recursion",
         "(define (ev n) (if (= n 0) #t (od (- n 1)))) (define (od n) (if (= n 0) #f (ev (- n 1))))"
         " (ev 2000001)", "#f\n"),
    case("deep: 1,000,000 nested calls work", DEEP + " (count 1000000)", "1000000\n"),
    # Under a 1 GB address space the stack is a quarter of it.
    case("deep: too deep ends with a message", DEEP + " (count 100000000)", "",
         "Error: recursion too deep\n", 1, limit_as_kb=1000000, small_stack=True),
    case("tail: loop outlasts the depth that recursion reaches", LOOP + " (loop 5000000)",
         "done\n", limit_as_kb=1000000, small_stack=True),
]
