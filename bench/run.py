#!/usr/bin/env python3
"""Times brindlewharf against the peer Scheme interpreters that are installed.

For every program in bench/programs it checks that each interpreter prints
the expected output, then times them taking turns, round after round (the
checking run is the warm-up, then BENCH_RUNS rounds), each run started
directly with no shell. It keeps each system's median user CPU time and
wall time and its peak resident memory (/usr/bin/time -v), and writes
bench/results.md with tables of both times and their ratios and a bar
chart of the user time ratios.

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


def parse_command(command):
    """(argv, environment, standard input) of a command line, to start with
    no shell: "< FILE" redirects its standard input, leading NAME=VALUE
    words go into its environment."""
    words = shlex.split(command)
    stdin_path = os.devnull
    if "<" in words:
        at = words.index("<")
        stdin_path = words[at + 1]
        words = words[:at] + words[at + 2:]
    env = dict(os.environ)
    while words and "=" in words[0] and not words[0].startswith("/"):
        key, _, value = words.pop(0).partition("=")
        env[key] = value
    words[0] = shutil.which(words[0], path=env.get("PATH")) or words[0]
    return words, env, stdin_path


def check_output(command, program):
    """None when the command prints the program's expected output, or what
    went wrong. This run is also the command's warm-up."""
    argv, env, stdin_path = command
    try:
        with open(stdin_path, "rb") as stdin:
            r = subprocess.run(argv, env=env, stdin=stdin, capture_output=True, timeout=600)
    except subprocess.TimeoutExpired:
        return "timed out"
    if r.stdout == expected_output(program):
        return None
    got = r.stdout.decode(errors="replace").strip().replace("\n", " ")[:60]
    err = r.stderr.decode(errors="replace").strip().splitlines()
    return "printed %r%s" % (got, (", stderr: " + err[-1][:60]) if err else "")


def run_once(command):
    """(user CPU seconds, wall seconds) of one run, its output thrown away.
    The kernel's user time counts the child's waited-for children too (the
    shell, printf and sed of scheme48-run)."""
    argv, env, stdin_path = command
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_utime, time.perf_counter() - start


def peak_kb(command):
    """Peak resident memory of one more run, from /usr/bin/time -v. Not from
    the timed runs: a child that posix_spawn starts shares this process's
    memory until it execs, and the kernel counts that in its peak."""
    argv, env, stdin_path = command
    with tempfile.NamedTemporaryFile(mode="r") as report, open(stdin_path, "rb") as stdin:
        subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + argv, env=env, stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in report:
            if "Maximum resident set size" in line:
                return int(line.split(":")[1])
    return None


def rounds(commands, count):
    """Each command's runs, the commands taking turns round after round, so
    that a change in the machine's load falls on all of them alike."""
    samples = [[] for _ in commands]
    for _ in range(count):
        for runs, command in zip(samples, commands):
            runs.append(run_once(command))
    return samples


# Below this median a whole-process time is mostly process start, and a
# few runs say little: the commands that short take SHORT_RUNS more rounds
# among themselves, and their figures come from those. Their user time is
# the mean, not the median: the kernel splits a process's CPU time into user
# and system time by timer-tick samples, and a run of a millisecond or two
# gets none or one, so its user time is either all of its CPU time or none.
SHORT_RUN = 0.05
SHORT_RUNS = 300


def measure(commands, runs):
    """(user, median wall, peak memory) of each command."""
    samples = rounds(commands, runs)
    short = [i for i, s in enumerate(samples) if statistics.median(w for _, w in s) < SHORT_RUN]
    for i, s in zip(short, rounds([commands[i] for i in short], SHORT_RUNS)):
        samples[i] = s
    figures = []
    for i, (s, command) in enumerate(zip(samples, commands)):
        user = statistics.mean if i in short else statistics.median
        figures.append((user(u for u, _ in s), statistics.median(w for _, w in s),
                        peak_kb(command)))
    return figures


def format_time(t):
    if t < SHORT_RUN:
        return "%.2f ms" % (t * 1000)
    return "%.3f" % t if t < 10 else "%.1f" % t


def format_memory(kb):
    return "%.1f MB" % (kb / 1024) if kb < 1024 * 1024 else "%.2f GB" % (kb / 1024 / 1024)


def ratio(figure, peer, program):
    own, theirs = figure.get(("brindlewharf", program)), figure.get((peer, program))
    return own / theirs if own is not None and theirs else None


