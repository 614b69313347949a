// The image check's list of symbols, which the resume's symbol table is
// made from: an image of the heap as it stands holds the keyword records
// start-up made first, also those nothing reachable names, and the list
// must give them back so that the resume does not intern them anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fresh_interpreter.hpp"
#include "io/snapshot/snapshot_check.hpp"
#include "runtime/env.hpp"
#include "runtime/heap.hpp"
#include "runtime/symbols.hpp"

namespace {

using SnapshotCheck = FreshInterpreter;

// The heap as it stands, as an image.
std::vector<unsigned char> image_of_heap() {
  const unsigned char* start = reinterpret_cast<const unsigned char*>(heap_base);
  return std::vector<unsigned char>(start, start + (heap_ptr - heap_base));
}

std::vector<Value> listed_symbols(const std::vector<unsigned char>& image) {
  ImageSymbols symbols{};
  EXPECT_TRUE(check_image_and_list_symbols(image.data(), heap_base, image.size(),
                                           reinterpret_cast<uint64_t>(global_env), &symbols));
  std::vector<Value> listed(symbols.items, symbols.items + symbols.count);
  free_image_symbols(&symbols);
  return listed;
}

bool holds(const std::vector<Value>& list, Value v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

TEST_F(SnapshotCheck, StartUpPlacesAreWhereStartUpPutTheKeywords) {
  KeywordRecordPlace places[KEYWORD_COUNT];
  list_keyword_start_places(places);
  size_t i = 0;
#define KEYWORD_AT(id, name, role) \
  EXPECT_EQ(sym_##id##_val, heap_base + places[i++].offset + TAG_SYM) << name;
  KEYWORD_LIST(KEYWORD_AT)
#undef KEYWORD_AT
}

// No builtin's binding reaches a keyword, yet every one is listed.
TEST_F(SnapshotCheck, ListsTheKeywordsNothingReachableNames) {
  std::vector<Value> listed = listed_symbols(image_of_heap());
#define KEYWORD_LISTED(id, name, role) EXPECT_TRUE(holds(listed, sym_##id##_val)) << name;
  KEYWORD_LIST(KEYWORD_LISTED)
#undef KEYWORD_LISTED
  EXPECT_EQ(std::count(listed.begin(), listed.end(), sym_define_val), 1);
}

// A record at a keyword's place that does not hold its name, or an image
// too short to hold it, is not taken for the keyword.
TEST_F(SnapshotCheck, LeavesOutAPlaceThatHoldsNoKeyword) {
  std::vector<unsigned char> image = image_of_heap();
  image[sym_define_val - TAG_SYM - heap_base + 1] = 'D';
  std::vector<Value> listed = listed_symbols(image);
  EXPECT_FALSE(holds(listed, sym_define_val));
  EXPECT_TRUE(holds(listed, sym_setbang_val));

  std::vector<unsigned char> whole = image_of_heap();
  std::vector<unsigned char> cut(whole.begin(), whole.begin() + (sym_define_val - TAG_SYM - heap_base));
  global_env = nullptr;
  listed = listed_symbols(cut);
  EXPECT_TRUE(holds(listed, sym_if_val));
  EXPECT_FALSE(holds(listed, sym_define_val));
}

}  // namespace
