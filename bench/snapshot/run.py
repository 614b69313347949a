#!/usr/bin/env python3
"""Times heap snapshots: saving 200,000 small lists, resuming them in a new
process, and building the same state from source, for brindlewharf and,
when it is installed, mit-scheme's band (disk-save, --band). A second case
saves the same lists after (fib 30) has left about 0.8 GB of garbage: a
compacted save for brindlewharf, a collecting disk-save for mit-scheme.

Each figure is the median of BENCH_RUNS runs (default 10) with a warm page
cache, timed by hyperfine in ROUNDS rounds that go through every command of
both systems in turn, so that a machine busy for a while slows them alike;
the first round starts each command with a warm-up run. The save's own time is "build and save"
minus "build". The check's share of a resume comes from perf samples
(time, kernel included) and from callgrind (instructions, user space only)
when those tools are installed.

Prints a Markdown section and writes it to bench/snapshot/results.md.
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BINARY = os.path.join(ROOT, "build", "brindlewharf")
RUNS = int(os.environ.get("BENCH_RUNS", "10"))
HEAP_SIZE = 64 << 20
COUNT_OUT = "200000"
EXTRA_SAVES = 10

MIT_BUILD = """(define (build i acc) (if (= i 0) acc (build (- i 1) (cons (list i (* 2 i)) acc))))
(define lists (build 200000 '()))
"""
MIT_WORK = MIT_BUILD + """(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))
(fib 30)
"""
MIT = "mit-scheme --quiet --no-init-file"
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))


class Timed:
    """A figure to be measured: the median of a shell command's run times in
    milliseconds, or (fastest=True) its fastest run, since a shared machine
    slows runs unevenly."""
    def __init__(self, command, fastest=False):
        self.command, self.fastest = command, fastest
        PENDING.setdefault(command, [])


PENDING = {}  # command -> run times in seconds


def hyperfine_times(command, cwd, runs, warmup):
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        args = ["hyperfine", "--warmup", str(warmup), "--runs", str(runs), "--export-json",
                report.name, "--style", "none", command]
        subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(report.name) as f:
            return json.load(f)["results"][0]["times"]


def measure_all(cwd):
    per_round = max(1, RUNS // ROUNDS)
    for r in range(ROUNDS):
        for command, times in PENDING.items():
            times += hyperfine_times(command, cwd, per_round, 1 if r == 0 else 0)


def resolve(fig):
    """Replaces every Timed in the figures by its value."""
    for key, value in list(fig.items()):
        if isinstance(value, dict):
            resolve(value)
        elif isinstance(value, Timed):
            times = sorted(PENDING[value.command])
            fig[key] = 1000 * (times[0] if value.fastest else times[len(times) // 2])


def median_ms(command, cwd=None):
    return Timed(command)


def fastest_ms(command):
    return Timed(command, fastest=True)


def output_of(command, cwd):
    return subprocess.run(command, shell=True, cwd=cwd, capture_output=True, text=True).stdout


def check_output(label, got, want):
    if want not in got.split():
        sys.exit(f"{label}: expected {want!r} in the output, got {got[:200]!r}")


def snapshot_fill(path):
    with open(path, "rb") as f:
        used = struct.unpack("<8sq", f.read(16))[1]
    return used


def perf_share(cwd):
    """Share of a resume's samples (user and kernel) inside the check."""
    if not shutil.which("perf"):
        return None
    data = os.path.join(cwd, "perf.data")
    total = inside = 0
    for _ in range(5):
        subprocess.run(["perf", "record", "-q", "-F", "20000", "-o", data, "--", "sh", "-c",
                        f"{BINARY} < resume.scm"], cwd=cwd, capture_output=True)
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "sym",
                                 "--comm", "brindlewharf", "-F", "period,sym"],
                                cwd=cwd, capture_output=True, text=True).stdout
        for line in report.splitlines():
            m = re.match(r"\s*(\d+)\s+\[.\]\s+(.*)", line)
            if not m:
                continue
            period, symbol = int(m.group(1)), m.group(2)
            total += period
            if "image_is_sound" in symbol or "visit_value" in symbol or "walk_" in symbol:
                inside += period
    return 100.0 * inside / total if total else None


def callgrind_share(cwd):
    if not shutil.which("valgrind"):
        return None
    out = os.path.join(cwd, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", BINARY],
                   stdin=open(os.path.join(cwd, "resume.scm")), cwd=cwd, capture_output=True)
    report = subprocess.run(["callgrind_annotate", "--inclusive=yes", out],
                            capture_output=True, text=True).stdout
    total = inside = None
    for line in report.splitlines():
        m = re.match(r"\s*([\d,]+)\s.*PROGRAM TOTALS", line)
        if m:
            total = int(m.group(1).replace(",", ""))
        m = re.match(r"\s*([\d,]+)\s.*image_is_sound", line)
        if m and inside is None:
            inside = int(m.group(1).replace(",", ""))
    return 100.0 * inside / total if total and inside else None


