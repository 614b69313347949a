#!/usr/bin/env python3
"""`make install` into temporary places: with PREFIX alone and with DESTDIR
and PREFIX together, the binary must run, the manual page must render and
the README must lie in share/doc/brindlewharf/. The first install builds in
a new directory with GoogleTest hidden from CMake: installing, like
`make run`, must not need it."""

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


def main():
    results = []
    with tempfile.TemporaryDirectory(prefix="bwinstall-") as top:
        prefix = os.path.join(top, "prefix")
        problems = install(PREFIX=prefix, BUILD=os.path.join(top, "build"),
                           CMAKE_FLAGS="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON")
        results.append(("PREFIX, new build without GoogleTest",
                        problems or problems_in(prefix)))

        stage = os.path.join(top, "stage")
        problems = install(DESTDIR=stage, PREFIX="/opt/bw")
        results.append(("DESTDIR and PREFIX",
                        problems or problems_in(os.path.join(stage, "opt", "bw"))))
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
