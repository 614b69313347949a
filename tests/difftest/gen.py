"""Random well-typed programs in the subset where brindlewharf and
standard Scheme agree: booleans are the only conditions, globals are never
redefined, bodies hold no define, every integer stays far below 2^60 (each
result's bound is tracked and an expression that could grow past it is
cut with remainder), division is quotient/remainder/modulo by a divisor
that cannot be zero, output is display and newline of integers, booleans,
strings and lists or vectors of integers, and side effects stand only
where the order of evaluation is fixed (bodies, not operands).

Program(seed).text() is the program; every name carries the prefix given,
so that several programs can share one file."""

import random

LIMIT = 1 << 40          # bound on every integer result
SMALL = 1000             # parameters of defined procedures are below this
LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789 "
WORK_LIMIT = 20000
LIST_LENGTH = 60         # assumed length of a list a loop walks


class Program:
    def __init__(self, seed, prefix="p"):
        self.r = random.Random(seed)
        self.prefix = prefix
        self.count = 0
        # Globals by kind: ints (name, bound), lists (name, elem bound),
        # strings (name), vectors (name, elem bound) of length >= 1, and
        # procedures (name, arity, result bound) over int parameters.
        self.ints, self.lists, self.strings, self.vectors, self.procs = [], [], [], [], []
        # Procedures of one int that return a closure of one int.
        self.makers = []
        self.forms = []
        # Estimated evaluation steps of the expression being made; loops
        # multiply it, and a form that would pass WORK_LIMIT is not made,
        # so no program runs long on either system.
        self.work = 0

    def fresh(self, kind):
        self.count += 1
        return f"{self.prefix}{kind}{self.count}"

    def chance(self, p):
        return self.r.random() < p

    # ---- integers: (code, bound) ---------------------------------------------

    def cut(self, code, bound):
        if bound <= LIMIT:
            return code, bound
        return f"(remainder {code} 1000003)", 1000002

    def small(self, env, depth, limit):
        """An int expression forced below `limit` in magnitude."""
        code, bound = self.int_expr(env, depth)
        if bound < limit:
            return code, bound
        return f"(remainder {code} {limit})", limit - 1

    def int_leaf(self, env):
        ints = [v for v in env if v[1] == "int"] + [(n, "int", b) for n, b in self.ints]
        if ints and self.chance(0.6):
            name, _, bound = self.r.choice(ints)
            return name, bound
        n = self.r.randint(-50, 50) if self.chance(0.8) else self.r.randint(-10**9, 10**9)
        return str(n), abs(n)

    def repeated(self, times, make):
        """Makes a part that runs `times` times; None when that costs too much."""
        before = self.work
        part = make()
        inner = self.work - before
        if before + inner * times > WORK_LIMIT:
            self.work = before + 1
            return None
        self.work = before + inner * times
        return part

    def int_expr(self, env, depth):
        self.work += 1
        if depth <= 0 or self.chance(0.25):
            return self.int_leaf(env)
        d = depth - 1
        pick = self.r.randrange(21)
        if pick < 3:
            op = self.r.choice(["+", "-"])
            parts = [self.int_expr(env, d) for _ in range(self.r.randint(1, 3))]
            return self.cut(f"({op} {' '.join(c for c, _ in parts)})", sum(b for _, b in parts))
        if pick == 3:
            a, b = self.small(env, d, 1 << 20), self.small(env, d, 1 << 20)
            return f"(* {a[0]} {b[0]})", a[1] * b[1]
        if pick == 4:
            op = self.r.choice(["quotient", "remainder", "modulo"])
            a, b = self.int_expr(env, d), self.int_expr(env, d)
            # a modulo takes the divisor's sign, so it may reach the divisor
            bound = max(a[1], b[1] + 1) if op == "modulo" else a[1]
            return f"({op} {a[0]} (+ 1 (abs {b[0]})))", bound
        if pick == 5:
            c = self.bool_expr(env, d)
            a, b = self.int_expr(env, d), self.int_expr(env, d)
            return f"(if {c} {a[0]} {b[0]})", max(a[1], b[1])
        if pick == 6:
            name = self.fresh("v")
            a = self.int_expr(env, d)
            body = self.int_expr(env + [(name, "int", a[1])], d)
            return f"(let (({name} {a[0]})) {body[0]})", body[1]
        if pick == 7:
            l = self.list_expr(env, d)
            return f"(length {l[0]})", 1000
        if pick == 8:
            l = self.list_expr(env, d)
            k = self.int_expr(env, d)
            return f"(let ((t {l[0]})) (if (null? t) {k[0]} (car t)))", max(l[1], k[1])
        if pick == 9 and self.procs:
            name, arity, bound, cost = self.r.choice(self.procs)
            if self.work + cost <= WORK_LIMIT:
                self.work += cost
                args = [self.small(env, d, SMALL)[0] for _ in range(arity)]
                return f"({name} {' '.join(args)})", bound
        if pick == 10:
            return self.loop_sum(env, d)
        if pick == 11:
            op = self.r.choice(["abs", "min", "max", "gcd"])
            a = self.int_expr(env, d)
            if op == "abs":
                return f"(abs {a[0]})", a[1]
            b = self.int_expr(env, d)
            return f"({op} {a[0]} {b[0]})", max(a[1], b[1])
        if pick == 12:
            base = self.small(env, d, 8)
            return f"(expt {base[0]} {self.r.randint(0, 12)})", 8 ** 12
        if pick == 13 and self.vectors:
            name, bound = self.r.choice(self.vectors)
            i = self.int_expr(env, d)
            return f"(vector-ref {name} (modulo {i[0]} (vector-length {name})))", bound
        if pick == 14:
            s = self.string_expr(env, d)
            return f"(string-length {s})", 100000
        if pick == 15:
            l = self.list_expr(env, d)
            return self.cut(f"(fold-left + 0 {l[0]})", l[1] * 1000)
        if pick == 16:
            clauses = " ".join(f"({self.bool_expr(env, d)} {self.int_expr(env, d)[0]})"
                               for _ in range(self.r.randint(1, 3)))
            e = self.int_expr(env, d)
            return f"(cond {clauses} (else {e[0]}))", LIMIT
        if pick == 17:
            return f"(string->number (number->string {self.int_expr(env, d)[0]}))", LIMIT
        if pick == 18:
            l = self.list_expr(env, d)
            return self.cut(f"(apply + {l[0]})", l[1] * 1000)
        if pick == 19:
            if self.makers and self.chance(0.5):
                name, bound, cost = self.r.choice(self.makers)
                if self.work + cost <= WORK_LIMIT:
                    self.work += cost
                    a, x = self.small(env, d, SMALL), self.small(env, d, SMALL)
                    return f"(({name} {a[0]}) {x[0]})", bound
            name = self.fresh("v")
            a, b = self.int_expr(env, d), self.int_expr(env, d)
            return self.cut(f"(let (({name} {a[0]})) (set! {name} (+ {name} {b[0]})) {name})",
                            a[1] + b[1])
        return self.int_leaf(env)

    def loop_sum(self, env, d):
        i, acc = self.fresh("i"), self.fresh("acc")
        n = self.r.randint(0, 30)
        start = self.small(env, d, SMALL)
        inner = env + [(i, "int", n), (acc, "int", LIMIT)]
        step = self.repeated(n, lambda: self.small(inner, d, SMALL))
        if step is None:
            return self.int_leaf(env)
        code = (f"(let loop (({i} 0) ({acc} {start[0]})) "
                f"(if (>= {i} {n}) {acc} (loop (+ {i} 1) (+ {acc} {step[0]}))))")
        return code, SMALL * (n + 1)

    # ---- booleans ---------------------------------------------------------------

    def bool_expr(self, env, depth):
        self.work += 1
        if depth <= 0 or self.chance(0.2):
            if self.chance(0.3):
                return self.r.choice(["#t", "#f"])
            a, b = self.int_leaf(env), self.int_leaf(env)
            return f"({self.r.choice(['=', '<', '>', '<=', '>='])} {a[0]} {b[0]})"
        d = depth - 1
        pick = self.r.randrange(10)
        if pick < 3:
            a, b = self.int_expr(env, d), self.int_expr(env, d)
            return f"({self.r.choice(['=', '<', '>', '<=', '>=', 'eqv?'])} {a[0]} {b[0]})"
        if pick == 3:
            op = self.r.choice(["zero?", "even?", "odd?", "positive?", "negative?", "number?"])
            return f"({op} {self.int_expr(env, d)[0]})"
        if pick == 4:
            return f"(not {self.bool_expr(env, d)})"
        if pick == 5:
            op = self.r.choice(["and", "or"])
            parts = [self.bool_expr(env, d) for _ in range(self.r.randint(0, 3))]
            return f"({op} {' '.join(parts)})".replace(" )", ")")
        if pick == 6:
            op = self.r.choice(["null?", "pair?", "list?"])
            return f"({op} {self.list_expr(env, d)[0]})"
        if pick == 7:
            return f"(equal? {self.list_expr(env, d)[0]} {self.list_expr(env, d)[0]})"
        if pick == 8:
            return f"(string=? {self.string_expr(env, d)} {self.string_expr(env, d)})"
        return f"(if {self.bool_expr(env, d)} {self.bool_expr(env, d)} {self.bool_expr(env, d)})"

    # ---- lists of integers: (code, element bound) --------------------------------

    def list_expr(self, env, depth):
        lists = [(n, b) for n, b in self.lists]
        if depth <= 0 or self.chance(0.2):
            if lists and self.chance(0.5):
                return self.r.choice(lists)
            items = [self.r.randint(-20, 20) for _ in range(self.r.randint(0, 5))]
            return f"'({' '.join(map(str, items))})", 20
        d = depth - 1
        pick = self.r.randrange(10)
        if pick == 0:
            parts = [self.int_expr(env, d) for _ in range(self.r.randint(0, 4))]
            return f"(list {' '.join(c for c, _ in parts)})".replace(" )", ")"), \
                max([b for _, b in parts], default=0)
        if pick == 1:
            a, l = self.int_expr(env, d), self.list_expr(env, d)
            return f"(cons {a[0]} {l[0]})", max(a[1], l[1])
        if pick == 2:
            l = self.list_expr(env, d)
            return f"(reverse {l[0]})", l[1]
        if pick == 3:
            a, b = self.list_expr(env, d), self.list_expr(env, d)
            return f"(append {a[0]} {b[0]})", max(a[1], b[1])
        if pick == 4:
            x = self.fresh("x")
            l = self.list_expr(env, d)
            body = self.repeated(LIST_LENGTH, lambda: self.int_expr(env + [(x, "int", l[1])], d))
            if body is None:
                return l
            return f"(map (lambda ({x}) {body[0]}) {l[0]})", body[1]
        if pick == 5:
            x = self.fresh("x")
            l = self.list_expr(env, d)
            test = self.repeated(LIST_LENGTH, lambda: self.bool_expr(env + [(x, "int", l[1])], d))
            if test is None:
                return l
            return f"(filter (lambda ({x}) {test}) {l[0]})", l[1]
        if pick == 6:
            l = self.list_expr(env, d)
            return f"(let ((t {l[0]})) (if (null? t) t (cdr t)))", l[1]
        if pick == 7:
            i, acc = self.fresh("i"), self.fresh("acc")
            n = self.r.randint(0, 20)
            e = self.repeated(n, lambda: self.int_expr(env + [(i, "int", n)], d))
            if e is None:
                return "'()", 0
            return (f"(let loop (({i} 0) ({acc} '())) (if (>= {i} {n}) {acc} "
                    f"(loop (+ {i} 1) (cons {e[0]} {acc}))))"), e[1]
        if pick == 8 and self.vectors:
            name, bound = self.r.choice(self.vectors)
            return f"(vector->list {name})", bound
        if lists:
            return self.r.choice(lists)
        return "'()", 0

    # ---- strings ----------------------------------------------------------------

    def string_expr(self, env, depth):
        if depth <= 0 or self.chance(0.3):
            if self.strings and self.chance(0.5):
                return self.r.choice(self.strings)
            return '"' + "".join(self.r.choice(LETTERS) for _ in range(self.r.randint(0, 6))) + '"'
        d = depth - 1
        pick = self.r.randrange(4)
        if pick == 0:
            return f"(string-append {self.string_expr(env, d)} {self.string_expr(env, d)})"
        if pick == 1:
            return f"(number->string {self.int_expr(env, d)[0]})"
        if pick == 2:
            return (f"(let ((t {self.string_expr(env, d)})) "
                    f"(substring t 0 (quotient (string-length t) 2)))")
        return f"(if {self.bool_expr(env, d)} {self.string_expr(env, d)} {self.string_expr(env, d)})"

    # ---- top-level forms ------------------------------------------------------------

    def define_something(self):
        pick = self.r.randrange(6)
        depth = self.r.randint(1, 4)
        if pick == 0:
            name = self.fresh("n")
            code, bound = self.int_expr([], depth)
            self.forms.append(f"(define {name} {code})")
            self.ints.append((name, bound))
        elif pick == 1:
            name = self.fresh("l")
            code, bound = self.list_expr([], depth)
            self.forms.append(f"(define {name} {code})")
            self.lists.append((name, bound))
        elif pick == 2:
            name = self.fresh("s")
            self.forms.append(f"(define {name} {self.string_expr([], depth)})")
            self.strings.append(name)
        elif pick == 3:
            name = self.fresh("w")
            if self.chance(0.5):
                e = self.int_expr([], depth)
                self.forms.append(f"(define {name} (make-vector {self.r.randint(1, 6)} {e[0]}))")
                bound = e[1]
            else:
                parts = [self.int_expr([], depth) for _ in range(self.r.randint(1, 5))]
                self.forms.append(f"(define {name} (vector {' '.join(c for c, _ in parts)}))")
                bound = max(b for _, b in parts)
            self.vectors.append((name, bound))
        elif pick == 4:
            if self.chance(0.7):
                self.define_procedure(depth)
            else:
                self.define_maker(depth)
        else:
            self.define_recursive(depth)

    def define_maker(self, depth):
        name, a, x = self.fresh("m"), self.fresh("a"), self.fresh("x")
        self.work = 0
        body, bound = self.int_expr([(a, "int", SMALL), (x, "int", SMALL)], depth)
        self.forms.append(f"(define ({name} {a}) (lambda ({x}) {body}))")
        self.makers.append((name, bound, self.work))

    def define_procedure(self, depth):
        name = self.fresh("f")
        params = [self.fresh("a") for _ in range(self.r.randint(0, 3))]
        env = [(p, "int", SMALL) for p in params]
        self.work = 0
        body, bound = self.int_expr(env, depth)
        self.forms.append(f"(define ({name}{''.join(' ' + p for p in params)}) {body})")
        self.procs.append((name, len(params), bound, self.work))

    def define_recursive(self, depth):
        """Non-tail recursion below 1000 deep, or a tail loop."""
        name, n = self.fresh("r"), self.fresh("a")
        self.work = 0
        made = self.repeated(SMALL, lambda: self.small([(n, "int", SMALL)], depth, SMALL))
        if made is None:
            return
        step, bound = made
        if self.chance(0.5):
            body = f"(if (<= {n} 0) 0 (+ {step} ({name} (- {n} 1))))"
        else:
            acc = self.fresh("acc")
            self.forms.append(f"(define ({name}-loop {n} {acc}) (if (<= {n} 0) {acc} "
                              f"({name}-loop (- {n} 1) (+ {acc} {step}))))")
            body = f"({name}-loop {n} 0)"
        self.forms.append(f"(define ({name} {n}) {body})")
        self.procs.append((name, 1, SMALL * SMALL, self.work))

    def output(self):
        pick = self.r.randrange(7)
        depth = self.r.randint(1, 5)
        if pick < 2:
            self.forms.append(f"(display {self.int_expr([], depth)[0]})")
        elif pick == 2:
            self.forms.append(f"(display {self.bool_expr([], depth)})")
        elif pick == 3:
            self.forms.append(f"(display {self.list_expr([], depth)[0]})")
        elif pick == 4:
            self.forms.append(f"(display {self.string_expr([], depth)})")
        elif pick == 5 and self.chance(0.3):
            e, l = self.int_expr([], depth)[0], self.list_expr([], depth)[0]
            self.forms.append(f"(display (member {e} {l}))")
        elif pick == 5 and self.vectors:
            self.forms.append(f"(display {self.r.choice(self.vectors)[0]})")
        else:
            x = self.fresh("x")
            self.forms.append(f"(for-each (lambda ({x}) (display {x}) (display \" \")) "
                              f"{self.list_expr([], depth)[0]})")
        self.forms.append("(newline)")

    def text(self):
        for _ in range(self.r.randint(3, 12)):
            self.work = 0
            if self.chance(0.45):
                self.define_something()
            elif self.vectors and self.chance(0.1):
                name, bound = self.r.choice(self.vectors)
                i = self.int_expr([], 2)[0]
                value = self.small([], 2, bound + 1)[0]
                self.forms.append(f"(vector-set! {name} (modulo {i} (vector-length {name})) {value})")
            elif self.ints and self.chance(0.1):
                name, bound = self.r.choice(self.ints)
                code, _ = self.small([], 2, bound + 1)
                self.forms.append(f"(set! {name} {code})")
            else:
                self.output()
        return "\n".join(self.forms) + "\n"


if __name__ == "__main__":
    import sys
    print(Program(int(sys.argv[1]) if len(sys.argv) > 1 else 0).text())
