#!/usr/bin/env python3
"""Times brindlewharf against the peer Scheme interpreters that are installed.

For every program in bench/programs it checks that each interpreter prints
the expected output, times it with hyperfine (one warm-up, five runs, the
median kept), measures its peak resident memory with /usr/bin/time -v and
writes bench/results.md with a bar chart of the time ratios.

Nothing here passes or fails: a peer that is missing, that cannot run a
program or that prints something else is reported and left out.

Environment: BENCH_RUNS (default 5), BENCH_PEERS (comma-separated peer
names to keep, default all), BENCH_PROGRAMS (comma-separated program names).
BENCH_ONLY=brindlewharf measures brindlewharf alone and keeps the peers'
figures from the last full run (bench/results.json), for re-measuring
after a change to the interpreter without waiting for the slow peers.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = os.path.join(HERE, "programs")
BINARY = os.path.join(ROOT, "build", "brindlewharf")

# name, Debian package, executable to look for, command template ({} = program).
PEERS = [
    ("guile", "guile-3.0", "guile", "guile {}"),
    # An empty cache directory: guile would otherwise load the compiled
    # file that the run above left in its cache.
    ("guile-no-compile", "guile-3.0", "guile",
     "XDG_CACHE_HOME=/tmp/bench-guile-no-cache guile --no-auto-compile {}"),
    ("csi", "chicken-bin", "csi", "csi -s {}"),
    ("gsi", "gambc", "gsi", "gsi {}"),
    ("scheme48", "scheme48", "scheme48", os.path.join(HERE, "scheme48-run") + " {}"),
    ("elk", "elk", "elk", "elk -l {}"),
    ("tinyscheme", "tinyscheme", "tinyscheme", "tinyscheme {}"),
]

# Programs a peer is known not to run, with the reason shown in the results.
CANNOT_RUN = {
    ("tinyscheme", "sieve"): "its vector-ref rejects integer indexes as inexact",
}


def program_names():
    names = sorted(f[:-4] for f in os.listdir(PROGRAMS) if f.endswith(".scm"))
    wanted = os.environ.get("BENCH_PROGRAMS")
    if wanted:
        names = [n for n in names if n in wanted.split(",")]
    return names


def command_for(template, program):
    return template.format(shlex.quote(os.path.join(PROGRAMS, program + ".scm")))


def subjects():
    """(name, template) of brindlewharf and every installed peer; the missing ones."""
    found = [("brindlewharf", shlex.quote(BINARY) + " < {}")]
    missing = []
    keep = os.environ.get("BENCH_PEERS")
    for name, package, exe, template in PEERS:
        if keep and name not in keep.split(","):
            continue
        if shutil.which(exe):
            found.append((name, template))
        else:
            missing.append((name, package))
    return found, missing


def expected_output(program):
    with open(os.path.join(PROGRAMS, program + ".out"), "rb") as f:
        return f.read()


def check_output(command, program):
    try:
        r = subprocess.run(command, shell=True, capture_output=True, timeout=600)
    except subprocess.TimeoutExpired:
        return "timed out"
    if r.stdout == expected_output(program):
        return None
    got = r.stdout.decode(errors="replace").strip().replace("\n", " ")[:60]
    err = r.stderr.decode(errors="replace").strip().splitlines()
    return "printed %r%s" % (got, (", stderr: " + err[-1][:60]) if err else "")


def median_seconds(command, runs):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            ["hyperfine", "--warmup", "1", "--runs", str(runs), "--style", "none",
             "--export-json", out.name, command],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out.name) as f:
            return json.load(f)["results"][0]["median"]


def peak_kb(command):
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command + " >/dev/null 2>&1"],
                       capture_output=True, text=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


def format_time(t):
    return "%.3f" % t if t < 10 else "%.1f" % t


def format_memory(kb):
    return "%.1f MB" % (kb / 1024) if kb < 1024 * 1024 else "%.2f GB" % (kb / 1024 / 1024)


def write_chart(names, programs, times, chart_base):
    """Bar chart of brindlewharf's time divided by each peer's, log scale."""
    peers = [n for n in names if n != "brindlewharf"]
    data = chart_base + ".dat"
    with open(data, "w") as f:
        f.write("program " + " ".join(peers) + "\n")
        for p in programs:
            own = times.get(("brindlewharf", p))
            row = [p]
            for peer in peers:
                t = times.get((peer, p))
                row.append("%.4f" % (own / t) if own and t else "NaN")
            f.write(" ".join(row) + "\n")
    script = f"""
