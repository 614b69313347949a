#!/usr/bin/env python3
"""Runs every black-box case table in cases/ against one binary.

usage: run.py BINARY [--sanitized] [-k SUBSTRING] [-j JOBS]
"""

import argparse
import concurrent.futures
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
from harness import run_case  # noqa: E402


def load_cases():
    cases = []
    folder = os.path.join(HERE, "cases")
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".py"):
            continue
        module_spec = importlib.util.spec_from_file_location(file[:-3], os.path.join(folder, file))
        module = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(module)
        cases += [(file[:-3], c) for c in module.CASES]
    return cases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--sanitized", action="store_true",
                        help="the binary has sanitizers (and BW_SMALL_STACK): skip address-space limits")
    parser.add_argument("-k", dest="keyword", default="")
    parser.add_argument("-j", dest="jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=0:detect_stack_use_after_return=0"
    env["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
    harness.BINARY, harness.ENV, harness.SANITIZED = binary, env, args.sanitized

    selected = [(area, c) for area, c in load_cases()
                if args.keyword in f"{area} {c.name}" and not (args.sanitized and c.plain_only)]
    names = {}
    for area, c in selected:
        key = f"{area}/{c.name}"
        if key in names:
            sys.exit(f"duplicate case name: {key}")
        names[key] = True

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [(area, c, pool.submit(run_case, binary, c, env)) for area, c in selected]
        for area, c, future in futures:
            problems = future.result()
            if problems:
                failed += 1
                print(f"FAIL {area}/{c.name}")
                print("\n".join(problems))
    passed = len(selected) - failed
    print(f"blackbox: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
