# Heap snapshots: portal-save and portal-resume in one process and across
# processes, refused saves, and damaged snapshot files.
import concurrent.futures
import os
import random
import re
import resource
import struct
import subprocess

import harness
from harness import case, table

UNBOUND = "Error: unbound variable: "
HEADER = struct.Struct("<8sqQQQQ")  # magic, heap_used, heap_base, global_env, heap_ptr, reserved
HEAP_SIZE = 64 << 20


def read_header(path):
    with open(path, "rb") as f:
        data = f.read()
    return HEADER.unpack_from(data), data


def header_is_consistent(d):
    (magic, used, base, env, ptr, reserved), data = read_header(os.path.join(d, "s"))
    if magic != b"BWPORTAL" or reserved != 0:
        return f"magic {magic!r}, reserved {reserved}"
    if ptr != base + used or len(data) != 48 + used:
        return f"heap_ptr {ptr:#x}, heap_base {base:#x}, heap_used {used}, file {len(data)}"
    if not (0 < used < HEAP_SIZE and (env == 0 or base <= env < ptr)):
        return f"heap_used {used}, global_env {env:#x}"
    return None


def only_files(*names):
    def check(d):
        left = sorted(os.listdir(d))
        return None if left == sorted(names) else f"files left: {left}"
    return check


CASES = [
    case("save prints nothing and writes a consistent header",
         '(define x 1) (portal-save "s")', "", check=header_is_consistent),
    case("one process: set! is undone", '(define x 1) (portal-save "s") (set! x 2) '
         '(portal-resume "s") x', "#t\n1\n"),
    case("one process: later definitions are gone", '(portal-save "s") (define y 3) '
         '(portal-resume "s") y', "#t\n", UNBOUND + "y\n", 1),
    case("one process: vector-set! is undone and cycles survive",
         '(define v (vector 1 2)) (vector-set! v 1 v) (portal-save "s") (vector-set! v 0 9) '
         '(portal-resume "s") v', "#t\n#(1 #<cycle>)\n"),
    case("one process: resuming twice is resuming once",
         '(define x 1) (portal-save "s") (set! x 2) (portal-resume "s") (set! x 3) '
         '(portal-resume "s") x (define z 4) (+ x z)', "#t\n#t\n1\n5\n"),
    # Names first met after the save lie in the replaced memory: the symbol
    # table must not hand out their old records.
    case("one process: names first met after the save are interned anew",
         '(portal-save "s") (define brandnew (quote fresh)) (portal-resume "s") '
         "(quote fresh) (eqv? (quote fresh) (car (list (quote fresh)))) (define fresh 1) fresh",
         "#t\nfresh\n#t\n1\n"),
    case("the rest of the datum after a resume does not run",
         '(portal-save "s") (begin (portal-resume "s") (display 1)) (display 2)', "#t\n2"),
    case("a resume inside procedures and builtins cuts the whole datum short",
         '(define n 0) (portal-save "s") (set! n 1) (define (f) (portal-resume "s") (display "no")) '
         '(+ 1 (f)) n (map portal-resume (list "s" "s")) n',
         "#t\n0\n#t\n0\n"),
    case("a failed resume goes on with the datum",
         '(begin (display (portal-resume "nosuch")) (display 1))', "#f1"),
]

# Inside "load" the file goes on after a resume, and when the load ends the
# datum that called it is cut short; the REPL prints nothing for it.
CASES += table("resume inside load", [
    ('(define x 1) (portal-save "s") (set! x 2) (load "f") (display x)', "11"),
    ('(define x 1) (portal-save "s") (begin (load "f") (display "no")) (display "end")', "1end"),
    ('(define x 1) (portal-save "s") (begin (load "a") (display "no")) (display "end")',
     "1aend"),
], files={"f": '(portal-resume "s") (display x)', "a": '(load "f") (display "a")'})

CASES += table("names", [
    ('(portal-resume "missing")', "#f\n"),
    ('(portal-save "nodir/s")', "#f\n"),
    (f'(portal-save "{"a" * 256}")', "#f\n"),
    (f'(portal-resume "{"a" * 256}")', "#f\n"),
    ('(portal-save "")', "#f\n"),
    ('(portal-save (string-append "s" (integer->char 0)))', "#f\n"),
    ("(portal-save 's)", "", "Error: bad argument to portal-save\n", 1),
    ("(portal-resume)", "", "Error: bad argument to portal-resume\n", 1),
], check=only_files())