set terminal svg size 1100,520 dynamic font 'sans,11'
set output '{chart_base}.svg'
set title 'brindlewharf time / peer time (below 1: brindlewharf is faster)'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y 2
set yrange [0.01:*]
set grid ytics
set xtics rotate by -30
set key outside right top
set datafile missing 'NaN'
plot for [i=2:{len(peers) + 1}] '{data}' using i:xtic(1) title columnheader(i)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def write_results(names, missing, programs, times, memory, notes, runs):
    lines = ["# Benchmark results", "",
             "Written by `make bench` (bench/run.py): whole-process wall-clock medians of "
             "%d runs after one warm-up (hyperfine), peak resident memory from "
             "/usr/bin/time -v. Ratios are brindlewharf's median divided by the peer's: "
             "below 1 brindlewharf is faster." % runs, ""]
    if missing:
        lines += ["Not installed: " + ", ".join("%s (Debian package %s)" % m for m in missing), ""]
    lines += ["## Median time (seconds)", "",
              "| program | " + " | ".join(names) + " |",
              "|---|" + "---|" * len(names)]
    for p in programs:
        cells = [format_time(times[(n, p)]) if (n, p) in times else "-" for n in names]
        lines.append("| %s | %s |" % (p, " | ".join(cells)))
    peers = [n for n in names if n != "brindlewharf"]
    lines += ["", "## Ratio brindlewharf / peer", "",
              "| program | " + " | ".join(peers) + " |", "|---|" + "---|" * len(peers)]
    for p in programs:
        own = times.get(("brindlewharf", p))
        cells = []
        for n in peers:
            t = times.get((n, p))
            cells.append("%.2f" % (own / t) if own and t else "-")
        lines.append("| %s | %s |" % (p, " | ".join(cells)))
    lines += ["", "![time ratios](ratios.svg)", "",
              "## Peak memory (maximum resident set)", "",
              "| program | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for p in programs:
        cells = [format_memory(memory[(n, p)]) if memory.get((n, p)) else "-" for n in names]
        lines.append("| %s | %s |" % (p, " | ".join(cells)))
    if notes:
        lines += ["", "## Left out", ""] + ["- %s on %s: %s" % n for n in notes]
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


RAW = os.path.join(HERE, "results.json")


def save_raw(names, missing, times, memory, notes, runs):
    with open(RAW, "w") as f:
        json.dump({"names": names, "missing": missing, "runs": runs,
                   "times": [[n, p, t] for (n, p), t in times.items()],
                   "memory": [[n, p, m] for (n, p), m in memory.items()],
                   "notes": notes}, f, indent=1)


def load_raw():
    with open(RAW) as f:
        raw = json.load(f)
    times = {(n, p): t for n, p, t in raw["times"]}
    memory = {(n, p): m for n, p, m in raw["memory"]}
    return (raw["names"], [tuple(m) for m in raw["missing"]], times, memory,
            [tuple(n) for n in raw["notes"]])


def main():
    if not os.path.exists(BINARY):
        sys.exit("build/brindlewharf is missing: run make build first")
    if not shutil.which("hyperfine"):
        sys.exit("hyperfine is missing (Debian package hyperfine)")
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    found, missing = subjects()
    only_own = os.environ.get("BENCH_ONLY") == "brindlewharf"
    if only_own:
        found = found[:1]
    for name, package in missing:
        print("not installed: %s (Debian package %s)" % (name, package))
    programs = program_names()
    times, memory, notes = {}, {}, []
    for p in programs:
        for name, template in found:
            if (name, p) in CANNOT_RUN:
                notes.append((name, p, CANNOT_RUN[(name, p)]))
                continue
            command = command_for(template, p)
            problem = check_output(command, p)
            if problem:
                notes.append((name, p, problem))
                print("%-12s %-18s %s" % (p, name, problem))
                continue
            times[(name, p)] = median_seconds(command, runs)
            memory[(name, p)] = peak_kb(command)
            print("%-12s %-18s %8s s %12s" % (p, name, format_time(times[(name, p)]),
                                              format_memory(memory[(name, p)] or 0)))
    names = [n for n, _ in found]
    if only_own:
        names, missing, old_times, old_memory, old_notes = load_raw()
        old_times.update(times)
        old_memory.update(memory)
        times, memory = old_times, old_memory
        notes = [n for n in old_notes if n[0] != "brindlewharf"] + notes
    save_raw(names, missing, times, memory, notes, runs)
    write_results(names, missing, programs, times, memory, notes, runs)
    if shutil.which("gnuplot"):
        write_chart(names, programs, times, os.path.join(HERE, "ratios"))
    else:
        print("gnuplot is missing (Debian package gnuplot-nox): no chart")
    print("wrote bench/results.md")


if __name__ == "__main__":
    main()
