# Integer arithmetic: 61-bit wrapping, truncation, errors.
from harness import bad, table

CASES = table("arith", [
    ("(+) (*) (- 5) (- 10 1 2 3)", "0\n1\n-5\n4\n"),
    ("(+ 1152921504606846975 1)", "-1152921504606846976\n"),
    ("(* 1073741824 1073741824)", "-1152921504606846976\n"),
    ("(- -1152921504606846976 1)", "1152921504606846975\n"),
    ("(= 1 1 2) (< 1 2 0) (> 2 1) (<= 2 2) (>= 1 2)", "#t\n#t\n#t\n#t\n#f\n"),
    ("(modulo 7 2) (modulo -7 2) (modulo 7 -2) (modulo -7 -2) (modulo 6 -3)", "1\n1\n-1\n-1\n0\n"),
    ("(remainder -7 2) (remainder 7 -2) (quotient -7 2) (quotient 7 -2)", "-1\n1\n-3\n-3\n"),
    ("(/ 7 2) (/ -7 2)", "3\n-3\n"),
    ("(quotient -1152921504606846976 -1)", "-1152921504606846976\n"),
    ("(min 3) (min 3 1 2) (max -1 -5) (max 1 9 3)", "3\n1\n-1\n9\n"),
    ("(abs -5) (abs 5) (abs (expt 2 60))", "5\n5\n-1152921504606846976\n"),
    ("(odd? -3) (even? 0) (odd? 0) (even? -2)", "#t\n#t\n#f\n#t\n"),
    ("(even? 3) (even? -1) (odd? 2) (odd? -4) (even? 1152921504606846975) (odd? -1152921504606846976)",
     "#f\n#f\n#f\n#f\n#f\n#f\n"),
    ("(zero? 0) (positive? 0) (negative? 0) (negative? -1)", "#t\n#f\n#f\n#t\n"),
    ("(expt 0 0) (expt -2 3) (expt 2 10) (expt 2 60) (expt 2 61)",
     "1\n-8\n1024\n-1152921504606846976\n0\n"),
    ("(expt 3 1000000000000)", "-1144451087482011647\n"),
    ("(gcd 12 18) (gcd -12 18) (gcd 7 0) (gcd 0 5) (gcd 0 0)", "6\n6\n7\n5\n0\n"),
    ("(number? 1) (number? \"1\") (integer? 'a) (integer? -4)", "#t\n#f\n#f\n#t\n"),
])

CASES += table("arith errors", [
    ('(+ 1 "a")', "", bad("+"), 1),
    ("(-)", "", bad("-"), 1),
    ("(min)", "", bad("min"), 1),
    ("(max 1 'a)", "", bad("max"), 1),
    ("(zero?)", "", bad("zero?"), 1),
    ("(< 1)", "", bad("<"), 1),
    ("(* 2 #t)", "", bad("*"), 1),
    ("(expt 2 -1)", "", bad("expt"), 1),
    ("(gcd 1)", "", bad("gcd"), 1),
    ("(quotient 1 0)", "", "Error: division by zero\n", 1),
    ("(/ 1 0)", "", "Error: division by zero\n", 1),
    ("(remainder 1 0)", "", "Error: division by zero\n", 1),
    ("(modulo 1 0)", "", "Error: division by zero\n", 1),
])
