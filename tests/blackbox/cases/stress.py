# Reliability: regressions for what fuzzing and differential testing found,
# and limits (deep data, long loops, exhausted memory and descriptors).
from harness import case, table

# Each row is an input a fuzz target or the differential test once failed
# on, reduced; the sanitized run shows the faults the plain run would hide.
CASES = table("fuzz findings", [
    # signed overflow in the evaluator's inline two-argument product
    ("(* 1152921504606846975 1152921504606846975) (* -1152921504606846976 -1)",
     "1\n-1152921504606846976\n"),
])
