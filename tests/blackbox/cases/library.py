# The Scheme library in lib/: each procedure on a table of cases, edge ones
# included. Every case gets the repository's lib/ files in its directory
# and loads the ones it names.
import os

from harness import Case, bad, case

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
LIB = os.path.join(ROOT, "lib")
FILES = {}
for name in sorted(os.listdir(LIB)):
    with open(os.path.join(LIB, name), "rb") as f:
        FILES["lib/" + name] = f.read()


def loading(needs):
    return "".join(f'(load "lib/{n}.scm")' for n in needs.split()) + "\n"


def lib_table(area, needs, rows, **options):
    """Rows are (input, out) or (input, out, err, status); each runs after
    loading the library files named in needs."""
    cases = []
    for row in rows:
        input, out, *rest = row
        err, status = (rest + ["", 0])[:2] if rest else ("", 0)
        label = input if len(input) <= 60 else input[:57] + "..."
        cases.append(Case(f"{area}: {label!r}", loading(needs) + input, out, err, status,
                          files=FILES, **options))
    return cases


CASES = lib_table("lists", "lists", [
    ("(cadr '(1 2 3)) (cddr '(1 2 3)) (caddr '(1 2 3)) (caar '((1) 2)) (cdar '((1 . 2)))",
     "2\n(3)\n3\n1\n2\n"),
    ("(caadr '(1 (2))) (cadar '((1 2))) (cdddr '(1 2 3 4)) (cadddr '(1 2 3 4)) (cddddr '(1 2 3 4))",
     "2\n2\n(4)\n4\n()\n"),
    ("(caaar '(((1)))) (cdaar '(((1 . 2)))) (cdadr '(0 (1 . 2))) (cddar '((1 2 . 3)))",
     "1\n2\n2\n3\n"),
    ("(list-tail '(1 2 3) 0) (list-tail '(1 2 3) 3) (list-tail '(1 2 . 3) 2)", "(1 2 3)\n()\n3\n"),
    ("(list-ref '(a b c) 0) (list-ref '(a b c) 2)", "a\nc\n"),
    ("(list-ref '(a b c) 3)", "", bad("car"), 1),
    ("(list-tail '(1) 2)", "", bad("cdr"), 1),
    ("(take '(1 2 3) 2) (take '(1 2) 0) (take '() 0) (drop '(1 2 3) 1)", "(1 2)\n()\n()\n(2 3)\n"),
    ("(last-pair '(1)) (last-pair '(1 2 3)) (last-pair '(1 2 . 3)) (last '(1 2 3))",
     "(1)\n(3)\n(2 . 3)\n3\n"),
    # list-copy gives a new spine with the same elements and tail
    ("(define l '(1 (2) 3)) (define c (list-copy l)) (equal? l c) (eqv? l c) (eqv? (cadr l) (cadr c))"
     " (list-copy '()) (list-copy '(1 2 . 3)) (list-copy 5)",
     "#t\n#f\n#t\n()\n(1 2 . 3)\n5\n"),
    ("(iota 0) (iota 1) (iota 5) (iota 3 1) (iota 4 10 -3) (iota 3 0 0)",
     "()\n(0)\n(0 1 2 3 4)\n(1 2 3)\n(10 7 4 1)\n(0 0 0)\n"),
    ("(memq 'c '(a b c d)) (memq 'z '(a b)) (memq 'a '()) (memv 2 '(1 2 3)) (memv (list 1) '((1)))",
     "(c d)\n#f\n#f\n(2 3)\n#f\n"),
    ("(assq 'b '((a 1) (b 2))) (assq 'x '()) (assv 2 '((1 . a) (2 . b) (2 . c))) (assv \"a\" '((\"a\" . 1)))",
     "(b 2)\n#f\n(2 . b)\n#f\n"),
    # delete compares with equal? by default, (= x element) with one given
    ("(delete 2 '(1 2 3 2)) (delete 9 '(1 2)) (delete 1 '()) (delete '(1) '((1) 2 (1)))",
     "(1 3)\n(1 2)\n()\n(2)\n"),
    ("(delete 3 '(1 5 2 7) <) (delete 1 '(1 1 1))", "(1 2)\n()\n"),
    ("(remove odd? '(1 2 3 4)) (remove odd? '()) (remove odd? '(1 3))", "(2 4)\n()\n()\n"),
    ("(partition odd? '(1 2 3 4 5)) (partition odd? '()) (partition odd? '(2)) (partition odd? '(1))",
     "((1 3 5) (2 4))\n(() ())\n(() (2))\n((1) ())\n"),
    # a predicate result of () is false, as in if
    ("(partition (lambda (x) '()) '(1 2)) (count (lambda (x) '()) '(1)) (any (lambda (x) '()) '(1))",
     "(() (1 2))\n0\n#f\n"),
    ("(count odd? '(1 2 3)) (count odd? '()) (count < '(1 5 3) '(2 4 6 8))", "2\n0\n2\n"),
    ("(find even? '(1 4 6)) (find even? '(1 3)) (find even? '()) (find-tail even? '(1 4 5)) (find-tail even? '(1))",
     "4\n#f\n#f\n(4 5)\n#f\n"),
    ("(list-index even? '(1 3 4)) (list-index even? '()) (list-index even? '(1))", "2\n#f\n#f\n"),
    # any gives the first true result, every the last one
    ("(any odd? '(2 4 5)) (any odd? '()) (any (lambda (x) (and (> x 1) (* x 10))) '(1 2 3))",
     "#t\n#f\n20\n"),
    ("(every odd? '()) (every odd? '(1 2)) (every (lambda (x) (* x 10)) '(1 2))", "#t\n#f\n20\n"),
    # several lists stop at the end of the shortest
    ("(any < '(3 2) '(1 5)) (any < '(3 2) '(1)) (every < '(1 2 9) '(2 3)) (every < '() '(1))",
     "#t\n#f\n#t\n#t\n"),
    # the lists are stepped together: the predicate runs on each tuple up
    # to the first answer and no further, whatever follows in the lists
    ("(define (show-< x y) (display x) (< x y))"
     " (any (lambda (x y) (display x) (> x y)) '(1 5 2) '(3 4 0)) (every show-< '(1 5 2) '(3 4 0))"
     " (any (lambda (x y) (display x) #f) '(1 2 3) '(a b)) (every show-< '(1 2) '(2 3 . 4))"
     " (any = '(0 2 . x) '(1 2 3)) (every = '(1 . x) '(1 2)) (any = '(1 . 2) '(0 . 3))"
     " (every (lambda (x y) (+ x y)) '(1 2) '(3 4 5)) (count show-< '(1 4 2) '(3 3)) (any = '() '(1))",
     "15#t\n15#f\n12#f\n12#t\n#t\n#t\n#f\n6\n141\n#f\n"),
    ("(define (cons2 a b acc) (cons a (cons b acc)))"
     " (fold cons '() '(1 2 3)) (fold + 0 '()) (fold cons2 '() '(a b c) '(1 2))",
     "(3 2 1)\n0\n(b 2 a 1)\n"),
    ("(fold-right cons '() '(1 2 3)) (fold-right cons 'end '()) (fold-right list 0 '(1 2) '(3 4 5))",
     "(1 2 3)\nend\n(1 3 (2 4 0))\n"),
    ("(reduce + 0 '()) (reduce + 0 '(5)) (reduce - 0 '(1 2 3 4)) (reduce max 0 '(3 9 2))",
     "0\n5\n2\n9\n"),
    # append-all copies all but the last list, which it shares
    ("(append-all) (append-all '(1)) (append-all '() '()) (append-all '(1) '() '(2 3) '(4))"
     " (append-all '(1) 2) (define t '(9)) (eqv? (cdr (append-all '(1) '() t)) t)",
     "()\n(1)\n()\n(1 2 3 4)\n(1 . 2)\n#t\n"),
    ("(delete-duplicates '(1 2 1 3 2 1)) (delete-duplicates '()) (delete-duplicates '(1))"
     " (delete-duplicates '((a) (b) (a))) (delete-duplicates '(1 2 3 4) (lambda (a b) (= (modulo a 2) (modulo b 2))))",
     "(1 2 3)\n()\n(1)\n((a) (b))\n(1 2)\n"),
])

