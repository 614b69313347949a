// The builtin registry: the one list of the seventy-nine builtins, in
// index order. Each row gives the index constant's suffix, the suffix of
// its name record (bn_...), its Scheme name and its handler. The list
// expands into the BI_ constants, the name records and the dispatch table.
#pragma once

#include <cstdint>

#include "../runtime/value.hpp"

// A row's position is its index: ADD is 0, CONS is 6 and FILETOSTR, the last, is 78. Inserting or
// moving a row renumbers those behind it, while a row added at the end leaves the others as they
// are. The first two columns must be unique, since each becomes part of an identifier. The second
// is only ever pasted behind bn_, which is why a C++ operator word such as not can stand there.
#define BUILTIN_LIST(X)                                        \
  X(ADD, add, "+", bi_add)                                     \
  X(SUB, sub, "-", bi_sub)                                     \
  X(MUL, mul, "*", bi_mul)                                     \
  X(EQ, eq, "=", bi_eq)                                        \
  X(LT, lt, "<", bi_lt)                                        \
  X(GT, gt, ">", bi_gt)                                        \
  X(CONS, cons, "cons", bi_cons)                               \
  X(CAR, car, "car", bi_car)                                   \
  X(CDR, cdr, "cdr", bi_cdr)                                   \
  X(NULLP, nullp, "null?", bi_nullp)                           \
  X(PAIRP, pairp, "pair?", bi_pairp)                           \
  X(NOT, not, "not", bi_not)                                   \
  X(DISPLAY, display, "display", bi_display)                   \
  X(NEWLINE, newline, "newline", bi_newline)                   \
  X(LIST, list, "list", bi_list)                               \
  X(LENGTH, length, "length", bi_length)                       \
  X(LE, le, "<=", bi_le)                                       \
  X(GE, ge, ">=", bi_ge)                                       \
  X(ZEROP, zerop, "zero?", bi_zerop)                           \
  X(MODULO, modulo, "modulo", bi_modulo)                       \
  X(NUMBERP, numberp, "number?", bi_numberp)                   \
  X(EQVP, eqvp, "eqv?", bi_eqvp)                               \
  X(EQUALP, equalp, "equal?", bi_equalp)                       \
  X(REMAINDER, remainder, "remainder", bi_remainder)           \
  X(ABS, abs, "abs", bi_abs)                                   \
  X(MIN, min, "min", bi_min)                                   \
  X(MAX, max, "max", bi_max)                                   \
  X(BOOLP, boolp, "boolean?", bi_boolp)                        \
  X(SYMBOLP, symbolp, "symbol?", bi_symbolp)                   \
  X(STRINGP, stringp, "string?", bi_stringp)                   \
  X(PROCP, procp, "procedure?", bi_procp)                      \
  X(QUOTIENT, quotient, "quotient", bi_quotient)               \
  X(NEGATIVEP, negativep, "negative?", bi_negativep)           \
  X(POSITIVEP, positivep, "positive?", bi_positivep)           \
  X(DIV, div, "/", bi_div)                                     \
  X(ODDP, oddp, "odd?", bi_oddp)                               \
  X(EVENP, evenp, "even?", bi_evenp)                           \
  X(APPEND, append, "append", bi_append)                       \
  X(REVERSE, reverse, "reverse", bi_reverse)                   \
  X(MAP, map, "map", bi_map)                                   \
  X(FILTER, filter, "filter", bi_filter)                       \
  X(FOLDL, foldl, "fold-left", bi_foldl)                       \
  X(FOREACH, foreach, "for-each", bi_foreach)                  \
  X(APPLY, apply, "apply", bi_apply)                           \
  X(MEMBER, member, "member", bi_member)                       \
  X(ASSOC, assoc, "assoc", bi_assoc)                           \
  X(WRITE, write, "write", bi_write)                           \
  X(STRLENGTH, strlength, "string-length", bi_strlength)       \
  X(STRREF, strref, "string-ref", bi_strref)                   \
  X(STRAPPEND, strappend, "string-append", bi_strappend)       \
  X(STREQP, streqp, "string=?", bi_streqp)                     \
  X(NUMTOSTR, numtostr, "number->string", bi_numtostr)         \
  X(STRTONUM, strtonum, "string->number", bi_strtonum)         \
  X(CHARTOINT, chartoint, "char->integer", bi_chartoint)       \
  X(INTTOCHAR, inttochar, "integer->char", bi_inttochar)       \
  X(CHARALPHAP, charalphap, "char-alphabetic?", bi_charalphap) \
  X(CHARNUMP, charnump, "char-numeric?", bi_charnump)          \
  X(VECTOR, vector, "vector", bi_vector)                       \
  X(VECREF, vecref, "vector-ref", bi_vecref)                   \
  X(VECSET, vecset, "vector-set!", bi_vecset)                  \
  X(VECLEN, veclen, "vector-length", bi_veclen)                \
  X(VECP, vecp, "vector?", bi_vecp)                            \
  X(MAKEVEC, makevec, "make-vector", bi_makevec)               \
  X(VECTOLIST, vectolist, "vector->list", bi_vectolist)        \
  X(LISTTOVEC, listtovec, "list->vector", bi_listtovec)        \
  X(CHARP, charp, "char?", bi_charp)                           \
  X(LISTP, listp, "list?", bi_listp)                           \
  X(SUBSTR, substr, "substring", bi_substr)                    \
  X(EXPT, expt, "expt", bi_expt)                               \
  X(GCD, gcd, "gcd", bi_gcd)                                   \
  X(INTEGERP, integerp, "integer?", bi_integerp)               \
  X(PORTALSAVE, portalsave, "portal-save", bi_portal_save)     \
  X(PORTALRESUME, portalresume, "portal-resume", bi_portal_resume) \
  X(LOAD, load, "load", bi_load)                               \
  X(OPENOUT, openout, "open-output-file", bi_open_output_file) \
  X(CLOSEPORT, closeport, "close-port", bi_close_port)         \
  X(PORTP, portp, "port?", bi_portp)                           \
  X(WRITEFILE, writefile, "write-file", bi_write_file)         \
  X(FILETOSTR, filetostr, "file->string", bi_file_to_string)

