#!/usr/bin/env python3
"""Measures the stress figures of HACKING.md on one binary:
memory per tail-loop iteration, the deepest non-tail recursion that works
(with and without `ulimit -v 2000000`), and the time and memory of loading
a 100 MB source file and of saving and resuming a heap near 64 MB.

usage: measure.py BINARY"""

import os
import resource
import subprocess
import sys
import tempfile
import time

COUNT = "(define (count n) (if (= n 0) 0 (+ 1 (count (- n 1)))))"
LOOP = "(define (loop i) (if (= i 0) 'done (loop (- i 1))))"


def run(binary, text, cwd, limit_kb=None):
    """(stdout, status, seconds, peak resident kB) of one run."""
    def limit():
        if limit_kb:
            resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024,) * 2)
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as stdout:
        stdin.write(text.encode())
        stdin.seek(0)
        start = time.time()
        p = subprocess.Popen([binary], stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL,
                             cwd=cwd, preexec_fn=limit)
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.time() - start
        stdout.seek(0)
        return stdout.read(), p.returncode, seconds, usage.ru_maxrss


def deepest(binary, cwd, limit_kb=None):
    """Largest n for which (count n) works, to within 1%."""
    works, fails = 1000, 10 ** 9
    while fails > works * 1.01:
        n = (works + fails) // 2
        out, status, _, _ = run(binary, f"{COUNT} (count {n})", cwd, limit_kb)
        if status == 0 and out == f"{n}\n".encode():
            works = n
        else:
            fails = n
    return works


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as cwd:
        _, _, t, rss = run(binary, f"{LOOP} (loop 10000000)", cwd)
        print(f"tail loop of 10,000,000: {t:.2f} s, peak {rss // 1024} MB, "
              f"{rss * 1024 // 10000000} bytes per iteration")
        print(f"deepest recursion: {deepest(binary, cwd)}")
        print(f"deepest recursion under ulimit -v 2000000: {deepest(binary, cwd, 2000000)}")
        line = "(set! n (+ n 1))\n"
        lines = 100 * 1000 * 1000 // len(line) + 1
        with open(os.path.join(cwd, "big.scm"), "w") as f:
            f.write(line * lines)
        out, _, t, rss = run(binary, '(define n 0) (load "big.scm") n', cwd)
        print(f"load of a 100 MB file ({lines} forms): {t:.2f} s, peak {rss // 1024} MB, "
              f"result {out.decode().strip()}")
        fill = ("(define (fill n acc) (if (= n 0) acc (fill (- n 1)"
                " (cons (make-vector 1000000 n) acc)))) (define big (fill 7 '()))")
        _, _, t, _ = run(binary, fill + ' (portal-save "s")', cwd)
        size = os.path.getsize(os.path.join(cwd, "s"))
        _, _, t2, _ = run(binary, '(portal-resume "s") (length big)', cwd)
        print(f"snapshot of {size} bytes: made and saved in {t:.2f} s, resumed in {t2:.2f} s")


if __name__ == "__main__":
    main()
