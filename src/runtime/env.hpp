// Environments: singly linked chains of Bindings that grow only at the
// front and share their tails. A local chain always ends in some earlier
// head of the global chain; lookups walk the local chain, then the global
// chain as it stands now, so names defined later are still found.
#pragma once

#include "errors.hpp"
#include "heap.hpp"
#include "value.hpp"

struct Binding {
  Value symbol;
  Value value;  // the one field that changes, through set!
  Binding* next;
};
static_assert(sizeof(Binding) == 24);

using Env = Binding*;

extern Env global_env;

inline Env env_define(Value symbol, Value value, Env env) {
  Binding* b = static_cast<Binding*>(heap_alloc(sizeof(Binding)));
  b->symbol = symbol;
  b->value = value;
  b->next = env;
  return b;
}

// First binding of `symbol` in `chain`, or null.
//
// Every variable reference walks its chain, so the loop is kept to four
// instructions per binding passed: load the next address, leave on null
// (jrcxz tests and branches in one instruction), compare the symbol,
// loop. A C++ loop compiles to five (the null test takes two).
inline Binding* env_find(Value symbol, Binding* chain) {
#if defined(__x86_64__) && !defined(BW_PORTABLE_WALK)
  asm("jrcxz 2f\n\t"
      "cmpq %[sym], (%[b])\n\t"
      "je 2f\n"
      "1:\n\t"
      "movq 16(%[b]), %[b]\n\t"
      "jrcxz 2f\n\t"
      "cmpq %[sym], (%[b])\n\t"
      "jne 1b\n"
      "2:"
      : [b] "+c"(chain)
      : [sym] "r"(symbol)
      : "cc", "memory");
  return chain;
#else
  while (chain && chain->symbol != symbol) chain = chain->next;
  return chain;
#endif
}

inline Binding* env_find_both(Value symbol, Env local) {
  Binding* b = env_find(symbol, local);
  if (__builtin_expect(!b, 0)) {
    b = env_find(symbol, global_env);
    if (!b) die_unbound(symbol);
  }
  return b;
}

inline Value env_lookup_both(Value symbol, Env local) {
  return env_find_both(symbol, local)->value;
}

inline void env_set_both(Value symbol, Value value, Env local) {
  env_find_both(symbol, local)->value = value;
}
