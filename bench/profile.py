#!/usr/bin/env python3
"""Counts where brindlewharf's instructions go, program by program.

Runs every program of bench/programs under valgrind's callgrind (which
counts instructions exactly, so the figures do not depend on a noisy
machine) with a Release build that carries line tables (build-prof/), and
sorts each instruction into one of these shares:

  walks       environment lookups: the walk of a local chain and the search
              of the global chain's mirror (env.hpp, env_mirror.*)
  allocation  the heap's bump allocator and chunk growth (heap.hpp, heap.cpp)
  dispatch    the evaluation loop and the special forms (eval.cpp, symbols)
  arglists    argument lists and parameter binding (the operand batches)
  builtins    builtin bodies, including the ones computed in the evaluator
  reader      reading source text (reader.cpp)
  printer     printing values and numbers (printer.cpp)
  syscalls    the C library's wrappers around system calls, and start-up
  other       everything else (process start, the C++ runtime)

Usage: bench/profile.py [program ...]   (default: all; PROFILE_JOBS at a time,
default 4; PROFILE_PROGRAMS names another folder of programs)
Writes a Markdown table on standard output. Its last two columns: the
searches of the mirror (lookups that reached the global chain), and the
time they take at the cost per search that bench/walk_latency.cpp
measures on this machine for a search of the builtins' 79 bindings.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = os.environ.get("PROFILE_PROGRAMS", os.path.join(HERE, "programs"))
BUILD = os.path.join(ROOT, "build-prof")
BINARY = os.path.join(BUILD, "brindlewharf")
SHARES = ["walks", "allocation", "dispatch", "arglists", "builtins", "reader", "printer",
          "syscalls", "other"]

ARGLIST_FUNCTIONS = {"eval_operand", "eval_batch", "cons_batch", "eval_rest", "eval_list",
                     "bind_params", "bind_params_inline"}
FUNCTION_START = re.compile(
    r"^(?:__attribute__\(\([\w,\" ]*\)\) )?(?:static |inline |constexpr )*[A-Za-z_][\w:<>\*& ]*?[ \*&](\w+)\(")


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DCMAKE_CXX_FLAGS=-g", "-DBW_TESTS=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count())], check=True,
                   stdout=subprocess.DEVNULL)


def eval_cpp_functions():
    """Line number -> name of the top-level function of eval.cpp it lies in."""
    owner, current = {}, None
    with open(os.path.join(ROOT, "src", "eval", "eval.cpp")) as f:
        for number, line in enumerate(f, 1):
            m = FUNCTION_START.match(line)
            if m:
                current = m.group(1)
            owner[number] = current
    return owner


def share_of(path, line, function, eval_lines):
    name = os.path.basename(path)
    if function.startswith("bi_") or "/builtins/" in path:
        return "builtins"
    if "/reader/" in path or function.startswith(("scheme_read", "read_")):
        return "reader"
    if "/printer/" in path or function.startswith(("scheme_print", "print_")):
        return "printer"
    # The compiler's vector intrinsics are inlined into the mirror's search.
    if name in ("env.hpp", "env_mirror.hpp", "env_mirror.cpp") or name.endswith("intrin.h"):
        return "walks"
    if name in ("heap.hpp", "heap.cpp"):
        return "allocation"
    if name == "eval.cpp":
        owner = eval_lines.get(line)
        if owner in ARGLIST_FUNCTIONS:
            return "arglists"
        if owner == "builtin_inline":
            return "builtins"
        return "dispatch"
    if "/src/" in path:
        if re.search(r"\b(write|read|mmap|madvise|ioctl|exit|open|close|lseek)\b", function):
            return "syscalls"
        return "dispatch"
    if re.search(r"\b(__)?(write|read|mmap|munmap|madvise|ioctl|_exit|exit|open|close|lseek)"
                 r"(64)?\b", function):
        return "syscalls"
    return "other"


SEARCHES = re.compile(r"\bwalk_on_(avx2|plain)\b")


def parse(out_file, eval_lines):
    """Self cost of every (file, line, function) -> totals per share, and
    the count of calls of the mirror's search as "searches"."""
    totals = dict.fromkeys(SHARES + ["searches"], 0)
    callee = ""
    names = {"fl": {}, "fn": {}}
    path = function = ""
    skip_next = False
    with open(out_file) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line:
                continue
            if line[0].isdigit() or line[0] in "+-*":
                if skip_next:  # inclusive cost of a call: counted in the callee
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) < 2:
                    continue
                number = int(parts[0]) if parts[0].isdigit() else 0
                totals[share_of(path, number, function, eval_lines)] += int(parts[1])
                continue
            key, _, value = line.partition("=")
            if key in ("fl", "fi", "fe"):
                path = resolve(names["fl"], value)
            elif key == "fn":
                function = resolve(names["fn"], value)
            elif key == "calls":
                skip_next = True
                if SEARCHES.search(callee):
                    totals["searches"] += int(value.split()[0])
            elif key in ("cfi", "cfl", "cfn", "cob", "ob"):
                if key in ("cfi", "cfl"):
                    resolve(names["fl"], value)
                elif key == "cfn":
                    callee = resolve(names["fn"], value)
    return totals


