// Placeholder handlers until this family is built.
#include "args.hpp"

Value bi_map(Value) { return VAL_VOID; }
Value bi_filter(Value) { return VAL_VOID; }
Value bi_foldl(Value) { return VAL_VOID; }
Value bi_foreach(Value) { return VAL_VOID; }
Value bi_apply(Value) { return VAL_VOID; }
