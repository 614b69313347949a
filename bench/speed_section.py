#!/usr/bin/env python3
"""Copies the figures of the latest bench run into the READMEs.

usage: speed_section.py [--check]

Reads bench/results.md, which `make bench` writes, and rewrites the text
between the two marker lines of README.md's Speed section and of
bench/README.md's table against the peers, so that a new run changes the
figures in one place and this script carries them to both. `make bench`
runs it after bench/run.py; after `bench/run.py --report`, run it by hand.
With --check it writes nothing and fails when either file differs from
what it would write.
"""
import os
import re
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
RESULTS = os.path.join(HERE, "results.md")

BEGIN = "<!-- Figures from bench/results.md, written by bench/speed_section.py: edit that script, not this text. -->"
END = "<!-- End of the figures from bench/results.md. -->"

# Peer column of results.md, and how the READMEs name it.
PEERS = [
    ("guile", "guile 3.0, compiled"),
    ("guile-no-compile", "guile, interpreted"),
    ("csi", "chicken's csi"),
    ("gsi", "gambit's gsi"),
    ("scheme48", "scheme48"),
    ("elk", "elk"),
    ("tinyscheme", "tinyscheme"),
]

# Rows of README.md's table: what the programs exercise, and which they
# are; a program of results.md named in none gets a row of its own.
WORK = [
    ("start-up and exit", ["startup"]),
    ("string work", ["strings"]),
    ("call-heavy code", ["fib", "tak", "ackermann"]),
    ("calls and lists", ["deriv", "queens"]),
    ("lists", ["lists"]),
    ("higher-order procedures", ["higher"]),
    ("a vector sieve", ["sieve"]),
    ("a 10,000,000-iteration tail loop", ["tailloop"]),
    ("lib/'s sort, against guile's own", ["sort"]),
    ("lib/'s hash tables, against guile's own", ["tables"]),
]


def sections(text):
    """{heading: {"rows": table rows as lists of cells, header first,
    "text": the other lines}} for every heading of results.md."""
    found = {}
    heading = None
    for line in text.split("\n"):
        if line.startswith("#"):
            heading = line.lstrip("#").strip()
            found[heading] = {"rows": [], "text": []}
        elif heading is None:
            continue
        elif line.startswith("|") and not line.startswith("|-"):
            found[heading]["rows"].append([c.strip() for c in line.strip().strip("|").split("|")])
        elif not line.startswith("|"):
            found[heading]["text"].append(line)
    return found


def table(found, heading):
    """{row name: {column name: cell}} of the table under heading."""
    rows = found[heading]["rows"]
    header = rows[0]
    return {row[0]: dict(zip(header[1:], row[1:])) for row in rows[1:]}


def seconds(cell):
    """A time cell of results.md ("0.409", "45.61 ms", "-") in seconds."""
    if cell in ("", "-"):
        return None
    if cell.endswith(" ms"):
        return float(cell[:-3]) / 1000
    return float(cell)


def ratio(cell):
    return None if cell in ("", "-") else float(cell)


def short(x):
    """A ratio as results.md rounds it, whole numbers from 10 up."""
    return f"{x:.2f}" if x < 10 else f"{x:.0f}"


