#!/usr/bin/env python3
"""Times brindlewharf against the peer Scheme interpreters that are installed.

For every program in bench/programs it checks that each interpreter prints
the expected output, times it with hyperfine (one warm-up, five runs, the
median kept), measures its peak resident memory with /usr/bin/time -v and
writes bench/results.md with a bar chart of the time ratios.

Nothing here passes or fails: a peer that is missing, that cannot run a
program or that prints something else is reported and left out.

A program that uses the library (lib/) has variants for the peers that
have the same procedures of their own: programs/NAME.EXE.scm is what the
peer whose executable is EXE runs in place of programs/NAME.scm, and peers
with no variant do not run it. Every program runs from the repository's
top directory, so that `(load "lib/sort.scm")` finds the file.

`bench/run.py --report` writes results.md and the chart again from
bench/results.json without measuring anything.

Environment: BENCH_RUNS (default 5), BENCH_PEERS (comma-separated peer
names to keep, default all), BENCH_PROGRAMS (comma-separated program names).
BENCH_ONLY=brindlewharf measures brindlewharf alone. A run narrowed by any
of these keeps the figures of the last run (bench/results.json) for what
it does not measure, so brindlewharf can be measured again after a change
without waiting for the slow peers.
"""
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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
    names = sorted(f[:-4] for f in os.listdir(PROGRAMS) if f.endswith(".scm") and "." not in f[:-4])
    wanted = os.environ.get("BENCH_PROGRAMS")
    if wanted:
        names = [n for n in names if n in wanted.split(",")]
    return names


def has_variants(program):
    return any(f.startswith(program + ".") and f.endswith(".scm") and f.count(".") == 2
               for f in os.listdir(PROGRAMS))


def program_file(program, exe):
    """The file that the interpreter exe runs for program, or None when a
    program with variants has none for it."""
    variant = os.path.join(PROGRAMS, "%s.%s.scm" % (program, exe))
    if os.path.exists(variant):
        return variant
    if exe != "brindlewharf" and has_variants(program):
        return None
    return os.path.join(PROGRAMS, program + ".scm")


def command_for(template, path):
    return template.format(shlex.quote(path))


def subjects():
    """(name, template, executable) of brindlewharf and every installed
    peer; the missing ones."""
    found = [("brindlewharf", shlex.quote(BINARY) + " < {}", "brindlewharf")]
    missing = []
    keep = os.environ.get("BENCH_PEERS")
    for name, package, exe, template in PEERS:
        if keep and name not in keep.split(","):
            continue
        if shutil.which(exe):
            found.append((name, template, exe))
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


# Below this median a whole-process time is mostly process start, and the
# shell that hyperfine starts each command through (and then subtracts) is
# as large as what is measured.
SHORT_RUN = 0.05
SHORT_RUNS = 300


def spawn_median(command, runs):
    """Median wall time of `command` started directly, with no shell: its
    standard input redirected from a file (the "< FILE" of the template)
    and leading NAME=VALUE words put in its environment."""
    words = shlex.split(command)
    stdin_path = None
    if "<" in words:
        at = words.index("<")
        stdin_path = words[at + 1]
        words = words[:at] + words[at + 2:]
    env = dict(os.environ)
    while words and "=" in words[0] and not words[0].startswith("/"):
        key, _, value = words.pop(0).partition("=")
        env[key] = value
    path = shutil.which(words[0]) or words[0]
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    if stdin_path:
        actions.append((os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0))
    samples = []
    for i in range(runs + 10):  # the first ten warm up
        start = time.perf_counter()
        pid = os.posix_spawn(path, words, env, file_actions=actions)
        os.waitpid(pid, 0)
        if i >= 10:
            samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def median_time(command, runs):
    """hyperfine's median, or for a short run the median of direct starts."""
    t = median_seconds(command, runs)
    return spawn_median(command, SHORT_RUNS) if t < SHORT_RUN else t


def interleaved_medians(commands, runs):
    """Median wall time of each command, the commands taking turns run
    after run (after one warm-up each), so that a change in the machine's
    load falls on all of them alike. For the library programs, whose
    ratios against guile are the point."""
    samples = [[] for _ in commands]
    for _ in range(runs + 1):
        for i, command in enumerate(commands):
            start = time.perf_counter()
            subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            samples[i].append(time.perf_counter() - start)
    return [statistics.median(s[1:]) for s in samples]


def peak_kb(command):
    r = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command + " >/dev/null 2>&1"],
                       capture_output=True, text=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return None


