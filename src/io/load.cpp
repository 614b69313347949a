// Placeholder handlers until this family is built.
#include "../builtins/args.hpp"

Value bi_load(Value) { return VAL_VOID; }