CASES += table("not a snapshot", [
    ('(define x 1) (portal-resume "d") x', "#f\n1\n"),
    ('(define x 1) (portal-resume "e") x', "#f\n1\n"),
    ('(define x 1) (portal-resume "short") x', "#f\n1\n"),
], files={"d/f": "", "e": "", "short": b"BWPORTAL" + bytes(20)})

# Once the heap has grown, a save writes a compacted copy of what the
# global chain reaches. It is refused, leaving the old file, when that is
# 64 MB or more, or holds a block larger than a chunk.
CHURN = "(define (churn n) (if (> n 0) (begin (make-vector 100 n) (churn (- n 1))))) "
GARBAGE = CHURN + "(churn 250000) "  # about 230 MB
BUILD = "(define (upto n acc) (if (= n 0) acc (upto (- n 1) (cons n acc)))) "
CASES += table("save refused after the heap grew", [
    ('(define big (make-vector 9000000 0)) (portal-save "s")', "#f\n"),
    ("(define (vecs n acc) (if (= n 0) acc (vecs (- n 1) (cons (make-vector 1000 n) acc)))) "
     '(define l (vecs 9000 (quote ()))) (portal-save "s")', "#f\n"),
], files={"s": "old"}, expect_files={"s": "old"}, check=only_files("s"))
# Marking stops at the limit, long before the end of this list (plain
# build only: the list takes seconds to build under the sanitizers).
CASES += [case("save refused: a 10,000,000-element list", BUILD +
               '(define l (upto 10000000 (quote ()))) (portal-save "s") (length l)', "#f\n10000000\n",
               files={"s": "old"}, expect_files={"s": "old"}, plain_only=True)]

CASES += [
    case("a save after growth to a device writes it in place", "(define x 1) " + CHURN +
         '(churn 80000) (portal-save "/dev/null") x', "1\n"),
    case("a save after growth under a limited address space", "(define x (list 1 2)) " + GARBAGE +
         '(portal-save "s")', "", then=[('(portal-resume "s") x', "#t\n(1 2)\n", "", 0)],
         limit_as_kb=2000000, plain_only=True),
    case("one process: a save after growth, set!, resume", "(define x (list 1 2)) " + GARBAGE +
         '(portal-save "s") (set! x 5) (define y 1) (portal-resume "s") x (portal-save "s") '
         '(portal-resume "s") (car x) y', "#t\n(1 2)\n#t\n1\n", UNBOUND + "y\n", 1,
         check=header_is_consistent),
]

# The state the compacted save must keep: shared structure, cycles, every
# byte value, closures made before and after a redefinition (the older one
# keeps seeing the shadowed binding), a named-let closure whose environment
# holds it, and a long list.
GROWN_STATE = """
(define (chars i acc) (if (< i 0) acc (chars (- i 1) (cons (integer->char i) acc))))
(define all-bytes (fold-left string-append "" (chars 255 '())))
(define shared (list 1 "two" 'three))
(define vs (vector shared shared (vector shared)))
(define self (make-vector 2 0))
(vector-set! self 0 self)
(vector-set! self 1 shared)
(define k 1)
(define (old-k) k)
(define k 2)
(define (new-k) k)
(define (adder n) (lambda (x) (+ x n)))
(define add5 (adder 5))
(define nl (let loop ((i 3)) (if (= i 0) loop (loop (- i 1)))))
""" + BUILD + "(define big (upto 1000000 '()))\n"
GROWN_PROBE = """
shared vs self all-bytes (string-length all-bytes) (old-k) (new-k) k (add5 1) nl (eqv? (nl 0) nl)
(eqv? (vector-ref vs 0) (vector-ref vs 1)) (eqv? shared (vector-ref self 1))
(eqv? (vector-ref (vector-ref vs 2) 0) shared) (eqv? (car (cdr (cdr shared))) 'three)
(length big) (apply + big) (list-tail-sum big 999990)
"""
TAIL_SUM = "(define (list-tail-sum l n) (if (= n 0) (apply + l) (list-tail-sum (cdr l) (- n 1))))\n"