CASES += lib_table("lists long", "lists", [
    # a million elements: every walk runs in constant stack
    ("(define l (iota 1000000)) (length (fold-right cons '() l)) (fold + 0 l) (reduce + 0 l)"
     " (list-ref l 999999) (last l) (count even? l) (length (delete 5 l)) (list-index negative? l)"
     " (length (car (partition even? l))) (every number? l) (length (append-all l l l))",
     "1000000\n499999500000\n499999500000\n999999\n999999\n500000\n999999\n#f\n500000\n#t\n3000000\n"),
])

# Answered at the first tuple, any and every over two long lists need no
# more memory than the lists: tuples made ahead of the test would not fit.
CASES += lib_table("lists long", "lists", [
    ("(define a (iota 300000)) (define b (iota 300000))"
     " (any (lambda (x y) (= x y)) a b) (every (lambda (x y) (not (= x y))) a b)",
     "#t\n#f\n"),
], limit_as_kb=600000, plain_only=True)

CASES += lib_table("strings", "strings", [
    ("(string<? \"a\" \"b\") (string<? \"a\" \"a\") (string<? \"\" \"a\") (string<? \"a\" \"\") (string<? \"ab\" \"abc\")",
     "#t\n#f\n#t\n#f\n#t\n"),
    ("(string<? \"a\" \"b\" \"c\") (string<? \"a\" \"c\" \"b\") (string>? \"b\" \"a\") (string<=? \"a\" \"a\")"
     " (string>=? \"a\" \"b\") (string>? \"abc\" \"ab\")",
     "#t\n#f\n#t\n#t\n#f\n#t\n"),
    # bytes compare as 0 to 255, not as signed bytes
    ("(string<? (integer->char 0) (integer->char 255)) (string<? (integer->char 127) (integer->char 128))"
     " (string>? (integer->char 255) \"z\") (string<? \"\" (integer->char 0))",
     "#t\n#t\n#t\n#t\n"),
    ("(string-ci=? \"AbC\" \"aBc\") (string-ci=? \"a\" \"ab\") (string-ci<? \"a\" \"B\") (string<? \"a\" \"B\")"
     " (string-ci>? \"Z\" \"a\") (string-ci<=? \"Q\" \"q\") (string-ci>=? \"[\" \"a\")",
     "#t\n#f\n#t\n#f\n#t\n#t\n#f\n"),
    ("(string-downcase \"Hello, WORLD 42\") (string-upcase \"abc-xyz\") (string-upcase \"\") (string-downcase \"@[`{\")",
     "\"hello, world 42\"\n\"ABC-XYZ\"\n\"\"\n\"@[`{\"\n"),
    ("(string->list (string-upcase (list->string (list (integer->char 0) \"a\" (integer->char 255)))))",
     "(\"\x00\" \"A\" \"\xff\")\n"),
    ("(string-index \"abc\" \"c\") (string-index \"abc\" \"z\") (string-index \"\" \"a\") (string-index \"a1b\" char-numeric?)"
     " (string-index \"abca\" \"a\" 1) (string-index \"abca\" \"a\" 1 3)",
     "2\n#f\n#f\n1\n3\n#f\n"),
    ("(string-search \"lo\" \"hello lo\") (string-search \"lo\" \"hello lo\" 4) (string-search \"\" \"ab\")"
     " (string-search \"x\" \"\") (string-search \"abc\" \"ab\") (string-search \"ab\" \"ab\")",
     "3\n6\n0\n#f\n#f\n0\n"),
    ("(string-contains \"hello\" \"ll\") (string-contains \"hello\" \"lx\") (string-contains \"aXbX\" \"X\" 2)",
     "2\n#f\n3\n"),
    ("(string-prefix? \"ab\" \"abc\") (string-prefix? \"abc\" \"ab\") (string-prefix? \"\" \"\") (string-suffix? \"bc\" \"abc\")"
     " (string-suffix? \"abcd\" \"bcd\") (string-null? \"\") (string-null? \"a\")",
     "#t\n#f\n#t\n#t\n#f\n#t\n#f\n"),
    ("(string-split \"a,b\" \",\") (string-split \"a,,b\" \",\") (string-split \"\" \",\") (string-split \"abc\" \",\")"
     " (string-split \",a,\" \",\")",
     "(\"a\" \"b\")\n(\"a\" \"\" \"b\")\n(\"\")\n(\"abc\")\n(\"\" \"a\" \"\")\n"),
    ("(string-split (list->string (list \"a\" (integer->char 0) \"b\")) (integer->char 0))"
     " (string-split \"a1b22c\" char-numeric?)",
     "(\"a\" \"b\")\n(\"a\" \"b\" \"\" \"c\")\n"),
    ("(string-join '(\"a\" \"b\" \"c\")) (string-join '(\"a\" \"b\" \"c\") \", \") (string-join '() \"-\")"
     " (string-join '(\"x\") \"-\") (string-join '(\"\" \"\") \"-\")",
     "\"a b c\"\n\"a, b, c\"\n\"\"\n\"x\"\n\"-\"\n"),
    ("(string-join '(\"a\" \"b\") \"/\" 'suffix) (string-join '(\"a\" \"b\") \"/\" 'prefix)"
     " (string-join '() \"/\" 'suffix) (string-join '(\"a\" \"b\") \"/\" 'infix)",
     "\"a/b/\"\n\"/a/b\"\n\"\"\n\"a/b\"\n"),
    ("(string-concatenate '()) (string-concatenate '(\"a\")) (string-concatenate '(\"a\" \"\" \"bc\" \"d\" \"e\"))",
     "\"\"\n\"a\"\n\"abcde\"\n"),
    ("(string-trim \"  a b  \") (string-trim-right \"  a b  \") (string-trim-both \"  a b  \")"
     " (string-trim-both \"   \") (string-trim \"\") (string-trim-right \"\")",
     "\"a b  \"\n\"  a b\"\n\"a b\"\n\"\"\n\"\"\n\"\"\n"),
    ("(string-trim-both (list->string (list \"\t\" \"\n\" \"x\" (integer->char 13) (integer->char 12))))"
     " (string-trim \"xxaxx\" \"x\") (string-trim-right \"a12\" char-numeric?)",
     "\"x\"\n\"axx\"\n\"a\"\n"),
    ("(string-pad-left \"42\" 5) (string-pad-left \"12345\" 3) (string-pad-left \"7\" 3 \"0\") (string-pad-left \"\" 0)"
     " (string-pad \"ab\" 3) (string-pad-right \"ab\" 4) (string-pad-right \"abcdef\" 2) (string-pad-right \"ab\" 5 \"*\")",
     "\"   42\"\n\"345\"\n\"007\"\n\"\"\n\" ab\"\n\"ab  \"\n\"ab\"\n\"ab***\"\n"),
    ("(string->list \"abc\") (string->list \"\") (string->list \"abcd\" 1) (string->list \"abcd\" 1 3)",
     "(\"a\" \"b\" \"c\")\n()\n(\"b\" \"c\" \"d\")\n(\"b\" \"c\")\n"),
    ("(list->string '(\"a\" \"bc\" \"d\")) (list->string '()) (list->string (string->list \"a b\"))",
     "\"abcd\"\n\"\"\n\"a b\"\n"),
    ("(string-map string-upcase \"abc\") (string-map (lambda (c) (string-append c c)) \"ab\") (string-map string-upcase \"\")"
     " (string-for-each display \"xyz\")",
     "\"ABC\"\n\"aabb\"\n\"\"\nxyz"),
    # string-assoc finds strings by their bytes and passes over other keys
    ("(string-assoc \"b\" (list (cons 'b 1) (cons \"a\" 2) (cons \"b\" 3) (cons \"b\" 4)))"
     " (string-assoc \"z\" '()) (assoc \"b\" (list (cons \"b\" 3)))",
     "(\"b\" . 3)\n#f\n#f\n"),
])

