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

# A large block or a grown heap leaves heap_base..heap_ptr short of the
# heap: the save is refused and the old file stays.
GROW = "(define (grow n) (if (> n 0) (begin (make-vector 1000000 0) (grow (- n 1))))) (grow 9) "
CASES += table("save after the heap left its first chunk", [
    (GROW + '(portal-save "s")', "#f\n"),
    ('(define big (make-vector 9000000 0)) (portal-save "s")', "#f\n"),
], files={"s": "old"}, expect_files={"s": "old"}, check=only_files("s"))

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