def write_chart(names, programs, user, chart_base):
    """Bar chart of brindlewharf's user time divided by each peer's, log scale."""
    peers = [n for n in names if n != "brindlewharf"]
    data = chart_base + ".dat"
    with open(data, "w") as f:
        f.write("program " + " ".join(peers) + "\n")
        for p in programs:
            cells = [ratio(user, peer, p) for peer in peers]
            f.write(" ".join([p] + ["NaN" if r is None else "%.4f" % r for r in cells]) + "\n")
    script = f"""
set terminal svg size 1100,520 dynamic font 'sans,11'
set output '{chart_base}.svg'
set title 'brindlewharf user time / peer user time (below 1: brindlewharf is faster)'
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


def table(title, columns, programs, cell):
    """A markdown section: a row per program, cell(column, program) or None."""
    lines = ["", "## " + title, "",
             "| program | " + " | ".join(columns) + " |", "|---|" + "---|" * len(columns)]
    for p in programs:
        cells = [cell(c, p) for c in columns]
        lines.append("| %s | %s |" % (p, " | ".join("-" if c is None else c for c in cells)))
    return lines


def ratio_cell(figure):
    def cell(peer, program):
        r = ratio(figure, peer, program)
        return None if r is None else "%.2f" % r
    return cell


def value_cell(figure, form):
    def cell(name, program):
        value = figure.get((name, program))
        return None if value is None else form(value)
    return cell


def write_results(results, programs):
    names, runs = results["names"], results["runs"]
    user, wall, memory = results["user"], results["wall"], results["memory"]
    lines = ["# Benchmark results", "",
             "Written by `make bench` (bench/run.py). For each program the systems take "
             "turns, round after round: one warm-up round (whose output is checked), then "
             "%d rounds; a system whose median is under %d ms (start-up) takes %d more "
             "rounds with the others that short, and its figures come from those. Every "
             "run is started directly, without a shell (scheme48 runs through the shell "
             "script scheme48-run, whose shell, printf and sed are counted with it): "
             "the kernel's accounting of the finished child gives its user CPU time, and "
             "wall time is taken around it. Peak resident memory is from /usr/bin/time -v, "
             "one run more. Figures are medians, except the user time of those short runs: "
             "the kernel splits CPU time into user and system time by timer-tick samples, "
             "which a run of a millisecond or two mostly misses, so their user time is the "
             "mean and coarse, and their wall time the better guide. Ratios are "
             "brindlewharf's figure divided by the peer's, user time first: below 1 "
             "brindlewharf is faster." %
             (runs, SHORT_RUN * 1000, SHORT_RUNS)]
    if results["merged"]:
        lines += ["", "This run was narrowed (BENCH_ONLY, BENCH_PEERS or BENCH_PROGRAMS): "
                  "figures it did not measure are kept from an earlier run, and ratios "
                  "between the two were not measured in turns."]
    if results["missing"]:
        lines += ["", "Not installed: " +
                  ", ".join("%s (Debian package %s)" % tuple(m) for m in results["missing"])]
    peers = [n for n in names if n != "brindlewharf"]
    lines += table("Median user time (seconds)", names, programs, value_cell(user, format_time))
    lines += table("Median wall time (seconds)", names, programs, value_cell(wall, format_time))
    lines += table("Ratio brindlewharf / peer, user time", peers, programs, ratio_cell(user))
    lines += table("Ratio brindlewharf / peer, wall time", peers, programs, ratio_cell(wall))
    library = [p for p in programs if has_variants(p)]
    if library:
        guiles = ["guile", "guile-no-compile"]
        lines += ["", "## The library against guile's own", "",
                  "%s run brindlewharf with lib/ against guile with its own `sort` and "
                  "hash tables (programs/NAME.guile.scm). Ratio brindlewharf / guile, "
                  "user time and wall time:" % ", ".join(library), "",
                  "| program | " + " | ".join("%s user | %s wall" % (g, g) for g in guiles) + " |",
                  "|---|" + "---|" * (2 * len(guiles))]
        for p in library:
            cells = [ratio_cell(figure)(g, p) for g in guiles for figure in (user, wall)]
            lines.append("| %s | %s |" % (p, " | ".join(c or "-" for c in cells)))
    lines += ["", "![user time ratios](ratios.svg)"]
    lines += table("Peak memory (maximum resident set)", names, programs,
                   value_cell(memory, format_memory))
    if results["notes"]:
        lines += ["", "## Left out", ""] + ["- %s on %s: %s" % tuple(n) for n in results["notes"]]
    # The snapshot benchmark (bench/snapshot/run.sh, run first by make bench)
    # writes its own table; it is shown here as it stands.
    snapshot = os.path.join(HERE, "snapshot", "results.md")
    if os.path.exists(snapshot):
        with open(snapshot) as f:
            lines += [""] + f.read().rstrip("\n").split("\n")
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write("\n".join(lines) + "\n")


RAW = os.path.join(HERE, "results.json")
FIGURES = ("user", "wall", "memory")


def save_raw(results):
    raw = dict(results)
    for key in FIGURES:
        raw[key] = [[n, p, v] for (n, p), v in results[key].items()]
    with open(RAW, "w") as f:
        json.dump(raw, f, indent=1)


def load_raw():
    """The last run's results; a file from before user times were taken
    gives no times."""
    with open(RAW) as f:
        raw = json.load(f)
    results = {"names": raw["names"], "missing": raw["missing"], "runs": raw["runs"],
               "notes": raw["notes"], "merged": raw.get("merged", False)}
    for key in FIGURES:
        results[key] = {(n, p): v for n, p, v in raw.get(key, [])}
    return results


def write_all(results):
    programs = sorted({p for _, p in results["memory"]} | {p for _, p in results["wall"]} |
                      {n[1] for n in results["notes"]})
    write_results(results, programs)
    if shutil.which("gnuplot"):
        write_chart(results["names"], programs, results["user"], os.path.join(HERE, "ratios"))
    else:
        print("gnuplot is missing (Debian package gnuplot-nox): no chart")
    print("wrote bench/results.md")


def merge_old(results, measured):
    """Adds the last run's figures for what this narrowed run did not measure."""
    old = load_raw()
    for key in FIGURES:
        kept = {k: v for k, v in old[key].items() if k not in measured}
        kept.update(results[key])
        results[key] = kept
    results["notes"] = [n for n in old["notes"] if (n[0], n[1]) not in measured] + results["notes"]
    results["names"] = old["names"] + [n for n in results["names"] if n not in old["names"]]
    results["missing"] = [m for m in old["missing"] if m[0] not in results["names"]]
    results["merged"] = True