def brindlewharf_figures(cwd):
    for name in os.listdir(HERE):
        if name.endswith(".scm"):
            shutil.copy(os.path.join(HERE, name), cwd)
    subprocess.run(f"{BINARY} < build.scm", shell=True, cwd=cwd, check=True)
    check_output("resume", output_of(f"{BINARY} < resume.scm", cwd), COUNT_OUT)
    check_output("rebuild", output_of(f"{BINARY} < rebuild.scm", cwd), COUNT_OUT)
    fig = {
        "used": snapshot_fill(os.path.join(cwd, "state.snap")),
        "build_save": median_ms(f"{BINARY} < build.scm", cwd),
        "build": median_ms(f"{BINARY} < build-only.scm", cwd),
        "resume": median_ms(f"{BINARY} < resume.scm", cwd),
        "resume_fastest": fastest_ms(f"{BINARY} < resume.scm"),
        "rebuild": median_ms(f"{BINARY} < rebuild.scm", cwd),
        "start": median_ms(f"{BINARY} < /dev/null", cwd),
        "perf_share": perf_share(cwd),
        "callgrind_share": callgrind_share(cwd),
    }
    subprocess.run(f"{BINARY} < build-work.scm", shell=True, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)
    check_output("resume after work", output_of(f"{BINARY} < resume-work.scm", cwd), COUNT_OUT)
    with open(os.path.join(cwd, "build-work.scm")) as f:
        work = f.read()
    with open(os.path.join(cwd, "build-work-saves.scm"), "w") as f:
        f.write(work + '(portal-save "work.snap")\n' * EXTRA_SAVES)
    fig["work"] = {
        "used": snapshot_fill(os.path.join(cwd, "work.snap")),
        "build_save": median_ms(f"{BINARY} < build-work.scm", cwd),
        "build_saves": median_ms(f"{BINARY} < build-work-saves.scm", cwd),
        "build": median_ms(f"{BINARY} < build-work-only.scm", cwd),
        "resume": median_ms(f"{BINARY} < resume-work.scm", cwd),
        "resume_fastest": fastest_ms(f"{BINARY} < resume-work.scm"),
        "rebuild": median_ms(f"{BINARY} < rebuild-work.scm", cwd),
    }
    return fig


def mit_case(cwd, name, source, extra_saves=0):
    with open(os.path.join(cwd, f"mit-{name}.scm"), "w") as f:
        f.write(source + f'(disk-save "{name}.band")\n')
    with open(os.path.join(cwd, f"mit-{name}-saves.scm"), "w") as f:
        f.write(source + f'(disk-save "{name}.band")\n' * (1 + extra_saves))
    with open(os.path.join(cwd, f"mit-{name}-only.scm"), "w") as f:
        f.write(source)
    subprocess.run(f"{MIT} < mit-{name}.scm", shell=True, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)
    resume = (f"mit-scheme --band ./{name}.band --quiet --no-init-file --eval "
              "'(begin (display (length lists)) (newline) (%exit 0))' < /dev/null")
    check_output("mit-scheme resume", output_of(resume, cwd), COUNT_OUT)
    fig = {
        "band": os.path.getsize(os.path.join(cwd, f"{name}.band")),
        "build_save": median_ms(f"{MIT} < mit-{name}.scm", cwd),
        "build": median_ms(f"{MIT} < mit-{name}-only.scm", cwd),
        "resume": median_ms(resume, cwd),
        "resume_fastest": fastest_ms(resume),
    }
    if extra_saves:
        fig["build_saves"] = median_ms(f"{MIT} < mit-{name}-saves.scm", cwd)
    return fig


def mit_figures(cwd):
    if not shutil.which("mit-scheme"):
        return None
    fig = mit_case(cwd, "state", MIT_BUILD)
    fig["work"] = mit_case(cwd, "work", MIT_WORK, EXTRA_SAVES)
    return fig


def percent(x):
    return "n/a" if x is None else f"{x:.0f}%"


def table_head(m):
    """The header lines of a table of times, with a mit-scheme column when
    it was measured."""
    if m:
        return ["| | brindlewharf | mit-scheme |", "|---|---|---|"]
    return ["| | brindlewharf |", "|---|---|"]


def table_rows(lines, m):
    """A function that appends one row of times (ms) to `lines`."""
    def row(label, ours, theirs=None):
        cell = f"{ours:.1f} ms"
        if m:
            lines.append(f"| {label} | {cell} | {'' if theirs is None else f'{theirs:.1f} ms'} |")
        else:
            lines.append(f"| {label} | {cell} |")
    return row


