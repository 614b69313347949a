"""Random calls of the lib/ procedures that guile also has, on random data,
for the differential test (run.py --library).

Each program writes the results of calls on literal lists, strings and
vectors, and runs a random sequence of operations on a table whose final
contents it writes in sorted order. The data keep to what both systems
print alike: small integers, symbols, and strings of printable ASCII bytes
other than the double quote and backslash. A character is written
(ch "a"), which OURS_PRELUDE makes a one-byte string and GUILE_PRELUDE a
character; GUILE_PRELUDE also gives guile the few names it lacks or has
with another shape (partition's two values, string->list of characters,
the table procedures over guile's hash tables), and makes its sort the
stable one (guile's sort of a vector is not stable).

LibProgram(seed, prefix).text() is the program; every global it defines
carries the prefix, so that several programs can share one file."""

import os
import random

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIB_FILES = ["lists", "strings", "vectors", "sort", "tables"]

OURS_PRELUDE = "".join(f'(load "{os.path.join(ROOT, "lib", n + ".scm")}")\n' for n in LIB_FILES) + """
(define (ch s) s)
"""

GUILE_PRELUDE = """(use-modules (srfi srfi-1))
(define (ch s) (string-ref s 0))
(define sort stable-sort)
(define srfi-partition (@ (srfi srfi-1) partition))
(define (partition pred l) (call-with-values (lambda () (srfi-partition pred l)) list))
(define (append-all . lists) (apply append lists))
(define guile-string->list string->list)
(define (string->list s . range) (map string (apply guile-string->list s range)))
(define (list->string l) (apply string-append l))
(define (string-map f s) (apply string-append (map f (string->list s))))
(define (string-search pattern s . start) (apply string-contains s pattern start))
(define string-pad-left string-pad)
(define (string-assoc key alist) (assoc key alist))
(define vector-map (@ (rnrs base) vector-map))
(define vector-for-each (@ (rnrs base) vector-for-each))
(define vector-append (@ (srfi srfi-43) vector-append))
(define (vector-grow v n) (let ((r (make-vector n #f))) (vector-copy! r 0 v) r))
(define (vector-binary-search v x compare)
  (let loop ((i 0))
    (cond ((= i (vector-length v)) #f)
          ((zero? (compare (vector-ref v i) x)) i)
          (else (loop (+ i 1))))))
(define (make-table) (make-hash-table))
(define (table-set! t k v) (hash-set! t k v))
(define (table-ref t k . default) (hash-ref t k (if (pair? default) (car default) #f)))
(define (table-update! t k f default) (hash-set! t k (f (hash-ref t k default))))
(define (table-delete! t k) (hash-remove! t k))
(define (table-contains? t k) (if (hash-get-handle t k) #t #f))
(define (table-count t) (hash-count (const #t) t))
(define (table->alist t) (hash-map->list cons t))
(define (table-keys t) (hash-map->list (lambda (k v) k) t))
(define (table-values t) (hash-map->list (lambda (k v) v) t))
"""

ALPHABET = "abcAB, 01-x"
PREDICATES = ["odd?", "even?", "negative?", "positive?", "zero?"]


