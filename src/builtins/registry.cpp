/*
 * Expands the builtin list into name records and a handler table with matching indexes, then binds
 * each name globally to a builtin value holding its index. init_builtins interns names and defines
 * globals, so the heap must be ready first.
 */
#include "registry.hpp"

#include "../runtime/env.hpp"
#include "../runtime/symbols.hpp"

#define BUILTIN_NAME(NAME, short_name, scheme_name, handler) \
  static constexpr CountedName bn_##short_name{scheme_name};
BUILTIN_LIST(BUILTIN_NAME)
#undef BUILTIN_NAME

const uint8_t* const bi_names[BI_COUNT] = {
#define BUILTIN_NAME_REF(NAME, short_name, scheme_name, handler) &bn_##short_name.length,
    BUILTIN_LIST(BUILTIN_NAME_REF)
#undef BUILTIN_NAME_REF
};

const BuiltinHandler bi_handlers[BI_COUNT] = {
#define BUILTIN_HANDLER(NAME, short_name, scheme_name, handler) handler,
    BUILTIN_LIST(BUILTIN_HANDLER)
#undef BUILTIN_HANDLER
};

void init_builtins() {
  for (uint64_t i = 0; i < BI_COUNT; i++)
    env_define_global(intern_static(bi_names[i]), make_builtin(i));
}
