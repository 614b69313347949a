// Placeholder handlers until this family is built.
#include "args.hpp"

Value bi_vector(Value) { return VAL_VOID; }
Value bi_vecref(Value) { return VAL_VOID; }
Value bi_vecset(Value) { return VAL_VOID; }
Value bi_veclen(Value) { return VAL_VOID; }
Value bi_vecp(Value) { return VAL_VOID; }
Value bi_makevec(Value) { return VAL_VOID; }
Value bi_vectolist(Value) { return VAL_VOID; }
Value bi_listtovec(Value) { return VAL_VOID; }