CASES += lib_table("strings long", "strings", [
    # 100,000 pieces joined; long strings split, trimmed and searched
    ("(define (pieces n acc) (if (= n 0) acc (pieces (- n 1) (cons \"ab\" acc))))"
     " (define s (string-join (pieces 100000 '()) \",\")) (string-length s)"
     " (length (string-split s \",\")) (string-search \"ba\" s) (string-index s \"x\")"
     " (string-length (string-upcase s)) (string-length (list->string (string->list s)))",
     "299999\n100000\n#f\n#f\n299999\n299999\n"),
])

CASES += lib_table("vectors", "vectors", [
    ("(vector-map (lambda (x) (* x x)) (vector 1 2 3)) (vector-map car (vector)) (vector-map + (vector 1 2 3) (vector 10 20))"
     " (vector-map + (vector 1) (vector))",
     "#(1 4 9)\n#()\n#(11 22)\n#()\n"),
    ("(vector-for-each display (vector 1 2 3)) (vector-for-each display (vector))"
     " (vector-for-each (lambda (a b) (display (list a b))) (vector 1 2) (vector 3 4 5))",
     "123(1 3)(2 4)"),
    ("(define v (vector 1 2 3 4 5)) (vector-fill! v 0 1 3) v (vector-fill! v 'x 4) v (vector-fill! v 9) v"
     " (define e (vector)) (vector-fill! e 1) e",
     "#(1 0 0 4 5)\n#(1 0 0 4 x)\n#(9 9 9 9 9)\n#()\n"),
    # vector-copy gives a new vector
    ("(define v (vector 1 2 3)) (define c (vector-copy v)) (vector-set! c 0 'x) v c"
     " (vector-copy v 1) (vector-copy v 1 2) (vector-copy v 3) (vector-copy (vector))",
     "#(1 2 3)\n#(x 2 3)\n#(2 3)\n#(2)\n#()\n#()\n"),
    # overlapping copies within one vector, in both directions
    ("(define v (vector 1 2 3 4 5)) (vector-copy! v 1 v 0 3) v (vector-copy! v 0 v 2) v"
     " (define w (vector 0 0 0)) (vector-copy! w 1 (vector 7 8)) w (vector-copy! w 0 (vector)) w",
     "#(1 1 2 3 5)\n#(2 3 5 3 5)\n#(0 7 8)\n#(0 7 8)\n"),
    ("(vector-copy! (vector 1) 1 (vector 2))", "", bad("vector-set!"), 1),
    ("(vector-append (vector 1) (vector) (vector 2 3)) (vector-append) (vector-append (vector 'a))",
     "#(1 2 3)\n#()\n#(a)\n"),
    ("(vector-grow (vector 1 2) 4) (vector-grow (vector) 1) (vector-grow (vector 1) 1)",
     "#(1 2 #f #f)\n#(#f)\n#(1)\n"),
    ("(define v (vector 1 3 5 7 9)) (vector-binary-search v 1 -) (vector-binary-search v 9 -) (vector-binary-search v 5 -)"
     " (vector-binary-search v 4 -) (vector-binary-search v 0 -) (vector-binary-search v 10 -)"
     " (vector-binary-search (vector) 4 -) (vector-binary-search (vector 4) 4 -)",
     "0\n4\n2\n#f\n#f\n#f\n#f\n0\n"),
    # the comparison is called as (compare element value)
    ("(vector-binary-search (vector \"a\" \"c\" \"e\") \"c\""
     " (lambda (e v) (cond ((string=? e v) 0) ((string=? e \"a\") -1) (else 1))))",
     "1\n"),
])