def same_after_resume(first_input, resume_input):
    """The first run prints the probe and saves; a second process resumes
    and must print exactly the same."""
    def check(d):
        first = harness.run_binary(d, first_input)
        second = harness.run_binary(d, resume_input)
        if first is None or first[1:] != (b"", 0) or not first[0]:
            return f"saving run: {first!r}"[:300]
        if second != (b"#t\n" + first[0], b"", 0):
            return f"resumed run: {second!r}"[:300] + f" against {first[0]!r}"[:300]
        return None
    return check


CASES += [
    case("another process resumes a save made after 230 MB of garbage", "", check=same_after_resume(
        GROWN_STATE + TAIL_SUM + GROWN_PROBE + GARBAGE + '(portal-save "s")',
        '(portal-resume "s")' + GROWN_PROBE)),
    # Data nested a million deep in cars and in vectors (building them grows
    # the heap), with no native recursion; on the plain build only, where it
    # takes a second rather than five.
    case("another process resumes data nested a million deep", "", check=same_after_resume(
        "(define (nest n acc) (if (= n 0) acc (nest (- n 1) (list acc)))) (define l (nest 1000000 'x)) "
        "(define (vnest n acc) (if (= n 0) acc (vnest (- n 1) (vector acc)))) "
        "(define v (vnest 1000000 'y)) (define (depth x n) (cond ((pair? x) (depth (car x) (+ n 1))) "
        "((vector? x) (depth (vector-ref x 0) (+ n 1))) (else (list x n)))) "
        '(depth l 0) (depth v 0) (portal-save "s")', '(portal-resume "s") (depth l 0) (depth v 0)'),
         plain_only=True),
]

CHAIN_1 = GROWN_STATE + "(define visits 1) " + GARBAGE + '(portal-save "s")'
CHAIN_2 = ('(portal-resume "s") (set! visits (+ visits 1)) (define more (upto 1000 (quote ()))) '
           + CHURN + '(churn 100000) (portal-save "s2") visits')
CASES += [case("a chain: save after growth, resume, grow, save, resume in a third process",
               CHAIN_1, "", then=[
                   (CHAIN_2, "#t\n2\n", "", 0),
                   ('(portal-resume "s2") visits (length more) (apply + more) (old-k) (add5 2) '
                    "(length big) (eqv? (vector-ref vs 1) shared) self",
                    "#t\n2\n1000\n500500\n1\n7\n1000000\n#t\n"
                    '#(#<cycle> (1 "two" three))\n', "", 0)])]

CASES += [
    case("save onto a directory fails and removes its temporary file",
         '(portal-save "d")', "#f\n", files={"d/keep": "k"}, check=only_files("d")),
]

# ---- across processes --------------------------------------------------------

SAVED_STATE = """
(define a (list 1 "two" 'three (vector 4 5)))
(define (count-down n) (if (< n 1) 'done (count-down (- n 1))))
(define (sum l) (cond ((null? l) 0) (else (+ (car l) (sum (cdr l))))))
(define (adder k) (lambda (x) (+ x k)))
(define add2 (adder 2))
(define (evens n) (let loop ((i 0) (acc '())) (if (> i n) (reverse acc)
  (loop (+ i 1) (if (and (even? i) (or #t #f)) (cons i acc) acc)))))
(define counter 0)
(define (bump!) (set! counter (+ counter 1)) (begin counter))
(define v (vector a add2 "s"))
(vector-set! v 2 v)
(portal-save "s")
"""

PROBE = """
a v (count-down 10000) (sum '(1 2 3)) (add2 5) (evens 6) (bump!) (bump!)
(eqv? 'three (car (cdr (cdr a)))) (map add2 (list 1 2)) (car a) (string-length (car (cdr a)))
(define (late x) (* x (add2 x))) (late 3) (let ((q 1)) (if q 'y 'n))
"""
# For damaged files: everything saved is printed and the procedures that
# cannot loop are called. (Damage can turn a saved loop's test or a keyword
# into something else, and the loop then runs until memory runs out.)
DAMAGED_PROBE = """
a v count-down sum evens adder (add2 5) (bump!) (vector->list v) (length a) (list? a)
(eqv? 'three (car (cdr (cdr a)))) (map add2 (list 1 2)) (apply + (list 1 2))
(string-length (car (cdr a))) (display v) (write a)
(define (late x) (* x (add2 x))) (late 3) (let ((q 1)) (if q 'y 'n))
"""
PROBE_OUT = ('(1 "two" three #(4 5))\n#((1 "two" three #(4 5)) #<procedure> #<cycle>)\n'
             "done\n6\n7\n(0 2 4 6)\n1\n2\n#t\n(3 4)\n1\n3\n15\ny\n")

