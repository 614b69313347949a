// What a lookup costs at least, with the interpreter's own code, always
// from L1 cache:
//  - the pointer walk that passes local bindings (the loop of
//    env_find_mirrored that every lookup starts with), per binding, on a
//    local chain of 250 Bindings laid out as the heap lays them out (one
//    Binding every 56 bytes, newest first) in front of the global chain;
//    each step waits for the load of the previous binding's `next`;
//  - the search of the global chain's mirror, per lookup, for the name of
//    the first builtin ("+", the oldest binding, so the whole mirror is
//    scanned) after start-up (79 bindings) and with 131 definitions more
//    (210, the library loaded), from a procedure defined first.
// Built against the Release core library by bench/profile.py.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "driver/repl.hpp"
#include "runtime/env.hpp"
#include "runtime/symbols.hpp"

namespace {

constexpr int LOOKUPS = 2000000;

// The local bindings lie in the heap above every global one, as those of
// a running program do; the two oldest hold the names looked up.
double pointer_walk_ns_per_binding() {
  constexpr int LENGTH = 250, STRIDE = 56;
  Env head = global_env;
  for (int i = 0; i < LENGTH; i++) {
    head = env_define(make_int(i), VAL_NIL, head);
    heap_alloc(STRIDE - sizeof(Binding));
  }
  uintptr_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < LOOKUPS; k++) sink += reinterpret_cast<uintptr_t>(env_find_both(make_int(k & 1), head));
  auto end = std::chrono::steady_clock::now();
  if (sink == 1) std::puts("");
  // Half the lookups pass 249 bindings, half 248.
  return std::chrono::duration<double, std::nano>(end - start).count() / LOOKUPS / (LENGTH - 1.5);
}

Value intern(const char* name) {
  return intern_symbol(reinterpret_cast<const unsigned char*>(name), strlen(name));
}

// A lookup of "+" from a procedure's body: its parameter, then the
// global chain below the procedure's definition.
double mirror_search_ns(Env junction) {
  Value plus = intern("+");
  Env local = env_define(intern("n"), make_int(1), junction);
  uintptr_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < LOOKUPS; k++) sink += reinterpret_cast<uintptr_t>(env_find_both(plus, local));
  auto end = std::chrono::steady_clock::now();
  if (sink == 1) std::puts("");
  return std::chrono::duration<double, std::nano>(end - start).count() / LOOKUPS;
}

}  // namespace

int main() {
  init_interpreter();
  double per_binding = pointer_walk_ns_per_binding();
  double builtins = mirror_search_ns(global_env);
  char name[16];
  for (int i = 0; i < 131; i++) {
    std::snprintf(name, sizeof name, "def%d", i);
    env_define_global(intern(name), make_int(i));
  }
  double library = mirror_search_ns(global_env);
  std::printf("%.3f ns per binding passed by pointer\n", per_binding);
  std::printf("%.2f ns per search of 79 bindings\n", builtins);
  std::printf("%.2f ns per search of 210 bindings\n", library);
}
