// The state of the loads running now: how deeply they nest and how many
// bytes of file text they hold. Each "load" adds its share on entry and
// takes it back when it returns.
#pragma once

#include <cstdint>

// A file that loads itself would nest until memory runs out: the load at
// this depth gives #f instead, and every level above it returns.
constexpr uint64_t LOAD_DEPTH_MAX = 1000;

extern uint64_t load_depth;
extern uint64_t load_bytes_held;
