#!/usr/bin/env python3
"""Checks that the documentation tells the truth about the binary.

usage: run.py BINARY [--sanitized] [-k SUBSTRING]

README.md: every reference example is run and must print what the README
shows. Three forms are recognised:
  - a table row of a table whose header has "Example" and "Prints" columns:
    the Example cell (in backquotes) is the input, the Prints cell the
    output, lines separated by <br>, *nothing* for no output at all;
    a last line "Error: ..." must end the run, on standard error with exit
    status 1, as in sessions;
  - a ```scheme block with lines that begin with "> ": each such line (and
    the indented lines right after it) is typed input, the lines below it
    up to the next "> " line are what brindlewharf prints (standard output
    and standard error as they appear on a terminal). A block whose info
    string says "next-run" runs in a new process in the same directory as
    the block before it.
Each README example's directory holds a copy of lib/, so that examples
can load the library files as `(load "lib/NAME.scm")`, as from the
repository's top directory.
examples/: every NAME.scm runs with NAME.scm as standard input in a copy
of the folder (in name order, all in one copy, so a later program can use
the files of an earlier one) and must print NAME.out exactly; then all of
them again from the directory above the copy, as from the top of the
source tree, since the examples say they run from there too.
rlwrap, when installed: the prompt still shows under it.
lib/: each file's "Defines:" header, its definitions and its README row
name the same procedures (library.py).
Speed figures: README.md's Speed section and bench/README.md hold those of
bench/results.md (bench/speed_section.py --check).
"""

import argparse
import concurrent.futures
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

import library

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Printed after every input so that the output of each input can be told
# apart: a string evaluates to itself and the REPL prints it on its own line.
MARK = '"--docs-check-mark--"'
MARK_LINE = (MARK + "\n").encode()


class Example:
    def __init__(self, where, inputs, next_run=False, error=None):
        self.where = where          # line number in README.md
        self.inputs = inputs        # [(input text, expected output text)]
        self.next_run = next_run    # same directory as the example before
        self.error = error          # expected fatal message, or None


def cells(row):
    return [c.strip() for c in row.strip().strip("|").split("|")]


def unquote(cell):
    cell = cell.strip()
    if cell.startswith("`") and cell.endswith("`") and len(cell) >= 2:
        return cell[1:-1]
    return None


def printed(cell):
    if cell == "*nothing*":
        return ""
    parts = [unquote(p) for p in cell.split("<br>")]
    if any(p is None for p in parts):
        raise ValueError(f"Prints cell is not in backquotes: {cell}")
    return "\n".join(parts)


def table_examples(lines, start, header):
    columns = [c.lower() for c in cells(header)]
    examples = []
    for number in range(start + 2, len(lines)):
        line = lines[number]
        if not line.startswith("|"):
            break
        row = dict(zip(columns, cells(line)))
        source = unquote(row.get("example", ""))
        if source is None:
            continue
        examples.append(with_error(Example(number + 1, [[source, printed(row["prints"])]])))
    return examples


def with_error(example):
    """A last line that is an error message is expected on standard error,
    with exit status 1."""
    last = example.inputs[-1]
    lines = last[1].split("\n") if last[1] else []
    if lines and lines[-1].startswith("Error: "):
        example.error = lines.pop()
        last[1] = "\n".join(lines)
    return example


def session_example(lines, where, next_run):
    inputs = []
    for line in lines:
        if line.startswith("> "):
            inputs.append([line[2:], []])
        elif inputs and line[:1] in (" ", "\t") and not inputs[-1][1]:
            inputs[-1][0] += "\n" + line
        elif inputs:
            inputs[-1][1].append(line)
    if not inputs:
        return None
    return with_error(Example(where, [[i, "\n".join(out)] for i, out in inputs], next_run))


def readme_examples():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    examples = []
    number = 0
    while number < len(lines):
        line = lines[number]
        fence = re.match(r"^( *)```scheme\b(.*)$", line)
        if fence:
            indent = fence.group(1)
            end = lines.index(indent + "```", number + 1)
            body = [l[len(indent):] for l in lines[number + 1:end]]
            example = session_example(body, number + 1, "next-run" in fence.group(2))
            if example:
                examples.append(example)
            number = end + 1
            continue
        if line.startswith("|") and number + 1 < len(lines) and lines[number + 1].startswith("|-"):
            columns = [c.lower() for c in cells(line)]
            if "example" in columns and "prints" in columns:
                examples += table_examples(lines, number, line)
        number += 1
    return examples


def undocumented_names():
    """Builtins of the registry and keywords of the evaluator that have no
    row of their own in the README's reference tables."""
    with open(os.path.join(ROOT, "src", "builtins", "registry.hpp"), encoding="utf-8") as f:
        builtins = re.findall(r'^\s*X\(\w+, \w+, "([^"]+)"', f.read(), re.M)
    if len(builtins) != 79:
        return [f"registry.hpp lists {len(builtins)} builtins, expected 79"]
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    missing = [f"builtin {n}" for n in builtins if f"\n| `{n}` |" not in readme]
    with open(os.path.join(ROOT, "src", "runtime", "symbols.hpp"), encoding="utf-8") as f:
        keywords = re.findall(r'^\s*X\(\w+, "([^"]+)", FORM\)', f.read(), re.M)
    if len(keywords) != 10:
        return [f"symbols.hpp lists {len(keywords)} special forms, expected 10"]
    missing += [f"special form {k}" for k in keywords if f"\n| `({k} " not in readme]
    return missing


