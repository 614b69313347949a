#!/usr/bin/env python3
"""`make install` into temporary places: with PREFIX alone and with DESTDIR
and PREFIX together, the binary must run, the manual page must render,
the README must lie in share/doc/brindlewharf/, the library files must be
there as in lib/, and both loading them and resuming lib.snap must give
working library procedures. The first install builds in a new directory
with GoogleTest hidden from CMake: installing, like `make run`, must not
need it."""

import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def install(**variables):
    """Problems of the `make install` run itself."""
    command = ["make", "-s", "-C", ROOT, "install"] + [f"{k}={v}" for k, v in variables.items()]
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        return [f"{' '.join(command)} failed: {done.stderr[-600:]!r}"]
    return []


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
    elif "share/doc/brindlewharf/README.md" not in text:
        problems.append(f"{page} does not say where the README is installed")
    readme = os.path.join(root, "share", "doc", "brindlewharf", "README.md")
    with open(os.path.join(ROOT, "README.md"), "rb") as f:
        source = f.read()
    if not os.path.isfile(readme):
        problems.append(f"{readme}: missing")
    elif open(readme, "rb").read() != source:
        problems.append(f"{readme}: differs from README.md")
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
    results = []
    with tempfile.TemporaryDirectory(prefix="bwinstall-") as top:
        prefix = os.path.join(top, "prefix")
        problems = install(PREFIX=prefix, BUILD=os.path.join(top, "build"),
                           CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
        results.append(("PREFIX, new build without GoogleTest",
                        problems or problems_in(prefix)
                        or library_problems_in(prefix, os.path.join(prefix, "bin", "brindlewharf"))))

        stage = os.path.join(top, "stage")
        problems = install(DESTDIR=stage, PREFIX="/opt/bw")
        staged = os.path.join(stage, "opt", "bw")
        results.append(("DESTDIR and PREFIX",
                        problems or problems_in(staged)
                        or library_problems_in(staged, os.path.join(staged, "bin", "brindlewharf"))))
    failed = 0
    for name, problems in results:
        if problems:
            failed += 1
            print(f"FAIL install ({name})")
            print("\n".join("  " + p for p in problems))
    print(f"install: {len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
