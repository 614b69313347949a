// Time per binding passed by the interpreter's own walk loop (env_find),
// on a chain of 250 Bindings laid out as the heap lays them out (one
// Binding every 56 bytes, newest first), always found in L1 cache. Each
// step waits for the load of the previous binding's `next`, so this is
// the floor that a program's count of bindings passed sets on its time.
#include <chrono>
#include <cstdio>
#include <vector>

#include "runtime/env.hpp"

int main() {
  constexpr int LENGTH = 250, STRIDE = 56, LOOKUPS = 2000000;
  std::vector<unsigned char> memory(LENGTH * STRIDE + 64);
  Binding* head = nullptr;
  for (int i = 0; i < LENGTH; i++) {
    auto* b = reinterpret_cast<Binding*>(memory.data() + i * STRIDE);
    *b = {make_int(i), VAL_NIL, head};
    head = b;
  }
  uintptr_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < LOOKUPS; k++) sink += reinterpret_cast<uintptr_t>(env_find(make_int(k & 1), head));
  auto end = std::chrono::steady_clock::now();
  double ns = std::chrono::duration<double, std::nano>(end - start).count();
  // Half the lookups pass 249 bindings, half 248.
  std::printf("%.3f ns per binding passed (%d)\n", ns / LOOKUPS / (LENGTH - 1.5), int(sink % 2));
}
