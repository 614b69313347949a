"""Seed inputs for the fuzz targets: every standard input of the black-box
case tables, and hostile inputs of the kinds that have crashed other
Scheme systems (negative indexes and counts, data nested a million deep,
a vector containing itself, memory and stack exhaustion)."""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES_DIR = os.path.join(HERE, "..", "tests", "blackbox", "cases")

DEEP = 1000000

HOSTILE = {
    "negative-index": "(define v (make-vector 3 0)) (vector-ref v -1) ",
    "negative-set": "(vector-set! (make-vector 2 0) -2 1)",
    "negative-count": "(make-vector -5 0)",
    "negative-substring": '(substring "abc" -1 2) (substring "abc" 2 1)',
    "negative-string-ref": '(string-ref "abc" -1)',
    "huge-count": "(make-vector 1152921504606846975 0)",
    "read-deep": "(" * DEEP + ")" * DEEP,
    "read-deep-unclosed": "(" * DEEP,
    "read-deep-quote": "'" * DEEP + "x",
    "read-deep-tail": "(a . " * DEEP + "b" + ")" * DEEP,
    "print-deep": "(define (nest n acc) (if (= n 0) acc (nest (- n 1) (list acc))))"
                  " (nest 100000 1)",
    "equal-deep": "(define (nest n acc) (if (= n 0) acc (nest (- n 1) (list acc))))"
                  " (equal? (nest 50000 1) (nest 50000 1))",
    "vector-self": "(define v (make-vector 2 0)) (vector-set! v 0 v) v"
                   " (display v) (write (list v v)) (vector->list v) (equal? v v)",
    "vector-mutual": "(define a (vector 1)) (define b (vector a)) (vector-set! a 0 b)"
                     " a (list a b)",
    "memory": "(define (grow l) (grow (cons l l))) (grow '())",
    "memory-vector": "(define (grow l) (grow (cons (make-vector 1000000 0) l))) (grow '())",
    "memory-string": '(define (grow s) (grow (string-append s s))) (grow "ab")',
    "stack": "(define (f n) (+ 1 (f n))) (f 1)",
    "stack-map": "(define (f l) (map f (list l))) (f 1)",
    "stack-apply": "(define (f x) (apply f (list x))) (f 1)",
    "tail-loop": "(define (f) (f)) (f)",
    "unbound-deep": "(define (f n) (if (= n 0) nosuch (+ 1 (f (- n 1))))) (f 100000)",
    "division": "(quotient 1 0) (modulo 1 0)",
    "min-int": "(quotient -1152921504606846976 -1) (abs -1152921504606846976)"
               " (remainder -1152921504606846976 -1) (* -1152921504606846976 -1)",
    "long-symbol": "a" * 100000,
    "long-string": '"' + "x" * 100000 + '"',
    "ports": '(define p (open-output-file "out")) (display 1 p) (close-port p)'
             ' (display 2 p) (write-file "out" "x") (file->string "out") (load "out")',
    "full-disk": '(write-file "/dev/full" "x") (define p (open-output-file "/dev/full"))'
                 ' (display "abc" p) (newline p)',
    "load-self": '(write-file "a" "(load \\"a\\")") (load "a")',
    "load-shrink": '(write-file "a" "(write-file \\"a\\" \\"\\") (define x 1) x") (load "a") x',
    "portal": '(define x 1) (portal-save "s") (set! x 2) (portal-resume "s") x'
              ' (portal-resume "nosuch") (write-file "t" "BWPORTAL") (portal-resume "t")',
}


def case_inputs():
    """Every standard input in the case tables, in file order."""
    sys.path.insert(0, os.path.join(CASES_DIR, ".."))
    inputs = []
    for file in sorted(os.listdir(CASES_DIR)):
        if not file.endswith(".py"):
            continue
        module_spec = importlib.util.spec_from_file_location("seed_" + file[:-3],
                                                      os.path.join(CASES_DIR, file))
        module = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(module)
        for c in module.CASES:
            inputs.append(c.input)
            inputs += [step[0] for step in c.then]
    return [i.encode("latin-1") if isinstance(i, str) else i for i in inputs]


def write_seeds(directory, hostile_directory):
    """Writes the case inputs and the short hostile seeds into `directory`
    and every hostile seed into `hostile_directory`; returns the paths of
    the hostile ones."""
    os.makedirs(directory, exist_ok=True)
    os.makedirs(hostile_directory, exist_ok=True)
    for n, data in enumerate(case_inputs()):
        with open(os.path.join(directory, f"case-{n:04d}"), "wb") as f:
            f.write(data)
    hostile = []
    for name, text in HOSTILE.items():
        if len(text) <= 4096:
            with open(os.path.join(directory, f"hostile-{name}"), "wb") as f:
                f.write(text.encode("latin-1"))
        path = os.path.join(hostile_directory, name)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        hostile.append(path)
    return hostile


# Programs whose saved heaps seed the snapshot target; they define the
# names its follow-up program uses (x l v s f g).
SNAPSHOT_PROGRAMS = [
    "",
    '(define x 1) (define (f n) (* n 2)) (define l (list 1 "a" \'b)) (define v (vector 1 2 l))'
    ' (define s "str") (define (g l) (length l))',
    "(define x 5) (define (f n) (let loop ((i n) (acc '())) (if (= i 0) acc"
    " (loop (- i 1) (cons i acc))))) (define l (f 4)) (define v (make-vector 3 l))"
    " (vector-set! v 0 v) (define s (string-append \"a\" \"b\"))"
    " (define (g l) (cond ((null? l) 0) (else (fold-left + 0 l))))",
    "(define x 2) (define s \"\") (define l '(a (b . c) #t #f ())) (define v (vector))"
    " (define f (lambda args args)) (define g (lambda (a . b) (and a (or b a))))",
]
# The same states saved after about 80 MB of garbage: compacted images.
GARBAGE_FIRST = "(define (churn n) (if (> n 0) (begin (make-vector 100 n) (churn (- n 1))))) (churn 80000) "
SNAPSHOT_PROGRAMS += [GARBAGE_FIRST + program for program in SNAPSHOT_PROGRAMS[1:3]]


def write_snapshot_seeds(directory, binary):
    """Saves each program's heap with the interpreter at `binary`."""
    import subprocess
    import tempfile
    os.makedirs(directory, exist_ok=True)
    for n, program in enumerate(SNAPSHOT_PROGRAMS):
        with tempfile.TemporaryDirectory() as cwd:
            subprocess.run([binary], input=(program + ' (portal-save "snap")').encode(),
                           cwd=cwd, capture_output=True, check=True)
            with open(os.path.join(cwd, "snap"), "rb") as f:
                data = f.read()
        with open(os.path.join(directory, f"snapshot-{n}"), "wb") as f:
            f.write(data)