CASES += lib_table("sort", "sort", [
    ("(sort '() <) (sort '(1) <) (sort '(2 1) <) (sort '(3 1 2) <) (sort '(5 4 3 2 1) <) (sort '(1 2 3 4 5) <)",
     "()\n(1)\n(1 2)\n(1 2 3)\n(1 2 3 4 5)\n(1 2 3 4 5)\n"),
    ("(sort (vector 5 3 9 1) <) (sort (vector) <) (sort (vector 1) >) (sort '(3 1 3 2 1) >)",
     "#(1 3 5 9)\n#()\n#(1)\n(3 3 2 1 1)\n"),
    # stable: equal keys keep their order, in ascending, descending and mixed runs
    ("(define (key<? a b) (< (car a) (car b)))"
     " (sort '((1 . a) (0 . b) (1 . c) (0 . d)) key<?) (sort '((2 . a) (2 . b) (1 . c) (1 . d) (0 . e)) key<?)"
     " (sort (vector '(1 . a) '(1 . b) '(1 . c)) key<?)",
     "((0 . b) (0 . d) (1 . a) (1 . c))\n((0 . e) (1 . c) (1 . d) (2 . a) (2 . b))\n#((1 . a) (1 . b) (1 . c))\n"),
    # the sequence given is not changed
    ("(define l '(3 1 2)) (define v (vector 3 1 2)) (sort l <) (sort v <) l v",
     "(1 2 3)\n#(1 2 3)\n(3 1 2)\n#(3 1 2)\n"),
    ("(sort '(\"pear\" \"apple\" \"fig\") (lambda (a b) (< (string-length a) (string-length b))))",
     "(\"fig\" \"pear\" \"apple\")\n"),
    ("(stable-sort '(2 1) <) (merge '(1 3 5) '(2 4) <) (merge '() '(1) <) (merge '(1) '() <)"
     " (merge '((1 . a)) '((1 . b)) (lambda (x y) (< (car x) (car y))))",
     "(1 2)\n(1 2 3 4 5)\n(1)\n(1)\n((1 . a) (1 . b))\n"),
    ("(sorted? '() <) (sorted? '(1) <) (sorted? '(1 2 2 3) <) (sorted? '(2 1) <) (sorted? (vector 1 2) <) (sorted? (vector 2 1) <)",
     "#t\n#t\n#t\n#f\n#t\n#f\n"),
    # 100,000 pseudo-random keys with many ties: sorted, and stable by position
    ("(define (make n seed acc) (if (= n 0) acc (make (- n 1) (modulo (+ (* seed 1103515245) 12345) 2147483648)"
     " (cons (cons (modulo seed 1000) n) acc))))"
     " (define l (make 100000 7 '()))"
     " (define s (sort l (lambda (a b) (< (car a) (car b)))))"
     " (length s) (sorted? s (lambda (a b) (or (< (car a) (car b)) (and (= (car a) (car b)) (< (cdr a) (cdr b))))))"
     " (sorted? (sort (list->vector (map car l)) <) <)",
     "100000\n#t\n#t\n"),
])