class LibProgram:
    def __init__(self, seed, prefix="p"):
        self.r = random.Random(seed)
        self.prefix = prefix
        self.count = 0
        self.forms = []

    def fresh(self, kind):
        self.count += 1
        return f"{self.prefix}{kind}{self.count}"

    def chance(self, p):
        return self.r.random() < p

    # ---- data ------------------------------------------------------------

    def ints(self, low=0, high=10, spread=6):
        return [self.r.randint(-spread, spread) for _ in range(self.r.randint(low, high))]

    def int_list(self, low=0, high=10, spread=6):
        return "'(" + " ".join(map(str, self.ints(low, high, spread))) + ")"

    def sorted_list(self):
        return "'(" + " ".join(map(str, sorted(self.ints()))) + ")"

    def text_of(self, low=0, high=10):
        return "".join(self.r.choice(ALPHABET) for _ in range(self.r.randint(low, high)))

    def string(self, low=0, high=10):
        return '"' + self.text_of(low, high) + '"'

    def char(self):
        return f'(ch "{self.r.choice(ALPHABET)}")'

    def vector(self, low=0, high=8):
        return "(vector " + " ".join(map(str, self.ints(low, high))) + ")"

    def pred(self):
        if self.chance(0.3):
            return f"(lambda (x) (> x {self.r.randint(-3, 3)}))"
        return self.r.choice(PREDICATES)

    def keyed_pairs(self):
        """A list of (key . position) pairs with many equal keys."""
        n = self.r.randint(0, 12)
        return "'(" + " ".join(f"({self.r.randint(0, 3)} . {i})" for i in range(n)) + ")"

    # ---- calls -----------------------------------------------------------

    def list_call(self):
        r = self.r
        n = r.randint(4, 8)
        long = "'(" + " ".join(map(str, self.ints(n, n))) + ")"
        nested = "'((1 2) (3 (4 5)) 6 (7 . 8))"
        k = r.randint(0, n - 1)
        a_n = r.randint(0, 6)
        same = lambda: "'(" + " ".join(map(str, self.ints(a_n, a_n))) + ")"
        x = r.randint(-6, 6)
        alist = "'(" + " ".join(f"({r.randint(-3, 3)} . {r.choice('abc')})" for _ in range(r.randint(0, 5))) + ")"
        return r.choice([
            f"({r.choice(['cadr', 'cddr', 'caddr', 'cdddr', 'cadddr', 'cddddr'])} {long})",
            f"({r.choice(['caar', 'cdar', 'caadr', 'cdadr'])} {nested})",
            f"(list-tail {long} {k})", f"(list-ref {long} {k})",
            f"(take {long} {k})", f"(drop {long} {k})",
            f"(last-pair {long})", f"(last {long})", f"(list-copy {self.int_list()})",
            f"(iota {r.randint(0, 6)})", f"(iota {r.randint(0, 6)} {x})",
            f"(iota {r.randint(0, 6)} {x} {r.randint(-3, 3)})",
            f"(memv {x} {self.int_list()})", f"(memq '{r.choice('abcd')} '(a b c))",
            f"(assv {x % 4 - 2} {alist})", f"(assq {x % 4 - 2} {alist})",
            f"(delete {x} {self.int_list()})", f"(remove {self.pred()} {self.int_list()})",
            f"(partition {self.pred()} {self.int_list()})", f"(count {self.pred()} {self.int_list()})",
            f"(find {self.pred()} {self.int_list()})", f"(find-tail {self.pred()} {self.int_list()})",
            f"(any {self.pred()} {self.int_list()})", f"(every {self.pred()} {self.int_list()})",
            f"(list-index {self.pred()} {self.int_list()})",
            f"(any < {self.int_list()} {self.int_list()})", f"(every < {self.int_list()} {self.int_list()})",
            f"(count < {self.int_list()} {self.int_list()})",
            f"(fold {r.choice(['+', 'cons', 'max', '-'])} 0 {self.int_list()})",
            f"(fold (lambda (a b acc) (cons a (cons b acc))) '() {same()} {same()})",
            f"(fold-right {r.choice(['cons', 'list', '-'])} 0 {self.int_list()})",
            f"(fold-right list 0 {same()} {same()})",
            f"(reduce {r.choice(['+', 'max', '-', 'min'])} 0 {self.int_list()})",
            "(append-all " + " ".join(self.int_list(0, 3) for _ in range(r.randint(0, 4))) + ")",
            f"(delete-duplicates {self.int_list(0, 12, 3)})",
        ])

    def string_call(self):
        r = self.r
        s = self.string()
        t = self.string(0, 3)
        n = r.randint(0, 12)
        return r.choice([
            f"({r.choice(['string<?', 'string>?', 'string<=?', 'string>=?'])} {self.string(0, 3)} {self.string(0, 3)})",
            f"(string<? {self.string(0, 2)} {self.string(0, 2)} {self.string(0, 2)})",
            f"({r.choice(['string-ci=?', 'string-ci<?', 'string-ci>?'])} {self.string(0, 3)} {self.string(0, 3)})",
            f"(string-downcase {s})", f"(string-upcase {s})",
            f"(string-index {s} {self.char()})",
            f"(string-index {s} {r.choice(['char-numeric?', 'char-alphabetic?'])})",
            f"(string-search {t} {s})", f"(string-contains {s} {t})",
            f"(string-prefix? {t} {s})", f"(string-suffix? {t} {s})", f"(string-null? {t})",
            f"(string-split {s} {self.char()})",
            "(string-join '(" + " ".join(self.string(0, 3) for _ in range(r.randint(0, 4))) + f") {t})",
            "(string-join '(" + " ".join(self.string(0, 3) for _ in range(r.randint(0, 4)))
            + f") {t} '{r.choice(['infix', 'suffix', 'prefix'])})",
            "(string-concatenate '(" + " ".join(self.string(0, 3) for _ in range(r.randint(0, 5))) + "))",
            f"({r.choice(['string-trim', 'string-trim-right', 'string-trim-both'])} \"{' ' * r.randint(0, 2)}{self.text_of()}{' ' * r.randint(0, 2)}\")",
            f"({r.choice(['string-trim', 'string-trim-right', 'string-trim-both'])} {s} {self.char()})",
            f"({r.choice(['string-pad-left', 'string-pad', 'string-pad-right'])} {s} {n})",
            f"({r.choice(['string-pad-left', 'string-pad-right'])} {s} {n} {self.char()})",
            f"(string->list {s})", f"(list->string (string->list {s}))",
            f"(string-map string-upcase {s})",
            f"(string-assoc {self.string(1, 1)} (list (cons \"a\" 1) (cons \"b\" 2) (cons \"a\" 3)))",
        ])

    def vector_call(self):
        r = self.r
        n = r.randint(0, 6)
        same = lambda: "(vector " + " ".join(map(str, self.ints(n, n))) + ")"
        v = self.vector()
        return r.choice([
            f"(vector-map {r.choice(['-', 'abs', '(lambda (x) (* x x))'])} {v})",
            f"(vector-map + {same()} {same()})",
            f"(vector-copy {v})",
            "(vector-append " + " ".join(self.vector(0, 3) for _ in range(r.randint(0, 3))) + ")",
            f"(vector-grow {self.vector(0, 3)} {r.randint(3, 6)})",
            "(vector-binary-search (vector " + " ".join(map(str, sorted(set(self.ints(0, 10, 20)))))
            + f") {r.randint(-20, 20)} -)",
        ])

    def sort_call(self):
        r = self.r
        by_key = "(lambda (a b) (< (car a) (car b)))"
        return r.choice([
            f"(sort {self.int_list(0, 20)} {r.choice(['<', '>'])})",
            f"(sort {self.vector(0, 20)} <)",
            f"(sort {self.keyed_pairs()} {by_key})",
            f"(sort (list->vector {self.keyed_pairs()}) {by_key})",
            f"(merge {self.sorted_list()} {self.sorted_list()} <)",
            f"(sorted? {self.int_list(0, 4, 2)} <)",
            f"(sorted? {self.vector(0, 4)} <)",
        ])

    # ---- forms -------------------------------------------------------------

    def write(self, expr):
        self.forms.append(f"(write {expr}) (newline)")

    def vector_effects(self):
        """A vector changed by vector-fill! or vector-copy!, then written;
        vector-for-each writing each element."""
        r = self.r
        name = self.fresh("v")
        n = r.randint(0, 6)
        self.forms.append(f"(define {name} (vector {' '.join(map(str, self.ints(n, n)))}))")
        start = r.randint(0, n)
        end = r.randint(start, n)
        pick = r.randrange(3)
        if pick == 0:
            self.forms.append(f"(vector-fill! {name} 'z {start} {end})")
        elif pick == 1:
            at = r.randint(0, n - (end - start))
            self.forms.append(f"(vector-copy! {name} {at} {name} {start} {end})")
        else:
            self.forms.append(f"(vector-for-each (lambda (x) (write x)) {name}) (newline)")
        self.write(name)

    def table_session(self):
        """Random sets, updates and deletes over few keys, then the contents."""
        r = self.r
        t = self.fresh("t")
        self.forms.append(f"(define {t} (make-table))")
        keys = ['"a"', '"b"', '""', '"ab"', '"ba"', "0", "1", "-7", "97", "1000"]
        keys += [f'"k{i}"' for i in range(r.randint(0, 30))]
        for _ in range(r.randint(0, 40)):
            k = r.choice(keys)
            pick = r.randrange(6)
            if pick < 2:
                self.forms.append(f"(table-set! {t} {k} {r.randint(0, 99)})")
            elif pick == 2:
                self.forms.append(f"(table-update! {t} {k} (lambda (n) (+ n 1)) 0)")
            elif pick == 3:
                self.forms.append(f"(table-delete! {t} {k})")
            elif pick == 4:
                self.write(f"(table-ref {t} {k} 'none)")
            else:
                self.write(f"(list (table-count {t}) (table-contains? {t} {k}))")
        key_less = ("(lambda (a b) (cond ((number? (car a)) (or (string? (car b)) (< (car a) (car b))))"
                    " ((number? (car b)) #f) (else (string<? (car a) (car b)))))")
        self.write(f"(sort (table->alist {t}) {key_less})")
        self.write(f"(length (table-keys {t}))")
        self.write(f"(apply + (table-values {t}))")

    def text(self):
        for _ in range(self.r.randint(5, 15)):
            pick = self.r.randrange(12)
            if pick < 3:
                self.write(self.list_call())
            elif pick < 6:
                self.write(self.string_call())
            elif pick < 7:
                self.write(self.vector_call())
            elif pick < 8:
                self.vector_effects()
            elif pick < 10:
                self.write(self.sort_call())
            else:
                self.table_session()
        return "\n".join(self.forms) + "\n"


if __name__ == "__main__":
    import sys
    print(LibProgram(int(sys.argv[1]) if len(sys.argv) > 1 else 0).text())
