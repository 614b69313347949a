# Reliability: regressions for what fuzzing and differential testing found,
# and limits (deep data, long loops, exhausted memory and descriptors).
import os
import stat

from harness import case, table

# Each row is an input a fuzz target or the differential test once failed
# on, reduced; the sanitized run shows the faults the plain run would hide.
CASES = table("fuzz findings", [
    # signed overflow in the evaluator's inline two-argument product
    ("(* 1152921504606846975 1152921504606846975) (* -1152921504606846976 -1)",
     "1\n-1152921504606846976\n"),
])


def make_fifo(cwd):
    os.mkfifo(os.path.join(cwd, "pipe"))


def still_fifo(cwd):
    if not stat.S_ISFIFO(os.lstat(os.path.join(cwd, "pipe")).st_mode):
        return "the pipe was replaced by a file"
    return None


# portal-save used to rename its finished file over whatever the name
# was, so saving to a device (/dev/null as root) or a pipe replaced the
# node itself; such names are now written in place.
CASES += [
    case("fuzz findings: portal-save to a pipe nobody reads", '(portal-save "pipe")', "#f\n",
         setup=make_fifo, check=still_fifo),
]