CASES += lib_table("tables", "tables", [
    ("(define t (make-table)) (table-count t) (table-ref t \"a\") (table-ref t \"a\" 'none) (table-keys t) (table->alist t)"
     " (table? t) (table? (vector 1 2 3 4)) (table? '())",
     "0\n#f\nnone\n()\n()\n#t\n#f\n#f\n"),
    # strings are keys by their bytes; integers by value; others by equal?
    ("(define t (make-table)) (table-set! t \"ab\" 1) (table-set! t 7 'seven) (table-set! t 'sym 's) (table-set! t '(1 2) 'l)"
     " (table-ref t (string-append \"a\" \"b\")) (table-ref t 7) (table-ref t 'sym) (table-ref t (list 1 2)) (table-ref t \"7\")"
     " (table-ref t 'other) (table-count t)",
     "1\nseven\ns\nl\n#f\n#f\n4\n"),
    # a setting of a key already there replaces its value
    ("(define t (make-table)) (table-set! t \"k\" 1) (table-set! t \"k\" 2) (table-set! t 'k 3) (table-set! t 'k 4)"
     " (table-set! t 5 5) (table-set! t 5 6) (table-count t) (table-ref t \"k\") (table-ref t 'k) (table-ref t 5)",
     "3\n2\n4\n6\n"),
    # an integer and a string with the same hash stay apart; so do 0, "" and ()
    ("(define t (make-table)) (table-set! t 97 'int) (table-set! t \"a\" 'str) (table-set! t 0 'zero) (table-set! t \"\" 'empty)"
     " (table-set! t '() 'nil) (table-set! t #f 'false) (table-ref t 97) (table-ref t \"a\") (table-ref t 0) (table-ref t \"\")"
     " (table-ref t '()) (table-ref t #f) (table-count t)",
     "int\nstr\nzero\nempty\nnil\nfalse\n6\n"),
    ("(define t (make-table)) (table-set! t (integer->char 0) 'nul) (table-set! t (integer->char 255) 'ff)"
     " (table-set! t -5 'neg) (table-set! t 1152921504606846975 'max) (table-ref t (integer->char 0)) (table-ref t (integer->char 255))"
     " (table-ref t -5) (table-ref t 1152921504606846975) (table-ref t 5)",
     "nul\nff\nneg\nmax\n#f\n"),
    ("(define t (make-table)) (table-update! t \"w\" (lambda (n) (+ n 1)) 0) (table-update! t \"w\" (lambda (n) (+ n 1)) 0)"
     " (table-update! t 'x (lambda (l) (cons 1 l)) '()) (table-update! t 'x (lambda (l) (cons 2 l)) '())"
     " (table-ref t \"w\") (table-ref t 'x) (table-count t)",
     "2\n(2 1)\n2\n"),
    ("(define t (make-table)) (table-set! t \"a\" 1) (table-set! t 2 2) (table-set! t 'c 3) (table-delete! t \"a\")"
     " (table-delete! t \"a\") (table-delete! t 2) (table-delete! t 'c) (table-delete! t 'nothing) (table-delete! t 99)"
     " (table-count t) (table-contains? t \"a\") (table-contains? t 2) (table-keys t)",
     "0\n#f\n#f\n()\n"),
    ("(define t (make-table)) (table-set! t \"k\" #f) (table-contains? t \"k\") (table-ref t \"k\" 'd) (table-delete! t \"k\")"
     " (table-set! t \"k\" 'again) (table-ref t \"k\") (table-count t)",
     "#t\n#f\nagain\n1\n"),
    ("(load \"lib/sort.scm\") (define t (make-table)) (table-set! t \"b\" 2) (table-set! t \"a\" 1) (table-set! t \"c\" 3)"
     " (define (car<? a b) (< (char->integer (string-ref (car a) 0)) (char->integer (string-ref (car b) 0))))"
     " (sort (table->alist t) car<?) (sort (table-values t) <)"
     " (define seen '()) (table-for-each t (lambda (k v) (set! seen (cons (cons k v) seen))))"
     " (equal? (map car (reverse seen)) (table-keys t))",
     "((\"a\" . 1) (\"b\" . 2) (\"c\" . 3))\n(1 2 3)\n#t\n"),
])

