// Placeholder handlers until this family is built.
#include "args.hpp"

Value bi_stringp(Value) { return VAL_VOID; }
Value bi_strlength(Value) { return VAL_VOID; }
Value bi_strref(Value) { return VAL_VOID; }
Value bi_strappend(Value) { return VAL_VOID; }
Value bi_streqp(Value) { return VAL_VOID; }
Value bi_numtostr(Value) { return VAL_VOID; }
Value bi_strtonum(Value) { return VAL_VOID; }
Value bi_chartoint(Value) { return VAL_VOID; }
Value bi_inttochar(Value) { return VAL_VOID; }
Value bi_charalphap(Value) { return VAL_VOID; }
Value bi_charnump(Value) { return VAL_VOID; }
Value bi_charp(Value) { return VAL_VOID; }
Value bi_substr(Value) { return VAL_VOID; }
