// The evaluator makes argument lists and parameter bindings in runs, with
// one bump of the heap pointer where they fit. Each record must still land
// exactly where one heap_alloc per record would put it, also when a run
// meets the end of a chunk (snapshots save the heap byte for byte).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "builtins/registry.hpp"
#include "eval/eval.hpp"
#include "fresh_interpreter.hpp"
#include "runtime/env.hpp"
#include "runtime/heap.hpp"
#include "runtime/symbols.hpp"

namespace {

using AllocationRuns = FreshInterpreter;

Value sym(const char* name) {
  return intern_symbol(reinterpret_cast<const unsigned char*>(name), strlen(name));
}

Value list_of(std::initializer_list<Value> items) {
  std::vector<Value> v(items);
  Value l = VAL_NIL;
  for (size_t i = v.size(); i > 0; i--) l = make_pair(v[i - 1], l);
  return l;
}

// Leaves exactly `room` bytes between heap_ptr and heap_limit.
void leave_room(uint64_t room) {
  if (heap_limit - heap_ptr < room + 8) heap_alloc(heap_limit - heap_ptr);  // next chunk
  heap_alloc(heap_limit - heap_ptr - room);
}

// Where one heap_alloc per record of these sizes puts each record, starting
// from `ptr` in a chunk ending at `limit`; a record that does not fit goes
// to `next_chunk`, which the run is then assumed to continue in.
std::vector<uint64_t> one_at_a_time(uint64_t ptr, uint64_t limit, uint64_t next_chunk,
                                    const std::vector<uint64_t>& sizes) {
  std::vector<uint64_t> at;
  for (uint64_t size : sizes) {
    if (size >= limit - ptr) {
      ptr = next_chunk;
      limit = next_chunk + HEAP_SIZE;
    }
    at.push_back(ptr);
    ptr += size;
  }
  return at;
}

uint64_t address(Value v) { return reinterpret_cast<uint64_t>(record_of(v)); }

// ((lambda (a b c) (lambda () a)) 1 2 3) makes the argument list (three
// Pairs, last element first), the bindings of a, b and c, then the inner
// closure, whose env is the chain c, b, a.
TEST_F(AllocationRuns, ArgumentListAndBindingsAcrossAChunkEnd) {
  Value inner = list_of({sym_lambda_val, VAL_NIL, sym("a")});
  Value outer = list_of({sym_lambda_val, list_of({sym("a"), sym("b"), sym("c")}), inner});
  Value call = list_of({outer, make_int(1), make_int(2), make_int(3)});
  Env env = global_env;
  for (uint64_t room = 8; room <= 200; room += 8) {
    leave_room(room);
    uint64_t start = heap_ptr, limit = heap_limit;
    Value closure = eval(call, env);
    ASSERT_TRUE(is_closure(closure));
    uint64_t next_chunk = heap_limit == limit ? 0 : heap_limit - HEAP_SIZE;
    // The outer closure comes first, made when its lambda is evaluated.
    std::vector<uint64_t> want =
        one_at_a_time(start, limit, next_chunk, {24, 16, 16, 16, 24, 24, 24, 24});
    Binding* c = closure_of(closure)->env;
    Binding* b = c->next;
    Binding* a = b->next;
    EXPECT_EQ(reinterpret_cast<uint64_t>(a), want[4]) << "room " << room;
    EXPECT_EQ(reinterpret_cast<uint64_t>(b), want[5]) << "room " << room;
    EXPECT_EQ(reinterpret_cast<uint64_t>(c), want[6]) << "room " << room;
    EXPECT_EQ(address(closure), want[7]) << "room " << room;
    EXPECT_EQ(a->value, make_int(1));
    EXPECT_EQ(c->value, make_int(3));
  }
}

// (list 1 2 3) returns its argument list itself.
TEST_F(AllocationRuns, ArgumentListAcrossAChunkEnd) {
  Value call = list_of({sym("list"), make_int(1), make_int(2), make_int(3)});
  for (uint64_t room = 8; room <= 64; room += 8) {
    leave_room(room);
    uint64_t start = heap_ptr, limit = heap_limit;
    Value args = eval(call, global_env);
    uint64_t next_chunk = heap_limit == limit ? 0 : heap_limit - HEAP_SIZE;
    std::vector<uint64_t> want = one_at_a_time(start, limit, next_chunk, {16, 16, 16});
    EXPECT_EQ(address(args), want[2]) << "room " << room;
    EXPECT_EQ(address(cdr_(args)), want[1]) << "room " << room;
    EXPECT_EQ(address(cdr_(cdr_(args))), want[0]) << "room " << room;
    EXPECT_EQ(car_(cdr_(cdr_(args))), make_int(3));
  }
}

}  // namespace