CASES += lib_table("tables growth", "tables", [
    # past 11, 23, ... 28411 buckets with string and integer keys, then
    # every key deleted and the table filled again
    ("(define t (make-table)) (define (fill i n) (if (< i n) (begin (table-set! t (number->string i) i)"
     " (table-set! t i (- i)) (fill (+ i 1) n))))"
     " (define (check i n ok) (if (< i n) (check (+ i 1) n (and ok (= (table-ref t (number->string i)) i)"
     " (= (table-ref t i) (- i)))) ok))"
     " (fill 0 10000) (table-count t) (check 0 10000 #t) (vector-length (vector-ref t 2)) (length (table-keys t))"
     " (define (drop i n) (if (< i n) (begin (table-delete! t i) (table-delete! t (number->string i)) (drop (+ i 1) n))))"
     " (drop 0 10000) (table-count t) (table-keys t) (fill 0 3000) (table-count t) (check 0 3000 #t)",
     "20000\n#t\n28411\n20000\n0\n()\n6000\n#t\n"),
    # integer keys that differ only above their low 16 bits still spread
    # over the buckets: the longest bucket stays short
    ("(define t (make-table)) (define (fill i) (if (< i 2000) (begin (table-set! t (* i 65536) i) (fill (+ i 1)))))"
     " (fill 0) (table-ref t (* 1999 65536)) (fold-left (lambda (m b) (max m (length b))) 0 (vector->list (vector-ref t 2)))",
     "1999\n1\n"),
    # many keys that go to the linear list
    ("(define t (make-table)) (define (fill i) (if (< i 500) (begin (table-set! t (list i) i) (fill (+ i 1)))))"
     " (fill 0) (table-count t) (table-ref t (list 250)) (table-ref t (list 500))",
     "500\n250\n#f\n"),
])

