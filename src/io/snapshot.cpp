// Placeholder handlers until this family is built.
#include "../builtins/args.hpp"

Value bi_portal_save(Value) { return VAL_VOID; }
Value bi_portal_resume(Value) { return VAL_VOID; }