def report(b, m):
    save = b["build_save"] - b["build"]
    lines = [
        "## Heap snapshots",
        "",
        f"State: 200,000 lists `(i 2i)` built by a tail loop; the snapshot image is "
        f"{b['used'] / 1e6:.1f} MB, {100 * b['used'] / HEAP_SIZE:.0f}% of the 64 MB first chunk "
        f"({(HEAP_SIZE - b['used']) / 1e6:.1f} MB to spare). Medians of {RUNS} runs in {ROUNDS} interleaved rounds, warm page cache.",
        "",
    ] + table_head(m)

    row = table_rows(lines, m)

    row("build and save (process)", b["build_save"], m and m["build_save"])
    row("build only (process)", b["build"], m and m["build"])
    row("save alone (difference)", save, m and m["build_save"] - m["build"])
    row("resume and count (process)", b["resume"], m and m["resume"])
    row("rebuild from source and count (process)", b["rebuild"])
    row("start-up and exit (process)", b["start"])
    lines.append("")
    lines.append(f"- Resume vs rebuilding from source: {b['rebuild'] / b['resume']:.1f}x faster.")
    if m:
        lines.append(f"- Resume vs mit-scheme's band resume: {m['resume'] / b['resume']:.1f}x faster "
                     f"by the medians, {m['resume_fastest'] / b['resume_fastest']:.1f}x by the fastest "
                     f"runs ({b['resume_fastest']:.1f} ms against {m['resume_fastest']:.1f} ms; "
                     f"its band is {m['band'] / 1e6:.1f} MB).")
        lines.append(f"- Save vs mit-scheme's disk-save: {save:.1f} ms against "
                     f"{m['build_save'] - m['build']:.1f} ms (ours includes fsync and rename).")
    lines.append(f"- The check's share of a resume: {percent(b['perf_share'])} of the time "
                 f"(perf samples, kernel included), {percent(b['callgrind_share'])} of the "
                 "user-space instructions (callgrind).")
    return "\n".join(lines) + "\n" + report_work(b["work"], m and m["work"])


def report_work(b, m):
    # The work's own time varies by more than a save takes, so the save is
    # timed as the difference between one save and 1 + EXTRA_SAVES of them
    # after the same work; a later save writes the same live state again.
    save = (b["build_saves"] - b["build_save"]) / EXTRA_SAVES
    mit_save = m and (m["build_saves"] - m["build_save"]) / EXTRA_SAVES
    lines = [
        "",
        "### After work: a compacted save",
        "",
        f"The same 200,000 lists, then `(fib 30)` (about 0.8 GB of garbage), then the save: "
        f"the heap has long outgrown its first chunk, so the save writes a compacted image of "
        f"{b['used'] / 1e6:.1f} MB; mit-scheme's disk-save collects first. Resume counts the "
        f"lists in a new process; rebuilding runs the same source again.",
        "",
    ] + table_head(m)

    row = table_rows(lines, m)

    row("work and save (process)", b["build_save"], m and m["build_save"])
    row("work only (process)", b["build"], m and m["build"])
    row(f"work and {1 + EXTRA_SAVES} saves (process)", b["build_saves"], m and m["build_saves"])
    row("one save (difference / " + str(EXTRA_SAVES) + ")", save, mit_save)
    row("resume and count (process)", b["resume"], m and m["resume"])
    row("rebuild from source and count (process)", b["rebuild"])
    lines.append("")
    lines.append(f"- Resume vs running the source again: {b['rebuild'] / b['resume']:.0f}x faster.")
    if m:
        lines.append(f"- Resume vs mit-scheme's band resume: {m['resume'] / b['resume']:.1f}x faster "
                     f"by the medians, {m['resume_fastest'] / b['resume_fastest']:.1f}x by the fastest "
                     f"runs ({b['resume_fastest']:.1f} ms against {m['resume_fastest']:.1f} ms; "
                     f"its band is {m['band'] / 1e6:.1f} MB).")
        lines.append(f"- Save vs mit-scheme's disk-save: {save:.1f} ms against {mit_save:.1f} ms "
                     "(ours includes fsync and rename; each the difference of two medians of runs "
                     "of a second or two, divided by the number of extra saves).")
    return "\n".join(lines) + "\n"


def main():
    if not os.path.exists(BINARY):
        sys.exit(f"{BINARY} is missing: run make build first")
    if not shutil.which("hyperfine"):
        sys.exit("hyperfine is needed")
    with tempfile.TemporaryDirectory(prefix="bw-snapbench-") as cwd:
        b = brindlewharf_figures(cwd)
        m = mit_figures(cwd)
        measure_all(cwd)
    resolve(b)
    if m:
        resolve(m)
    text = report(b, m)
    with open(os.path.join(HERE, "results.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