CASES += lib_table("library", "lists strings vectors sort tables", [
    # the files load together, in any order, and each alone
    ("(list (cadr '(1 2)) (string-upcase \"a\") (vector-grow (vector) 1) (sort '(2 1) <) (table-count (make-table)))",
     "(2 \"A\" #(#f) (1 2) 0)\n"),
    # a later define wins for the code after it; library procedures keep
    # the definitions they were made with
    ("(define (count x) 'mine) (count 1) (delete-duplicates '(1 1 2)) (define (merge . x) 'mine) (sort '(3 2 1) <)"
     " (define (car x) 'broken) (list-ref '(1 2) 1) (define (string-append a b) 'broken) (string-join '(\"a\" \"b\"))",
     "mine\n(1 2)\n(1 2 3)\n2\n\"a b\"\n"),
])

CASES += [
    case("library: " + f"{name} loads alone and prints nothing",
         f'(load "lib/{name}.scm") {probe}', out, files=FILES)
    for name, probe, out in [
        ("lists", "(iota 3)", "(0 1 2)\n"),
        ("strings", "(string-join '(\"a\" \"b\") \"-\")", "\"a-b\"\n"),
        ("vectors", "(vector-map - (vector 1))", "#(-1)\n"),
        ("sort", "(sort '(2 1) <)", "(1 2)\n"),
        ("tables", "(table-count (make-table))", "0\n"),
    ]
]
CASES.append(case("library: all files load and work under ulimit -v 2000000",
                  loading("lists strings vectors sort tables")
                  + "(define t (make-table)) (for-each (lambda (i) (table-set! t (number->string i) i)) (iota 20000))"
                    " (list (table-count t) (length (sort (table-keys t) string<?)))",
                  "(20000 20000)\n", files=FILES, limit_as_kb=2000000, plain_only=True))
CASES.append(case("library: the files load together in reverse order",
                  loading("tables sort vectors strings lists") + "(table->alist (let ((t (make-table))) (table-set! t (caddr '(1 2 \"x\")) (string-upcase \"v\")) t))",
                  "((\"x\" . \"V\"))\n", files=FILES))
