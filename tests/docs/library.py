"""The library's three lists of its names must agree: for each lib/NAME.scm,
the names its "Defines:" header lists, the names it defines at top level
(those beginning with % are its helpers and left out) and the names its
row of the README's library table gives.

In the header and the README row a name stands alone or opens a form that
shows its arguments, `(name args ...)`. In the README only backquoted text
counts, and none of it inside a parenthesised remark of the prose, such as
"(by `eqv?`)"."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIB = os.path.join(ROOT, "lib")


def name_of(item):
    """The name of `name` or of the form `(name args ...)`."""
    return re.match(r"\(?([^\s()]*)", item).group(1)


def header_names(text):
    """The names of the header's "Defines:" paragraph."""
    lines = text.split("\n")
    start = lines.index(";;; Defines:") + 1
    end = lines.index(";;;", start)
    body = " ".join(line[len(";;;"):] for line in lines[start:end]).strip()
    names, depth, word = [], 0, ""
    for char in body.rstrip(".") + " ":
        if depth == 0 and char in " ,":
            if word:
                names.append(name_of(word))
            word = ""
            continue
        depth += {"(": 1, ")": -1}.get(char, 0)
        word += char
    return names


def defined_names(text):
    return [n for n in re.findall(r"^\(define \(?([^\s()]+)", text, re.M)
            if not n.startswith("%")]


def readme_rows():
    """File name -> the names of its row of the library table."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    rows = {}
    for file, cell in re.findall(r"^\| `lib/([^`]+)` \| (.*) \|$", readme, re.M):
        rows[file] = [name_of(item) for item in quoted_outside_remarks(cell)]
    return rows


def quoted_outside_remarks(cell):
    """The backquoted pieces of cell that stand outside parentheses of the
    prose around them."""
    pieces, depth = [], 0
    for index, part in enumerate(cell.split("`")):
        if index % 2:
            if depth == 0:
                pieces.append(part)
        else:
            depth += part.count("(") - part.count(")")
    return pieces


def disagreements():
    """A problem line for every name the three lists do not share."""
    rows = readme_rows()
    problems = []
    files = sorted(n for n in os.listdir(LIB) if n.endswith(".scm"))
    for file in files:
        with open(os.path.join(LIB, file), encoding="utf-8") as f:
            text = f.read()
        lists = {"the Defines: header": header_names(text),
                 "the definitions": defined_names(text),
                 "the README row": rows.get(file, [])}
        every = set().union(*lists.values())
        for where, names in lists.items():
            missing = sorted(every - set(names))
            if missing:
                problems.append(f"  lib/{file}: {where} lacks {' '.join(missing)}")
            twice = sorted({n for n in names if names.count(n) > 1})
            if twice:
                problems.append(f"  lib/{file}: {where} names twice {' '.join(twice)}")
    for file in sorted(set(rows) - set(files)):
        problems.append(f"  README.md: a library row for lib/{file}, which does not exist")
    return problems


if __name__ == "__main__":
    found = disagreements()
    print("\n".join(found) if found else "lib/ names agree")
