// The compacting save, seen from inside: the image must hold every record
// the global chain reaches exactly once, packed in allocation order (the
// chunks in the order they were made), with every pointer inside the
// image and the structure the same as in the heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "fresh_interpreter.hpp"
#include "io/snapshot/snapshot_compact.hpp"
#include "runtime/env.hpp"
#include "runtime/heap.hpp"
#include "runtime/records.hpp"
#include "runtime/symbols.hpp"

namespace {

Value sym(const char* name) {
  return intern_symbol(reinterpret_cast<const unsigned char*>(name), strlen(name));
}

void define(const char* name, Value v) { global_env = env_define(sym(name), v, global_env); }

// Where a record was made: its chunk's place in creation order, then its
// address.
std::pair<uint64_t, uint64_t> made_at(uint64_t address) {
  for (uint64_t i = heap_current_first; i < heap_chunk_count; i++)
    if (address - heap_chunks[i].start < heap_chunks[i].size) return {i, address};
  ADD_FAILURE() << "record outside the heap at " << address;
  return {0, 0};
}

// Walks the heap and the image side by side from the global chain,
// checking that each copy matches its record and lies inside the image:
// its references lead to copies of what the record's references lead to,
// and every other word is copied unchanged.
struct Pairing {
  const CompactImage& image;
  std::map<uint64_t, uint64_t> copy_of;  // old address -> new address
  std::map<uint64_t, uint64_t> size_at;  // new address -> bytes
  std::vector<std::pair<Value, Value>> todo;
  std::vector<std::pair<uint64_t, uint64_t>> chains;

  uint64_t word(uint64_t new_address, uint64_t i) {
    uint64_t offset = new_address - heap_base + 8 * i;
    EXPECT_LE(offset + 8, image.used) << "pointer outside the image";
    if (offset + 8 > image.used) return 0;
    return load_word(image.bytes + offset);
  }

  // True the first time a record is met; checks it is always met at the
  // same copy.
  bool meet(uint64_t old_address, uint64_t new_address, uint64_t bytes) {
    EXPECT_GE(new_address, heap_base);
    EXPECT_LE(new_address - heap_base + bytes, image.used) << "record runs past the image";
    auto [it, fresh] = copy_of.emplace(old_address, new_address);
    EXPECT_EQ(it->second, new_address) << "one record, two copies";
    if (fresh) size_at[new_address] = bytes;
    return fresh && new_address - heap_base + bytes <= image.used;
  }

  void record(uint64_t o, uint64_t n, RecordKind kind) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(o);
    uint64_t words = record_words(bytes, kind);
    if (!meet(o, n, 8 * words)) return;
    std::vector<bool> is_reference(words);
    for_each_reference(
        bytes, kind,
        [&](uint64_t i) {
          is_reference[i] = true;
          todo.push_back({load_word(bytes + 8 * i), word(n, i)});
        },
        [&](uint64_t i) {
          is_reference[i] = true;
          chains.push_back({load_word(bytes + 8 * i), word(n, i)});
        });
    for (uint64_t i = 0; i < words; i++) {
      if (is_reference[i]) continue;
      EXPECT_EQ(word(n, i), load_word(bytes + 8 * i)) << "word " << i;
    }
  }

  void value(Value old_v, Value new_v) {
    ASSERT_EQ(tag_of(old_v), tag_of(new_v));
    if (!refers_to_record(old_v)) {
      EXPECT_EQ(old_v, new_v);
      return;
    }
    record(old_v & ~TAG_MASK, new_v & ~TAG_MASK, RecordKind(tag_of(old_v)));
  }

  void chain(uint64_t old_b, uint64_t new_b) {
    if (!old_b) {
      EXPECT_EQ(new_b, 0u);
      return;
    }
    ASSERT_NE(new_b, 0u);
    record(old_b, new_b, KIND_BINDING);
  }

  void run() {
    chains.push_back({reinterpret_cast<uint64_t>(global_env), image.env});
    while (!todo.empty() || !chains.empty()) {
      if (!chains.empty()) {
        auto [o, n] = chains.back();
        chains.pop_back();
        chain(o, n);
      } else {
        auto [o, n] = todo.back();
        todo.pop_back();
        value(o, n);
      }
    }
  }
};

using CompactingSave = FreshInterpreter;

TEST_F(CompactingSave, ImageHoldsTheLiveRecordsInAllocationOrder) {
  Value shared = make_pair(make_int(1), make_string("ab", 2));
  define("early", shared);
  for (int i = 0; i < 1000; i++) make_pair(make_int(i), VAL_NIL);  // garbage
  heap_alloc(heap_limit - heap_ptr);                                // the next chunk
  heap_alloc(HEAP_SIZE + 1);                                        // a block of its own, unreachable
  Vector* v = alloc_vector(3);
  Value vec = tag_record(v, TAG_VECTOR);
  v->elements[0] = shared;
  v->elements[1] = vec;  // holds itself
  v->elements[2] = make_closure(sym("params"), make_pair(sym("body"), VAL_NIL), global_env);
  define("late", vec);
  heap_alloc(heap_limit - heap_ptr);
  define("early", make_int(7));  // a shadowed binding stays reachable
  ASSERT_FALSE(heap_is_one_chunk());

  uint64_t ptr_before = heap_ptr;
  CompactImage image;
  ASSERT_TRUE(compact_heap(&image));
  EXPECT_EQ(heap_ptr, ptr_before);  // nothing allocated
  Pairing p{image, {}, {}, {}, {}};
  p.run();

  // Packed: the copies tile the image with no gap, in the order the
  // records were made.
  std::vector<std::pair<std::pair<uint64_t, uint64_t>, uint64_t>> order;
  for (auto [o, n] : p.copy_of) order.push_back({made_at(o), n});
  std::sort(order.begin(), order.end());
  uint64_t next = heap_base;
  for (auto& [made, n] : order) {
    EXPECT_EQ(n, next) << "record made in chunk " << made.first;
    next = n + p.size_at[n];
  }
  EXPECT_EQ(next, heap_base + image.used);
  free_compact_image(&image);
}

TEST_F(CompactingSave, RefusesARecordOutsideTheHeap) {
  static Pair outside = {make_int(1), VAL_NIL};
  heap_alloc(heap_limit - heap_ptr);
  define("stray", make_pair(make_int(0), tag_record(&outside, TAG_PAIR)));
  CompactImage image;
  EXPECT_FALSE(compact_heap(&image));
  EXPECT_EQ(image.bytes, nullptr);
}

TEST_F(CompactingSave, RefusesLiveDataOfAChunkOrMore) {
  heap_alloc(heap_limit - heap_ptr);
  Vector* v = alloc_vector(HEAP_SIZE / 8);  // a block of its own
  for (uint64_t i = 0; i < v->count; i++) v->elements[i] = make_int(0);
  define("huge", tag_record(v, TAG_VECTOR));
  CompactImage image;
  EXPECT_FALSE(compact_heap(&image));
  EXPECT_EQ(image.bytes, nullptr);
}

}  // namespace