def span(values, form=short):
    """"low to high" of values; a unit both ends share is written once."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    low, high = form(min(values)), form(max(values))
    if low == high:
        return low
    unit = " " + high.split(" ")[-1] if " " in high else ""
    if unit and low.endswith(unit):
        low = low[:-len(unit)]
    return f"{low} to {high}"


def duration(s):
    return f"{s * 1000:.2g} ms" if s < 0.1 else f"{s:.2f} s"


def faster_everywhere(found, peers, heading):
    """The names of the peers whose ratio is below 1 on every program they run."""
    ratios = table(found, heading)
    names = []
    for peer, name in peers:
        run = [ratio(row.get(peer, "-")) for row in ratios.values()]
        run = [r for r in run if r is not None]
        if run and max(run) < 1:
            names.append(name)
    return names


def listed(names):
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def work_table(found, peers):
    user = table(found, "Median user time (seconds)")
    wall = table(found, "Median wall time (seconds)")
    user_ratio = table(found, "Ratio brindlewharf / peer, user time")
    wall_ratio = table(found, "Ratio brindlewharf / peer, wall time")
    lines = ["| Work (programs) | brindlewharf, user (wall) | "
             + " | ".join(name for _, name in peers) + " |",
             "|---|---|" + "---|" * len(peers)]
    named = {p for _, programs in WORK for p in programs}
    for work, programs in WORK + [(p, [p]) for p in user if p not in named]:
        programs = [p for p in programs if p in user]
        if not programs:
            continue
        own = (span([seconds(user[p]["brindlewharf"]) for p in programs], duration) + " ("
               + span([seconds(wall[p]["brindlewharf"]) for p in programs], duration) + ")")
        cells = []
        for peer, _ in peers:
            u = span([ratio(user_ratio[p][peer]) for p in programs])
            w = span([ratio(wall_ratio[p][peer]) for p in programs])
            cells.append("-" if u is None else f"{u} ({w})")
        lines.append(f"| {work} ({', '.join(programs)}) | {own} | " + " | ".join(cells) + " |")
    return lines


def measured_peers(found):
    """The peers of results.md with at least one figure."""
    user_ratio = table(found, "Ratio brindlewharf / peer, user time")
    return [(peer, name) for peer, name in PEERS
            if any(ratio(row.get(peer, "-")) is not None for row in user_ratio.values())]


def megabytes(cell):
    number, unit = cell.split()
    return float(number) * (1000 if unit == "GB" else 1)


def size(mb):
    return f"{mb / 1000:.2g} GB" if mb >= 1000 else f"{mb:.2g} MB" if mb < 100 else f"{mb:.0f} MB"


def memory_line(found):
    memory = table(found, "Peak memory (maximum resident set)")
    everywhere = [p for p in memory if p not in ("sort", "tables", "startup")]
    own = [megabytes(memory[p]["brindlewharf"]) for p in everywhere]
    guile = [megabytes(memory[p]["guile"]) for p in everywhere]
    return (f"Peak memory: {size(min(own))} to {size(max(own))} on the programs every peer runs, "
            f"where guile takes {size(min(guile))} to {size(max(guile))}: nothing is ever freed "
            "(see [Limits](#limits)).")


def snapshot_lines(found):
    fresh = table(found, "Heap snapshots")
    worked = table(found, "After work: a compacted save")
    state = " ".join(found["Heap snapshots"]["text"])
    image = re.search(r"image is ([\d.]+ MB), (\d+%) of the 64 MB", state)
    work = " ".join(found["After work: a compacted save"]["text"])
    garbage = re.search(r"\(about ([\d.]+ GB) of garbage\)", work).group(1)
    compacted = re.search(r"compacted image of ([\d.]+ MB)", work).group(1)

    def ms(rows, row, system="brindlewharf"):
        return seconds(rows[row][system])

    resume, rebuild = ms(fresh, "resume and count (process)"), ms(fresh, "rebuild from source and count (process)")
    mit_resume = ms(fresh, "resume and count (process)", "mit-scheme")
    resume2 = ms(worked, "resume and count (process)")
    rebuild2 = ms(worked, "rebuild from source and count (process)")
    mit_resume2 = ms(worked, "resume and count (process)", "mit-scheme")
    lines = [
        f"- A state of 200,000 small lists (a {image.group(1)} image, {image.group(2)} of the 64 MB first chunk) resumes, every record checked, "
        f"in {duration(resume)} from process start to printed result, "
        f"{rebuild / resume:.2g} times faster than building it again from source ({duration(rebuild)})"
        + (f" and {mit_resume / resume:.2g} times faster than mit-scheme resumes its band of the same state "
           f"({duration(mit_resume)})" if mit_resume else "")
        + f"; saving it, synced to disk, takes {duration(ms(fresh, 'save alone (difference)'))}.",
        f"- The same lists saved after `(fib 30)`, which leaves about {garbage} of garbage "
        f"(a compacted image of {compacted}), resume in "
        f"{duration(resume2)}, {rebuild2 / resume2:.0f} times faster than running the work again"
        + (f" and {mit_resume2 / resume2:.2g} times faster than mit-scheme's band saved after the same work "
           f"({duration(mit_resume2)})" if mit_resume2 else "")
        + f"; such a save takes {duration(ms(worked, 'one save (difference / 10)'))}"
        + (f", against {duration(ms(worked, 'one save (difference / 10)', 'mit-scheme'))} for mit-scheme's "
           "disk-save" if mit_resume2 else "") + ".",
    ]
    return lines


def readme_block(found):
    peers = measured_peers(found)
    lines = ["Figures of the latest run ([bench/results.md](bench/results.md)): brindlewharf's "
             "median time, and its user CPU time divided by each peer's, in parentheses the same "
             "for wall-clock time; below 1 brindlewharf is faster. A range is that of the "
             "programs in the row.", ""]
    lines += work_table(found, peers)
    for heading, what in (("Ratio brindlewharf / peer, user time", "CPU time"),
                          ("Ratio brindlewharf / peer, wall time", "wall time")):
        names = faster_everywhere(found, peers, heading)
        if names:
            lines += ["", f"By {what} brindlewharf is faster than {listed(names)} on every program they run."]
    lines += narrowed(found)
    lines += ["", memory_line(found), "", "Snapshots (bench/snapshot/):", ""]
    lines += snapshot_lines(found)
    return lines


def bench_readme_block(found):
    peers = measured_peers(found)
    user = table(found, "Median user time (seconds)")
    wall = table(found, "Median wall time (seconds)")
    user_ratio = table(found, "Ratio brindlewharf / peer, user time")
    lines = ["brindlewharf's median user and wall time and its user time divided by each "
             "peer's, from the latest [results.md](results.md), which also has the peers' own "
             "times, the wall time ratios and peak memory:", "",
             "| program | user (s) | wall (s) | " + " | ".join(p for p, _ in peers) + " |",
             "|---|---:|---:|" + "---:|" * len(peers)]
    for program in user:
        lines.append(f"| {program} | {user[program]['brindlewharf']} | {wall[program]['brindlewharf']} | "
                     + " | ".join(user_ratio[program].get(p, "-") for p, _ in peers) + " |")
    return lines + narrowed(found)


def wrapped(lines):
    """Prose lines filled to the READMEs' width; table rows and blank lines as they are."""
    out = []
    for line in lines:
        if line.startswith("|") or not line:
            out.append(line)
        else:
            indent = "  " if line.startswith("- ") else ""
            # A figure stays on the line of its unit.
            line = re.sub(r"(\d) (ms|s|MB|GB)\b", "\\1\0\\2", line)
            out += [l.replace("\0", " ") for l in
                    textwrap.wrap(line, 74, subsequent_indent=indent, break_on_hyphens=False)]
    return out


def narrowed(found):
    """A line saying that the run kept figures of an earlier one, if it did."""
    text = " ".join(found["Benchmark results"]["text"])
    if "This run was narrowed" not in text:
        return []
    return ["", "The run was narrowed: figures it did not measure, the peers' among them, are "
            "kept from an earlier run, so ratios between the two were not measured in turns."]


def replace_block(path, block):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start, end = text.index(BEGIN) + len(BEGIN), text.index(END)
    return text, text[:start] + "\n" + "\n".join(wrapped(block)) + "\n" + text[end:]


def main():
    check = sys.argv[1:] == ["--check"]
    with open(RESULTS, encoding="utf-8") as f:
        found = sections(f.read())
    stale = []
    for path, block in ((os.path.join(ROOT, "README.md"), readme_block(found)),
                        (os.path.join(HERE, "README.md"), bench_readme_block(found))):
        old, new = replace_block(path, block)
        if old == new:
            continue
        if check:
            stale.append(os.path.relpath(path, ROOT))
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
            print(f"wrote the figures of bench/results.md into {os.path.relpath(path, ROOT)}")
    if stale:
        print("not the figures of bench/results.md: " + ", ".join(stale)
              + " (run python3 bench/speed_section.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