def resolve(table, value):
    """Callgrind names: "(id) name" defines an id, "(id)" refers to it."""
    m = re.match(r"\((\d+)\)(?: (.*))?", value)
    if not m:
        return value
    if m.group(2) is not None:
        table[m.group(1)] = m.group(2)
    return table.get(m.group(1), "")


def profile(program, eval_lines):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        with open(os.path.join(PROGRAMS, program + ".scm")) as stdin:
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                            "--compress-pos=no", BINARY], stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return program, parse(out, eval_lines)


def walk_latency_ns():
    """The medians of five runs of walk_latency.cpp: nanoseconds per binding
    passed by pointer, and per search of 79 and of 210 bindings."""
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "walk_latency")
        subprocess.run(["g++", "-std=c++20", "-O2", "-static", "-I" + os.path.join(ROOT, "src"),
                        os.path.join(HERE, "walk_latency.cpp"),
                        os.path.join(BUILD, "libbwcore.a"), "-o", exe], check=True)
        runs = [[float(line.split()[0]) for line in
                 subprocess.run([exe], capture_output=True, text=True, check=True).stdout.splitlines()]
                for _ in range(5)]
    return [sorted(r[i] for r in runs)[2] for i in range(3)]


def main():
    build()
    per_binding, per_search, per_library_search = walk_latency_ns()
    # NAME.PEER.scm is a program's variant for a peer, not a program.
    programs = sys.argv[1:] or sorted(f[:-4] for f in os.listdir(PROGRAMS)
                                      if f.endswith(".scm") and "." not in f[:-4])
    eval_lines = eval_cpp_functions()
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("PROFILE_JOBS", "4"))) as pool:
        results = dict(pool.map(lambda p: profile(p, eval_lines), programs))
    print("| program | instructions | " + " | ".join(SHARES) +
          " | searches | search time (s) |")
    print("|---|---:|" + "---:|" * (len(SHARES) + 2))
    for p in programs:
        t = results[p]
        total = sum(t[s] for s in SHARES)
        cells = ["%.1f%%" % (100.0 * t[s] / total) for s in SHARES]
        print("| %s | %s | %s | %s | %.2f |" % (p, "{:,}".format(total), " | ".join(cells),
                                              "{:,}".format(t["searches"]),
                                              t["searches"] * per_search * 1e-9))
    print()
    print("bench/walk_latency.cpp: %.2f ns per binding passed by pointer, %.1f ns per search "
          "of 79 bindings, %.1f ns of 210." % (per_binding, per_search, per_library_search))


if __name__ == "__main__":
    main()