def stale_speed_figures():
    """A problem line when a README's speed figures are not bench/results.md's."""
    p = subprocess.run([sys.executable, os.path.join(ROOT, "bench", "speed_section.py"), "--check"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return [] if p.returncode == 0 else ["  " + line for line in p.stdout.splitlines()]


# Whether the binary has sanitizers, and so BW_SMALL_STACK (set by main).
SANITIZED = False
TOO_DEEP = "Error: recursion too deep"


def run(binary, stdin, cwd, env=None):
    p = subprocess.run([binary], input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, cwd=cwd, env=env, timeout=120)
    return p.stdout, p.returncode


def check_session(binary, example, cwd):
    """Returns a list of problems; empty when the example holds."""
    stdin = b"".join(source.encode() + b"\n" + MARK.encode() + b"\n"
                     for source, _ in example.inputs)
    env = None
    if SANITIZED and example.error == TOO_DEEP:
        # The sanitizers' stack is 16 GB: a small one reaches the limit at once.
        env = dict(os.environ, BW_STACK_MB="48")
    out, status = run(binary, stdin, cwd, env)
    pieces = out.split(MARK_LINE)
    problems = []
    for index, (source, want) in enumerate(example.inputs):
        got = pieces[index] if index < len(pieces) else b""
        if index == len(example.inputs) - 1 and example.error is not None:
            want = want + ("\n" if want else "") + example.error
        got_text = got.decode("latin-1")
        if got_text.endswith("\n"):
            got_text = got_text[:-1]
        if got_text != want:
            problems.append(f"  > {source}\n    expected {want!r}\n    got      {got_text!r}")
    want_status = 1 if example.error is not None else 0
    if status != want_status:
        problems.append(f"  exit status {status}, expected {want_status}")
    return problems


def check_readme_group(binary, group):
    with tempfile.TemporaryDirectory(prefix="bwdocs-") as cwd:
        shutil.copytree(os.path.join(ROOT, "lib"), os.path.join(cwd, "lib"))
        results = []
        for example in group:
            results.append((f"README.md:{example.where}", check_session(binary, example, cwd)))
        return results


def check_examples(binary):
    folder = os.path.join(ROOT, "examples")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".scm"))
    results = []
    with tempfile.TemporaryDirectory(prefix="bwexamples-") as top:
        copy = os.path.join(top, "examples")
        shutil.copytree(folder, copy)
        for cwd, where in ((copy, "from examples/"), (top, "from the top")):
            for name in names:
                results.append((f"examples/{name} ({where})",
                                check_example(binary, folder, name, cwd)))
    return results


def check_example(binary, folder, name, cwd):
    """Problems of one example run in cwd; empty when it holds."""
    expected_path = os.path.join(folder, name[:-4] + ".out")
    if not os.path.exists(expected_path):
        return ["  no expected output file beside it"]
    with open(os.path.join(folder, name), "rb") as f:
        program = f.read()
    with open(expected_path, "rb") as f:
        want = f.read()
    out, status = run(binary, program, cwd)
    problems = []
    if out != want:
        problems.append(f"  expected {want[:400]!r}\n  got      {out[:400]!r}")
    if status != 0:
        problems.append(f"  exit status {status}")
    return problems


def read_until(fd, want, seconds=10):
    got = b""
    end = time.time() + seconds
    while time.time() < end and want not in got:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                got += os.read(fd, 4096)
            except OSError:
                break
    return got


def check_rlwrap(binary):
    """Under rlwrap (when installed) the prompt shows, a typed line is
    evaluated and the next prompt follows."""
    if shutil.which("rlwrap") is None:
        return []
    with tempfile.TemporaryDirectory(prefix="bwrlwrap-") as home:
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            os.environ["HOME"] = home
            os.execvp("rlwrap", ["rlwrap", binary])
        shown = read_until(fd, b"brindlewharf> ")
        os.write(fd, b"(* 6 7)\r")
        shown += read_until(fd, b"42")
        shown += read_until(fd, b"brindlewharf> ")
        os.write(fd, b"\x04")
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    visible = re.sub(rb"\x1b\[[?0-9;]*[A-Za-z]|[\r\x08]", b"", shown)
    problems = []
    if not re.search(rb"^brindlewharf> .*\n42\n+brindlewharf> ", visible, re.S):
        problems.append(f"  expected prompt, 42, prompt; the terminal showed {visible[-300:]!r}")
    if status != 0:
        problems.append(f"  exit status {status >> 8}")
    return [("rlwrap", problems)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--sanitized", action="store_true",
                        help="the binary has sanitizers and BW_SMALL_STACK")
    parser.add_argument("-k", dest="keyword", default="")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    global SANITIZED
    SANITIZED = args.sanitized

    # Examples that continue in the directory of the one before run together.
    groups = []
    for example in readme_examples():
        if example.next_run and groups:
            groups[-1].append(example)
        else:
            groups.append([example])
    groups = [g for g in groups
              if any(args.keyword in source for e in g for source, _ in e.inputs)]

    results = [("README.md reference tables",
                [f"  no row for {name}" for name in undocumented_names()]),
               ("lib/ names in headers, definitions and README rows", library.disagreements()),
               ("speed figures of the READMEs against bench/results.md", stale_speed_figures())]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = [pool.submit(check_readme_group, binary, g) for g in groups]
        futures.append(pool.submit(check_examples, binary))
        futures.append(pool.submit(check_rlwrap, binary))
        for future in futures:
            results += future.result()
    failed = 0
    for where, problems in results:
        if problems:
            failed += 1
            print(f"FAIL {where}")
            print("\n".join(problems))
    print(f"docs: {len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