// Unscoped with a 64-bit base, so a constant converts by itself to the uint64_t index that
// app_builtin_dispatch takes.
enum BuiltinIndex : uint64_t {
#define BUILTIN_ENUM(NAME, short_name, scheme_name, handler) BI_##NAME,
  // No enumerator has an explicit value, so they count up from 0 in row order, and BI_COUNT,
  // coming after the last row, equals the number of rows. It sizes both tables, which are filled
  // from the same list and so have no empty slot.
  BUILTIN_LIST(BUILTIN_ENUM)
#undef BUILTIN_ENUM
  BI_COUNT
};
// Adding or removing a row stops the build until this number is changed too, so a row cannot be
// lost unnoticed. It checks the count only: two rows that swap places pass.
static_assert(BI_COUNT == 79);

using BuiltinHandler = Value (*)(Value args);

// Gives handlers one shape: they take the whole list of evaluated arguments and unpack it
// themselves. Nothing about the number or types of arguments is recorded here, so each handler has
// to check its own.
#define BUILTIN_DECLARE(NAME, short_name, scheme_name, handler) Value handler(Value args);
// Declares the handlers so that registry.cpp can fill its table without a header from each builtin
// source. A new row therefore also needs a definition with exactly this signature and external
// linkage, or the program does not link.
BUILTIN_LIST(BUILTIN_DECLARE)
#undef BUILTIN_DECLARE

// Name record of builtin i: a length byte, then the Scheme name.
extern const uint8_t* const bi_names[BI_COUNT];
// The extern matters for both tables: a const object at namespace scope is otherwise local to its
// source file. registry.cpp includes this header, so its definitions take the external linkage
// from here.
extern const BuiltinHandler bi_handlers[BI_COUNT];

// Called from init_interpreter_state, after the global environment is reset and the special forms
// are set up. A restart runs it again, because the emptied heap and symbol table have lost the
// earlier records.
void init_builtins();

// The common way into a handler, for calls written in a program and for apply_proc_raw. The
// arguments are already evaluated, and the handler's result is passed back unchanged.
inline Value app_builtin_dispatch(uint64_t index, Value args) {
  // Keeps the table read in bounds: 78 is the last valid index, and 79 or more gives VAL_VOID. The
  // index is unsigned, so a negative number converted to it becomes huge and fails the same test.
  if (__builtin_expect(index >= BI_COUNT, 0)) return VAL_VOID;
  return bi_handlers[index](args);
}