CASES += [
    case("another process resumes definitions, procedures and builtins",
         SAVED_STATE, "", then=[('(portal-resume "s")' + PROBE, "#t\n" + PROBE_OUT, "", 0),
                               ('(portal-resume "s") counter', "#t\n0\n", "", 0)]),
    case("resume under a limited address space", SAVED_STATE, "",
         then=[('(portal-resume "s") (sum (list 1 2 3 4))', "#t\n10\n", "", 0)],
         limit_as_kb=2000000, plain_only=True),
]


def relocated(data, shift):
    """The snapshot with its image moved `shift` bytes up: every pointer
    reachable from the global chain is rewritten, as if the saving process
    had its first chunk there."""
    (magic, used, base, env, ptr, reserved) = HEADER.unpack_from(data)
    image = bytearray(data[48:])

    def word(addr):
        return struct.unpack_from("<Q", image, addr - base)[0]

    def put(addr, value):
        struct.pack_into("<Q", image, addr - base, value)

    seen, todo = set(), [("binding", env)]
    while todo:
        kind, addr = todo.pop()
        if addr == 0 or (kind, addr) in seen:
            continue
        seen.add((kind, addr))
        if kind == "binding":
            fields, env_field = [addr, addr + 8], addr + 16
        elif kind == "closure":
            fields, env_field = [addr, addr + 8], addr + 16
        elif kind == "pair":
            fields, env_field = [addr, addr + 8], None
        elif kind == "vector":
            fields, env_field = [addr + 8 * (i + 1) for i in range(word(addr))], None
        else:
            continue
        for f in fields:
            v = word(f)
            tag = v & 7
            if tag in (1, 2, 3, 6, 7):
                put(f, v + shift)
                todo.append(({1: "pair", 3: "closure", 7: "vector"}.get(tag, "leaf"), v & ~7))
        if env_field is not None and word(env_field):
            chain = word(env_field)
            put(env_field, chain + shift)
            todo.append(("binding", chain))
    return HEADER.pack(magic, used, base + shift, env + shift, ptr + shift, reserved) + bytes(image)


def resume_elsewhere(d):
    """A snapshot naming a free range other than this process's first chunk
    resumes there; a second resume of it in the same process works too."""
    _, data = read_header(os.path.join(d, "s"))
    with open(os.path.join(d, "far"), "wb") as f:
        f.write(relocated(data, 16 * HEAP_SIZE))
    got = harness.run_binary(d, '(portal-resume "far")' + PROBE + '(portal-resume "far") counter')
    want = ("#t\n" + PROBE_OUT + "#t\n0\n").encode()
    return None if got == (want, b"", 0) else f"resume at another address: {got!r}"


CASES += [case("a snapshot of another address resumes there", SAVED_STATE, "",
               check=resume_elsewhere)]