def format_time(t):
    if t < SHORT_RUN:
        return "%.2f ms" % (t * 1000)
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
set arrow from graph 0, first 1 to graph 1, first 1 nohead lw 1.5 lc rgb 'black'
plot for [i=2:{len(peers) + 1}] '{data}' using i:xtic(1) title columnheader(i)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def write_results(names, missing, programs, times, memory, notes, runs):
    lines = ["# Benchmark results", "",
             "Written by `make bench` (bench/run.py): whole-process wall-clock medians of "
             "%d runs after one warm-up (hyperfine), peak resident memory from "
             "/usr/bin/time -v. Runs shorter than %d ms (start-up) are timed again "
             "started directly, without a shell, %d times, and their median is "
             "shown. Ratios are brindlewharf's median divided by the peer's: "
             "below 1 brindlewharf is faster." % (runs, SHORT_RUN * 1000, SHORT_RUNS), ""]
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
    library = [p for p in programs if has_variants(p)]
    if library:
        lines += ["", "## The library against guile's own", "",
                  "%s run brindlewharf with lib/ against guile with its own `sort` and "
                  "hash tables (programs/NAME.guile.scm), the systems taking turns run after run. "
                  "Ratio brindlewharf / guile:" %
                  ", ".join(library), "",
                  "| program | guile | guile-no-compile |", "|---|---|---|"]
        for p in library:
            own = times.get(("brindlewharf", p))
            cells = ["%.2f" % (own / times[(n, p)]) if own and (n, p) in times else "-"
                     for n in ("guile", "guile-no-compile")]
            lines.append("| %s | %s |" % (p, " | ".join(cells)))
    lines += ["", "![time ratios](ratios.svg)", "",
              "## Peak memory (maximum resident set)", "",
              "| program | " + " | ".join(names) + " |", "|---|" + "---|" * len(names)]
    for p in programs:
        cells = [format_memory(memory[(n, p)]) if memory.get((n, p)) else "-" for n in names]
        lines.append("| %s | %s |" % (p, " | ".join(cells)))
    if notes:
        lines += ["", "## Left out", ""] + ["- %s on %s: %s" % n for n in notes]
    # The snapshot benchmark (bench/snapshot/run.sh, run first by make bench)
    # writes its own table; it is shown here as it stands.
    snapshot = os.path.join(HERE, "snapshot", "results.md")
    if os.path.exists(snapshot):
        with open(snapshot) as f:
            lines += [""] + f.read().rstrip("\n").split("\n")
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


def report_only():
    """Writes results.md and the chart again from results.json."""
    names, missing, times, memory, notes = load_raw()
    programs = sorted({p for _, p in times} | {n[1] for n in notes})
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    write_results(names, missing, programs, times, memory, notes, runs)
    write_chart(names, programs, times, os.path.join(HERE, "ratios"))


def main():
    if sys.argv[1:] == ["--report"]:
        report_only()
        return
    if not os.path.exists(BINARY):
        sys.exit("build/brindlewharf is missing: run make build first")
    if not shutil.which("hyperfine"):
        sys.exit("hyperfine is missing (Debian package hyperfine)")
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    os.chdir(ROOT)
    found, missing = subjects()
    only_own = os.environ.get("BENCH_ONLY") == "brindlewharf"
    if only_own:
        found = found[:1]
    for name, package in missing:
        print("not installed: %s (Debian package %s)" % (name, package))
    programs = program_names()
    times, memory, notes = {}, {}, []
    for p in programs:
        commands = []
        for name, template, exe in found:
            if (name, p) in CANNOT_RUN:
                notes.append((name, p, CANNOT_RUN[(name, p)]))
                continue
            path = program_file(p, exe)
            if path is None:
                continue
            command = command_for(template, path)
            problem = check_output(command, p)
            if problem:
                notes.append((name, p, problem))
                print("%-12s %-18s %s" % (p, name, problem))
                continue
            commands.append((name, command))
        if has_variants(p):
            medians = interleaved_medians([c for _, c in commands], runs)
        else:
            medians = [median_time(c, runs) for _, c in commands]
        for (name, command), median in zip(commands, medians):
            times[(name, p)] = median
            memory[(name, p)] = peak_kb(command)
            print("%-12s %-18s %10s %12s" % (p, name, format_time(times[(name, p)]),
                                              format_memory(memory[(name, p)] or 0)))
    names = [n for n, _, _ in found]
    partial = only_own or any(os.environ.get(v) for v in ("BENCH_PROGRAMS", "BENCH_PEERS"))
    if partial and os.path.exists(RAW):
        # Keep the last run's figures for what this run did not measure.
        measured = {(name, p) for name, _, _ in found for p in programs}
        old_names, old_missing, old_times, old_memory, old_notes = load_raw()
        old_times = {k: v for k, v in old_times.items() if k not in measured}
        old_memory = {k: v for k, v in old_memory.items() if k not in measured}
        old_times.update(times)
        old_memory.update(memory)
        times, memory = old_times, old_memory
        notes = [n for n in old_notes if (n[0], n[1]) not in measured] + notes
        names = old_names + [n for n in names if n not in old_names]
        missing = [m for m in old_missing if m[0] not in names]
        programs = sorted({p for _, p in times} | set(programs))
    save_raw(names, missing, times, memory, notes, runs)
    write_results(names, missing, programs, times, memory, notes, runs)
    if shutil.which("gnuplot"):
        write_chart(names, programs, times, os.path.join(HERE, "ratios"))
    else:
        print("gnuplot is missing (Debian package gnuplot-nox): no chart")
    print("wrote bench/results.md")


if __name__ == "__main__":
    main()
