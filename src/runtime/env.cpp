#include "env.hpp"

Env global_env;

#ifdef BW_CHECKED_WALK
// First binding of `symbol` in `chain`, walked by pointer, or null: the
// walk every lookup is compared with.
static Binding* env_find(Value symbol, Binding* chain) {
  while (chain && chain->symbol != symbol) chain = chain->next;
  return chain;
}

Binding* env_find_both(Value symbol, Env local) {
  Binding* plain = env_find(symbol, local);
  if (!plain) plain = env_find(symbol, global_env);
  // Where neither walk finds the name, the mirrored one ends the run as
  // unbound before it returns.
  if (env_find_mirrored(symbol, local) == plain) return plain;
  die_internal("the mirrored lookup found another binding than the chain");
}
#endif

void env_adopt_global(Env head) {
  global_env = head;
  mirror_rebuild(head);
}

void env_reset_global() {
  global_env = nullptr;
  mirror_reset();
}
