// Integer arithmetic, comparisons and numeric predicates. Integers are
// 61 bits; every result is encoded with make_int and so wraps modulo 2^61.
#include "args.hpp"

// Sums, differences and products fold the two-argument ops of
// fast_path.hpp over the list.
Value bi_add(Value args) {
  // Zero is the sum of no arguments. Each arg_int_word call moves `args` on by one, which ends the
  // loop; a tail that is neither a pair nor the empty list is refused there as a missing argument.
  Value sum = make_int(0);
  while (args != VAL_NIL) sum = op_add(sum, arg_int_word(args, BI_ADD));
  return sum;
}

Value bi_sub(Value args) {
  Value acc = arg_int_word(args, BI_SUB);
  // A lone argument is negated: (- 5) gives 0 - 5 = -5.
  if (args == VAL_NIL) return op_sub(make_int(0), acc);
  while (args != VAL_NIL) acc = op_sub(acc, arg_int_word(args, BI_SUB));
  return acc;
}

Value bi_mul(Value args) {
  Value product = make_int(1);
  while (args != VAL_NIL) product = op_mul(product, arg_int_word(args, BI_MUL));
  return product;
}

// The comparisons read exactly their first two arguments.
#define COMPARISON(handler, who, op)              \
  Value handler(Value args) {                     \
    Value a = arg_int_word(args, who);            \
    Value b = arg_int_word(args, who);            \
    return op(a, b);                              \
  }
COMPARISON(bi_eq, BI_EQ, op_eq)
COMPARISON(bi_lt, BI_LT, op_lt)
COMPARISON(bi_gt, BI_GT, op_gt)
COMPARISON(bi_le, BI_LE, op_le)
COMPARISON(bi_ge, BI_GE, op_ge)
#undef COMPARISON

Value bi_zerop(Value args) { return op_zerop(arg_int_word(args, BI_ZEROP)); }

// `test` is an expression over the local `n`, which the expansion declares.
#define INT_PREDICATE(handler, who, test)         \
  Value handler(Value args) {                     \
    int64_t n = arg_int(args, who);               \
    return make_bool(test);                       \
  }
INT_PREDICATE(bi_negativep, BI_NEGATIVEP, n < 0)
INT_PREDICATE(bi_positivep, BI_POSITIVEP, n > 0)
INT_PREDICATE(bi_oddp, BI_ODDP, (n & 1) != 0)
INT_PREDICATE(bi_evenp, BI_EVENP, (n & 1) == 0)
#undef INT_PREDICATE

Value bi_numberp(Value args) { return make_bool(is_int(arg_any(args, BI_NUMBERP))); }
Value bi_integerp(Value args) { return make_bool(is_int(arg_any(args, BI_INTEGERP))); }

struct Division {
  int64_t dividend;
  int64_t divisor;
};

// Both operands are taken and checked before the zero test, so a non-integer dividend over 0 is
// reported as a bad argument, not as a division by zero.
static Division arg_division(Value args, BuiltinIndex who) {
  int64_t a = arg_int(args, who);
  int64_t b = arg_int(args, who);
  if (b == 0) die_division_by_zero();
  return {a, b};
}

// Operands are 61-bit, so a / b never overflows 64-bit division.
Value bi_quotient(Value args) {
  Division d = arg_division(args, BI_QUOTIENT);
  // Division truncates toward zero: -7 / 2 gives -3. The one quotient beyond 61 bits, -2^60 / -1,
  // wraps back to -2^60.
  return make_int(d.dividend / d.divisor);
}

Value bi_div(Value args) {
  Division d = arg_division(args, BI_DIV);
  return make_int(d.dividend / d.divisor);
}

Value bi_remainder(Value args) {
  Division d = arg_division(args, BI_REMAINDER);
  // The result takes the dividend's sign: -7 % 2 gives -1.
  return make_int(d.dividend % d.divisor);
}

Value bi_modulo(Value args) {
  Division d = arg_division(args, BI_MODULO);
  int64_t r = d.dividend % d.divisor;
  // Moves a remainder whose sign differs from the divisor's into the divisor's range: for -7 and
  // 2, r = -1 becomes 1; for 7 and -2, r = 1 becomes -1. Zero is left alone, or 6 and -2 would
  // give -2.
  if (r != 0 && ((r < 0) != (d.divisor < 0))) r += d.divisor;
  return make_int(r);
}

Value bi_abs(Value args) {
  int64_t n = arg_int(args, BI_ABS);
  return make_int(n < 0 ? int64_t(0 - uint64_t(n)) : n);
}

// Needs at least one argument, and checks every later one even when it cannot change the result.
static Value extremum(Value args, BuiltinIndex who, bool want_max) {
  int64_t best = arg_int(args, who);
  while (args != VAL_NIL) {
    int64_t n = arg_int(args, who);
    if (want_max ? n > best : n < best) best = n;
  }
  return make_int(best);
}

Value bi_min(Value args) { return extremum(args, BI_MIN, false); }
Value bi_max(Value args) { return extremum(args, BI_MAX, true); }

// Repeated squaring gives the same wrapped power as repeated
// multiplication, since both compute modulo 2^64 (and so modulo 2^61).
Value bi_expt(Value args) {
  uint64_t base = uint64_t(arg_int(args, BI_EXPT));
  int64_t exponent = arg_int(args, BI_EXPT);
  // Must precede the loop, where the unsigned cast would turn -1 into 2^64 - 1.
  if (exponent < 0) bad_argument(BI_EXPT, make_int(exponent));
  uint64_t result = 1;
  // For 3 to the 5th (binary 101), the result goes 1, 3, 3, 243 while the base goes 3, 9, 81.
  // Exponent 0 skips the loop and gives 1.
  for (uint64_t e = uint64_t(exponent); e; e >>= 1) {
    if (e & 1) result *= base;
    base *= base;
  }
  return make_int(int64_t(result));
}

Value bi_gcd(Value args) {
  int64_t x = arg_int(args, BI_GCD);
  int64_t y = arg_int(args, BI_GCD);
  uint64_t a = x < 0 ? 0 - uint64_t(x) : uint64_t(x);
  uint64_t b = y < 0 ? 0 - uint64_t(y) : uint64_t(y);
  // From 12 and 18 the pairs run (18, 12), (12, 6), (6, 0), the first step merely swapping them. A
  // zero `b` is never divided by: the answer is then `a`, so two zeros give 0.
  while (b) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return make_int(int64_t(a));
}
