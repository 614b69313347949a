#!/usr/bin/env python3
"""`make install` into temporary places: with PREFIX alone and with DESTDIR
and PREFIX together, the binary must run, the manual page must render, the
library files must be there as in lib/, and both loading them and resuming
lib.snap must give working library procedures."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def install(**variables):
    command = ["make", "-s", "-C", ROOT, "install"] + [f"{k}={v}" for k, v in variables.items()]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def problems_in(root):
    problems = []
    binary = os.path.join(root, "bin", "brindlewharf")
    page = os.path.join(root, "share", "man", "man1", "brindlewharf.1")
    if not os.access(binary, os.X_OK):
        return [f"{binary}: missing or not executable"]
    out = subprocess.run([binary], input=b"(define (sq x) (* x x)) (sq 12)",
                         capture_output=True).stdout
    if out != b"144\n":
        problems.append(f"{binary} printed {out!r}")
    if not os.path.isfile(page):
        return problems + [f"{page}: missing"]
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C")
    shown = subprocess.run(["man", "-l", page], capture_output=True, env=env)
    text = shown.stdout.decode("utf-8", "replace")
    if shown.returncode != 0 or "brindlewharf - interpreter" not in text or "DIAGNOSTICS" not in text:
        problems.append(f"man -l {page} failed: {shown.stderr[:300]!r}")
    return problems


LIB_FILES = ["lists", "strings", "vectors", "sort", "tables"]
# One call of each library file, and what it prints.
LIB_PROBE = (b"(list (caddr '(1 2 3)) (string-join (list \"a\" \"b\") \"-\") (vector-grow (vector 1) 2)"
             b" (sort (vector 3 1 2) <) (let ((t (make-table))) (table-set! t \"k\" 5) (table-ref t \"k\")))")
LIB_PRINTS = b'(3 "a-b" #(1 #f) #(1 2 3) 5)\n'


def library_problems_in(root, binary):
    """Problems of the library files and lib.snap under share/brindlewharf."""
    folder = os.path.join(root, "share", "brindlewharf")
    problems = []
    for name in LIB_FILES:
        path = os.path.join(folder, name + ".scm")
        with open(os.path.join(ROOT, "lib", name + ".scm"), "rb") as f:
            source = f.read()
        if not os.path.isfile(path):
            problems.append(f"{path}: missing")
        elif open(path, "rb").read() != source:
            problems.append(f"{path}: differs from lib/{name}.scm")
    if problems:
        return problems
    loads = b"".join(b'(load "%s/%s.scm")' % (folder.encode(), n.encode()) for n in LIB_FILES)
    resume = b'(portal-resume "%s/lib.snap")\n' % folder.encode()
    for how, start, prints in [("loading the files", loads, b""), ("resuming lib.snap", resume, b"#t\n")]:
        with tempfile.TemporaryDirectory(prefix="bwinstall-run-") as cwd:
            out = subprocess.run([binary], input=start + LIB_PROBE, capture_output=True, cwd=cwd).stdout
        if out != prints + LIB_PRINTS:
            problems.append(f"{how} in {folder}: printed {out!r}")
    return problems


def main():
    problems = []
    with tempfile.TemporaryDirectory(prefix="bwinstall-") as top:
        prefix = os.path.join(top, "prefix")
        install(PREFIX=prefix)
        problems += problems_in(prefix)
        problems += library_problems_in(prefix, os.path.join(prefix, "bin", "brindlewharf"))

        stage = os.path.join(top, "stage")
        install(DESTDIR=stage, PREFIX="/opt/bw")
        problems += problems_in(os.path.join(stage, "opt", "bw"))
        problems += library_problems_in(os.path.join(stage, "opt", "bw"),
                                        os.path.join(stage, "opt", "bw", "bin", "brindlewharf"))
    for p in problems:
        print("FAIL install: " + p)
    print(f"install: {'failed' if problems else 'passed'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
