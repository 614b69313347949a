// Environments: singly linked chains of Bindings that grow only at the
// front and share their tails. A local chain always ends in some earlier
// head of the global chain; lookups walk the local chain, then the global
// chain as it stands now, so names defined later are still found.
#pragma once

#include "env_mirror.hpp"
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

// The record that walking `local` and then the chain from global_env
// finds, by the rule of first match. Bindings at or above marks_end are
// local ones and are passed by pointer here; the walk from the first one
// below it (or from the chain's end) goes on in mirror_walk_on, which
// switches to the mirror (env_mirror.hpp) at the first global binding.
inline Binding* env_find_mirrored(Value symbol, Env local) {
  Binding* b = local;
  const uint64_t end = marks_end;
  for (; reinterpret_cast<uint64_t>(b) >= end; b = b->next)
    if (b->symbol == symbol) return b;
  Binding* found = mirror_walk_on(symbol, b);
  if (__builtin_expect(!found, 0)) die_unbound(symbol);
  return found;
}

#ifdef BW_CHECKED_WALK
// Both ways, and the end of the process when they disagree.
Binding* env_find_both(Value symbol, Env local);
#else
inline Binding* env_find_both(Value symbol, Env local) { return env_find_mirrored(symbol, local); }
#endif

inline Value env_lookup_both(Value symbol, Env local) {
  return env_find_both(symbol, local)->value;
}

inline void env_set_both(Value symbol, Value value, Env local) {
  env_find_both(symbol, local)->value = value;
}

// The only ways global_env changes: a definition prepends a binding, a
// resume makes a restored chain current, a start empties it. Each keeps
// the mirror in step.
inline void env_define_global(Value symbol, Value value) {
  global_env = env_define(symbol, value, global_env);
  mirror_append(global_env);
}

void env_adopt_global(Env head);
void env_reset_global();