def resume_own_chunks(d):
    """After resuming a snapshot of another address, this process's first
    chunk is stale but still its own: a snapshot naming it, or naming a
    range half over it and half over free memory, resumes."""
    _, data = read_header(os.path.join(d, "s"))
    for name, shift in (("far", 16 * HEAP_SIZE), ("half", HEAP_SIZE // 2)):
        with open(os.path.join(d, name), "wb") as f:
            f.write(relocated(data, shift))
    for second in ("s", "half"):
        got = harness.run_binary(d, f'(portal-resume "far") (portal-resume "{second}")' + PROBE)
        want = ("#t\n#t\n" + PROBE_OUT).encode()
        if got != (want, b"", 0):
            return f"far, then {second}: {got!r}"
    return None


def foreign_range_refused(d):
    """A snapshot naming a range that reaches into memory that is not the
    heap's (here the process stack) is refused, and nothing changes."""
    _, data = read_header(os.path.join(d, "s"))
    base = HEADER.unpack_from(data)[2]
    p = subprocess.Popen([harness.BINARY], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=d, env=harness.ENV)
    try:
        with open(f"/proc/{p.pid}/maps") as f:
            stack = next(line for line in f if "[stack]" in line)
        start = int(stack.split("-")[0], 16)
        with open(os.path.join(d, "foreign"), "wb") as f:
            f.write(relocated(data, start - HEAP_SIZE // 2 - base))
        out, err = p.communicate(b'(define before 7) (portal-resume "foreign") before', timeout=30)
    finally:
        p.kill()
        p.wait()
    return None if (out, err, p.returncode) == (b"#f\n7\n", b"", 0) else f"got {(out, err)!r}"


CASES += [case("a resume may take this process's stale first chunk", SAVED_STATE, "",
               check=resume_own_chunks),
          case("a resume never takes memory that is not the heap's", SAVED_STATE, "",
               check=foreign_range_refused)]


def fsize_limit(size):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


def failed_save_keeps_old(d):
    """A save that cannot be written whole (file-size limit) gives #f and
    leaves the old snapshot under the name, resumable."""
    old = os.path.getsize(os.path.join(d, "s"))
    got = harness.run_binary(d, SAVED_STATE + '(define pad (make-vector 20000 0)) (portal-save "s")',
                             preexec_fn=fsize_limit(old + 4096))
    if got != (b"#f\n", b"", 0):
        return f"save over the limit: {got!r}"
    if sorted(os.listdir(d)) != ["s"]:
        return f"files left: {sorted(os.listdir(d))}"
    got = harness.run_binary(d, '(portal-resume "s") (sum (list 1 2)) pad')
    if got != (b"#t\n3\n", UNBOUND.encode() + b"pad\n", 1):
        return f"old snapshot: {got!r}"
    return None


CASES += [case("a failed save leaves the old snapshot", SAVED_STATE, "",
               check=failed_save_keeps_old)]

# ---- damaged files -----------------------------------------------------------
# Every variant of a good snapshot either is refused (#f, and the state is
# untouched) or resumes to a state in which printing and calling what was
# saved ends normally: output, or one of the interpreter's fatal messages,
# never a signal, a sanitizer report or a hang.

REFUSED = (b"#f\n7\n", b"", 0)
FATAL = re.compile(rb"\AError: [^\n]*\n\Z")


def try_variant(d, name, data):
    path = os.path.join(d, name)
    with open(path, "wb") as f:
        f.write(data)
    got = harness.run_binary(d, f'(define before 7) (portal-resume "{name}") before', timeout=20)
    if got == REFUSED:
        return "refused", None
    if got is None:
        return "bad", "hung"
    out, err, status = got
    if not (out == b"#t\n" and status == 1 and err == UNBOUND.encode() + b"before\n"):
        return "bad", f"resume: {got!r}"
    got = harness.run_binary(d, f'(portal-resume "{name}")' + DAMAGED_PROBE, timeout=20)
    if got is None:
        return "bad", "probe hung"
    out, err, status = got
    if status not in (0, 1) or not out.startswith(b"#t\n") or (err and not FATAL.match(err)) \
            or (status == 1) != bool(err):
        return "bad", f"probe: status {status}, stderr {err[:300]!r}"
    return "resumed", None


def run_variants(d, variants, want=None):
    """variants: (label, bytes, expected outcome or None for either)."""
    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        jobs = [(label, expected, pool.submit(try_variant, d, f"v{i}", data))
                for i, (label, data, expected) in enumerate(variants)]
        for label, expected, job in jobs:
            outcome, why = job.result()
            if outcome == "bad" or (expected and outcome != expected):
                problems.append(f"{label}: {why or outcome}")
    return "; ".join(problems[:5]) if problems else None


def good_snapshot(d):
    header, data = read_header(os.path.join(d, "s"))
    return list(header), data


def with_header(data, fields):
    return HEADER.pack(*fields) + data[48:]


def truncations(d):
    _, data = good_snapshot(d)
    return run_variants(d, [(f"first {n} bytes", data[:n], "refused") for n in range(len(data))])


def header_fields(d):
    fields, data = good_snapshot(d)
    magic, used, base, env, ptr, _ = fields
    rows = [
        ("magic", 0, b"BWPORTAl", "refused"), ("magic", 0, bytes(8), "refused"),
        ("reserved", 5, 0xFFFFFFFFFFFFFFFF, "resumed"),
    ]
    for value in (0, -8, 1, used - 8, used + 8, used + 4, HEAP_SIZE, 1 << 62, -(1 << 63)):
        rows.append(("heap_used", 1, value, "refused"))
    for value in (0, 8, base + 4096, base - 4096, base + HEAP_SIZE, (1 << 47) - 4096,
                  1 << 63, 0xFFFFFFFFFFFFF000):
        rows.append(("heap_base", 2, value, "refused"))
    for value in (base - 8, ptr, ptr + 8, env + 1, env + 4, 8, (1 << 64) - 8):
        rows.append(("global_env", 3, value, "refused"))
    # Aligned addresses inside the image: whatever lies there is walked.
    for value in (base, env + 8, env - 24):
        rows.append(("global_env", 3, value, None))
    for value in (0, ptr + 8, ptr - 8, base):
        rows.append(("heap_ptr", 4, value, "refused"))
    variants = []
    for field, index, value, expected in rows:
        changed = list(fields)
        changed[index] = value
        variants.append((f"{field} = {value!r}", with_header(data, changed), expected))
    # A plausible header for another free address: every pointer in the
    # image now lies outside it.
    far = base + 16 * HEAP_SIZE
    changed = [magic, used, far, env - base + far, far + used, 0]
    variants.append(("whole image named at another address", with_header(data, changed), "refused"))
    # Longer than needed is fine.
    variants.append(("trailing bytes", data + b"extra", "resumed"))
    return run_variants(d, variants)


def nasty_words(base, used, offset):
    """Values for the word at `offset` that point at itself, at its
    neighbours, past the image, off alignment, or carry impossible
    immediates and counts."""
    here = base + offset
    return [here + 1, here - 15, here + 7, here + 3, base + used + 1, base - 16 + 6,
            here + 2 + 8, 79 * 8 + 4, 4 * 8 + 5, 999 * 8 + 5, 1 << 40, used // 8 + 1,
            here - 24, (here + 1) | (1 << 63)]


def image_words(d):
    fields, data = good_snapshot(d)
    used, base = fields[1], fields[2]
    variants = []
    for i, offset in enumerate(range(0, used, 8)):
        choices = nasty_words(base, used, offset)
        value = choices[i % len(choices)]
        damaged = bytearray(data)
        struct.pack_into("<Q", damaged, 48 + offset, value & 0xFFFFFFFFFFFFFFFF)
        variants.append((f"word at {offset} = {value:#x}", bytes(damaged), None))
    return run_variants(d, variants)


def random_bytes(d):
    fields, data = good_snapshot(d)
    used = fields[1]
    rng = random.Random(20261222)
    variants = []
    for trial in range(300):
        damaged = bytearray(data)
        spots = []
        for _ in range(rng.randint(1, 8)):
            at = 48 + rng.randrange(used)
            damaged[at] = rng.randrange(256)
            spots.append(at - 48)
        variants.append((f"random bytes at {spots}", bytes(damaged), None))
    return run_variants(d, variants)


CASES += [
    case(f"damaged snapshot: {check.__name__.replace('_', ' ')}", SAVED_STATE, "", check=check,
         timeout=600)
    for check in (truncations, header_fields, image_words, random_bytes)
]

# ---- the file a save replaces ---------------------------------------------------
# The replacing file takes the mode and owner of the one it replaces; a
# symbolic link (or a chain of them) keeps pointing where it did and its
# final target is replaced, in the target's directory; a dangling link
# gets its target created. A second hard link keeps the old bytes.

SAVE = '(define x 5) (portal-save "{}")'
PROBE_X = '(portal-resume "{}") x'


def is_snapshot(path):
    with open(path, "rb") as f:
        return f.read(8) == b"BWPORTAL"


def save_and_probe(d, name, probe_name=None):
    """Saves to `name`, then resumes `probe_name` (default the same) in a
    new process: an error text or None."""
    got = harness.run_binary(d, SAVE.format(name))
    if got != (b"", b"", 0):
        return f"save to {name}: {got!r}"
    got = harness.run_binary(d, PROBE_X.format(probe_name or name))
    return None if got == (b"#t\n5\n", b"", 0) else f"resume of {probe_name or name}: {got!r}"


def keeps_mode_and_owner(d):
    path = os.path.join(d, "s")
    for mode in (0o600, 0o640, 0o604):
        os.chmod(path, mode)
        os.chown(path, 1234, 5678) if os.geteuid() == 0 else None
        problem = save_and_probe(d, "s")
        if problem:
            return problem
        st = os.stat(path)
        if st.st_mode & 0o7777 != mode:
            return f"mode {mode:o} became {st.st_mode & 0o7777:o}"
        if os.geteuid() == 0 and (st.st_uid, st.st_gid) != (1234, 5678):
            return f"owner 1234:5678 became {st.st_uid}:{st.st_gid}"
    return only_files("s")(d)


def new_file_mode_follows_umask(d):
    for mask, want in ((0o022, 0o644), (0o077, 0o600)):
        got = harness.run_binary(d, SAVE.format("new"), preexec_fn=lambda: os.umask(mask))
        mode = os.stat(os.path.join(d, "new")).st_mode & 0o7777
        os.unlink(os.path.join(d, "new"))
        if got != (b"", b"", 0) or mode != want:
            return f"umask {mask:o}: {got!r}, mode {mode:o}"
    return None


def follows_links(d):
    os.makedirs(os.path.join(d, "d"))
    with open(os.path.join(d, "d", "real"), "wb") as f:
        f.write(b"old")
    os.chmod(os.path.join(d, "d", "real"), 0o600)
    os.symlink("d/real", os.path.join(d, "link"))
    os.symlink("link", os.path.join(d, "chain"))
    os.symlink(os.path.join(d, "d", "real"), os.path.join(d, "absolute"))
    os.symlink("nowhere.snap", os.path.join(d, "dangling"))
    for name in ("chain", "link", "absolute", "dangling"):
        problem = save_and_probe(d, name)
        if problem:
            return problem
    links = [os.path.join(d, n) for n in ("link", "chain", "dangling")]
    if [os.readlink(p) if os.path.islink(p) else None for p in links] \
            != ["d/real", "link", "nowhere.snap"]:
        return "a link was replaced"
    if not is_snapshot(os.path.join(d, "d", "real")) or \
            os.stat(os.path.join(d, "d", "real")).st_mode & 0o777 != 0o600:
        return "the link's target is not a snapshot of mode 600"
    if not is_snapshot(os.path.join(d, "nowhere.snap")):
        return "the dangling link's target was not created"
    left = sorted(os.listdir(d)), sorted(os.listdir(os.path.join(d, "d")))
    want = ["absolute", "chain", "d", "dangling", "link", "nowhere.snap", "s"], ["real"]
    return None if left == want else f"files left: {left}"


def link_loop_refused(d):
    os.symlink("b", os.path.join(d, "a"))
    os.symlink("a", os.path.join(d, "b"))
    got = harness.run_binary(d, '(portal-save "a")')
    if got != (b"#f\n", b"", 0):
        return f"save to a loop: {got!r}"
    return only_files("a", "b", "s")(d)


def hard_link_keeps_old(d):
    os.link(os.path.join(d, "s"), os.path.join(d, "other"))
    with open(os.path.join(d, "s"), "rb") as f:
        old = f.read()
    problem = save_and_probe(d, "s")
    with open(os.path.join(d, "other"), "rb") as f:
        return problem or (None if f.read() == old else "the other name changed")


CASES += [
    case(f"replaced file: {check.__name__.replace('_', ' ')}", SAVED_STATE, "", check=check)
    for check in (keeps_mode_and_owner, new_file_mode_follows_umask, follows_links,
                  link_loop_refused, hard_link_keeps_old)
]


# ---- temporaries of killed saves ----------------------------------------------
# A save removes the temporaries in its target's directory whose writer
# process is gone, and no other file: not one whose writer lives, not a
# name that only resembles the pattern.

def reaped_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def removes_stale_temps(d):
    with open("/proc/sys/kernel/pid_max") as f:
        never = int(f.read())  # process ids stay below it
    dead, alive = reaped_pid(), os.getpid()
    os.makedirs(os.path.join(d, "d"))
    stale = [f".portal-{dead}-0.tmp", f".portal-{never}-12.tmp", f"d/.portal-{never}-7.tmp"]
    kept = [f".portal-{alive}-0.tmp", f".portal-{dead}-0.tmp.old", f".portal-{dead}.tmp",
            f".portal--0.tmp", f"x.portal-{dead}-0.tmp", f".portal-{dead}-1-1.tmp"]
    for name in stale + kept:
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"partial snapshot")
    got = harness.run_binary(d, '(portal-save "s") (portal-save "d/s")')
    if got != (b"", b"", 0):
        return f"saves: {got!r}"
    left = sorted(os.listdir(d)) + sorted("d/" + n for n in os.listdir(os.path.join(d, "d")))
    want = sorted(kept + ["d", "s"]) + ["d/s"]
    return None if left == want else f"files left: {left}, expected {want}"


CASES += [case("killed saves: a later save removes their temporaries", SAVED_STATE, "",
               check=removes_stale_temps)]