def main():
    if sys.argv[1:] == ["--report"]:
        write_all(load_raw())
        return
    if not os.path.exists(BINARY):
        sys.exit("build/brindlewharf is missing: run make build first")
    if not os.path.exists("/usr/bin/time"):
        sys.exit("/usr/bin/time is missing (Debian package time)")
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    os.chdir(ROOT)
    found, missing = subjects()
    only_own = os.environ.get("BENCH_ONLY") == "brindlewharf"
    if only_own:
        found = found[:1]
    for name, package in missing:
        print("not installed: %s (Debian package %s)" % (name, package))
    programs = program_names()
    results = {"names": [n for n, _, _ in found], "missing": missing, "runs": runs,
               "notes": [], "merged": False, "user": {}, "wall": {}, "memory": {}}
    for p in programs:
        commands = []
        for name, template, exe in found:
            if (name, p) in CANNOT_RUN:
                results["notes"].append((name, p, CANNOT_RUN[(name, p)]))
                continue
            path = program_file(p, exe)
            if path is None:
                continue
            command = parse_command(command_for(template, path))
            problem = check_output(command, p)
            if problem:
                results["notes"].append((name, p, problem))
                print("%-12s %-18s %s" % (p, name, problem))
                continue
            commands.append((name, command))
        for (name, _), figures in zip(commands, measure([c for _, c in commands], runs)):
            for key, value in zip(FIGURES, figures):
                results[key][(name, p)] = value
            print("%-12s %-18s user %10s  wall %10s %12s" % (
                p, name, format_time(figures[0]), format_time(figures[1]),
                format_memory(figures[2] or 0)))
    partial = only_own or any(os.environ.get(v) for v in ("BENCH_PROGRAMS", "BENCH_PEERS"))
    if partial and os.path.exists(RAW):
        merge_old(results, {(name, p) for name, _, _ in found for p in programs})
    save_raw(results)
    write_all(results)


if __name__ == "__main__":
    main()
