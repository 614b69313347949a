// What the black-box tests cannot see: the encoding's fixed words, the
// allocator's arithmetic and the symbol table's buckets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fresh_interpreter.hpp"
#include "runtime/heap.hpp"
#include "runtime/symbols.hpp"
#include "runtime/value.hpp"

namespace {

using Runtime = FreshInterpreter;

Value intern(const char* name) {
  return intern_symbol(reinterpret_cast<const unsigned char*>(name), strlen(name));
}

uint64_t bucket_of(const char* name) {
  return symbol_hash(reinterpret_cast<const unsigned char*>(name), strlen(name)) &
         (SYM_HASH_SIZE - 1);
}

TEST(Encoding, FixedWords) {
  EXPECT_EQ(VAL_NIL, 5u);
  EXPECT_EQ(VAL_TRUE, 13u);
  EXPECT_EQ(VAL_FALSE, 21u);
  EXPECT_EQ(VAL_VOID, 29u);
  EXPECT_EQ(make_builtin(0), 4u);
  EXPECT_EQ(make_builtin(78), 628u);
  EXPECT_EQ(make_port(3), 8029u);
  EXPECT_TRUE(is_port(make_port(0)));
  EXPECT_FALSE(is_port(VAL_VOID));
}

TEST(Encoding, IntegersWrapTo61Bits) {
  EXPECT_EQ(make_int(0), 0u);
  EXPECT_EQ(int_of(make_int(-1)), -1);
  EXPECT_EQ(int_of(make_int(int64_t(1) << 60)), -(int64_t(1) << 60));
  EXPECT_EQ(int_of(make_int(INT_MAX61)), INT_MAX61);
  EXPECT_EQ(int_of(make_int(INT_MIN61)), INT_MIN61);
}

TEST_F(Runtime, AllocationRoundsToEightAndBlocksAreAdjacent) {
  uint64_t start = heap_ptr;
  uint64_t a = reinterpret_cast<uint64_t>(heap_alloc(1));
  EXPECT_EQ(heap_ptr, start + 8);
  uint64_t b = reinterpret_cast<uint64_t>(heap_alloc(8));
  EXPECT_EQ(heap_ptr, start + 16);
  uint64_t c = reinterpret_cast<uint64_t>(heap_alloc(9));
  EXPECT_EQ(heap_ptr, start + 32);
  EXPECT_EQ(a, start);
  EXPECT_EQ(b, start + 8);
  EXPECT_EQ(c, start + 16);
  EXPECT_EQ(c % 8, 0u);
}

TEST_F(Runtime, FirstChunkAtTheFixedAddress) {
  EXPECT_EQ(heap_base, HEAP_FIXED_BASE);
  EXPECT_EQ(heap_limit - heap_base, HEAP_SIZE);
}

TEST_F(Runtime, InterningTwiceAllocatesNothing) {
  Value first = intern("some-new-name");
  uint64_t before = heap_ptr;
  EXPECT_EQ(intern("some-new-name"), first);
  EXPECT_EQ(heap_ptr, before);
  EXPECT_NE(intern("Some-new-name"), first);
  EXPECT_NE(intern("set"), intern("set!"));
}

TEST_F(Runtime, KeywordBuckets) {
  EXPECT_EQ(bucket_of("quote"), 243u);
  EXPECT_EQ(bucket_of("if"), 52u);
  EXPECT_EQ(bucket_of("lambda"), 262u);
  EXPECT_EQ(bucket_of("or"), 262u);
  EXPECT_EQ(bucket_of("set!"), 978u);
  EXPECT_EQ(bucket_of("even?"), 978u);
  // "or" was interned after "lambda", so it heads the shared chain.
  EXPECT_EQ(tag_record(sym_hash_buckets[262]->name, TAG_SYM), sym_or_val);
  EXPECT_EQ(intern("lambda"), sym_lambda_val);
  EXPECT_EQ(intern("quote"), sym_quote_val);
}

// Every row of the keyword table caches the symbol of its own name, and
// every form keyword lies within the bounds the evaluator tests first.
TEST_F(Runtime, KeywordTableCachesEachName) {
#define KEYWORD_CHECK(id, name, role)                                    \
  EXPECT_EQ(intern(name), sym_##id##_val) << name;                       \
  if (KeywordRole::role == KeywordRole::FORM) {                          \
    EXPECT_TRUE(may_be_keyword(sym_##id##_val)) << name;                 \
  }
  KEYWORD_LIST(KEYWORD_CHECK)
#undef KEYWORD_CHECK
  EXPECT_FALSE(may_be_keyword(intern("a-name-interned-later")));
}

// After a resume whose image lacks some keywords, those are interned
// anew above it; the symbols between (the builtins' among them) must
// still be told apart from keywords by the bounds.
TEST_F(Runtime, KeywordBoundsSkipTheSymbolsBetweenSplitKeywords) {
  std::vector<Value> kept;
#define KEYWORD_KEEP(id, name, role) \
  if (sym_##id##_val != sym_define_val && sym_##id##_val != sym_setbang_val) kept.push_back(sym_##id##_val);
  KEYWORD_LIST(KEYWORD_KEEP)
#undef KEYWORD_KEEP
  Value plus = intern("+"), between = intern("a-name-of-the-image");
  kept.push_back(plus);
  kept.push_back(between);
  rebuild_symbol_table(kept.data(), kept.size());
  EXPECT_GT(sym_define_val, between);
  EXPECT_GT(sym_setbang_val, between);
#define KEYWORD_CHECK(id, name, role)                    \
  if (KeywordRole::role == KeywordRole::FORM) {          \
    EXPECT_TRUE(may_be_keyword(sym_##id##_val)) << name; \
  }
  KEYWORD_LIST(KEYWORD_CHECK)
#undef KEYWORD_CHECK
  EXPECT_FALSE(may_be_keyword(plus));
  EXPECT_FALSE(may_be_keyword(between));
  EXPECT_FALSE(may_be_keyword(intern("a-name-interned-later")));
}

TEST_F(Runtime, BlockEndingAtTheLimitGoesToANewChunk) {
  uint64_t base = heap_base;
  uint64_t limit = heap_limit;
  uint64_t room = heap_limit - heap_ptr;
  void* p = heap_alloc(room);  // would end exactly at the limit
  EXPECT_NE(reinterpret_cast<uint64_t>(p), limit - room);
  EXPECT_NE(heap_limit, limit);
  EXPECT_EQ(heap_ptr, reinterpret_cast<uint64_t>(p) + room);
  EXPECT_EQ(heap_base, base);
  EXPECT_FALSE(heap_is_one_chunk());
}

}  // namespace

namespace {

// The heap stops at its memory budget with the out-of-memory message
// instead of touching more than the machine has.
TEST(HeapBudget, GrowthPastTheBudgetEndsWithOutOfMemory) {
  EXPECT_EXIT(
      {
        heap_init();
        heap_alloc(HEAP_SIZE + 1);  // reads the machine's budget
        heap_budget = heap_mapped + HEAP_SIZE / 2;
        heap_alloc(HEAP_SIZE + 1);
      },
      ::testing::ExitedWithCode(1), "Error: out of memory");
}

}  // namespace

#ifdef BW_CHECKED_ACCESS
namespace {

// The checked build stops at a cast of a word to a record of another kind.
TEST(CheckedAccess, CastToAnotherKindOfRecordAborts) {
  EXPECT_DEATH(pair_of(make_int(1)), "a word with tag 0 cast to a record of tag 1");
  EXPECT_DEATH(vector_of(VAL_NIL), "a word with tag 5 cast to a record of tag 7");
  EXPECT_DEATH(closure_of(make_builtin(0)), "a word with tag 4 cast to a record of tag 3");
}

}  // namespace
#endif
