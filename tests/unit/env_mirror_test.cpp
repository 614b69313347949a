// The mirror's scan against a model of the chain walk it stands for, at
// every length and every place of the match, with keys that match and
// symbols that do not, in plain code and with vector compares.
#include <gtest/gtest.h>

#include <vector>

#include "fresh_interpreter.hpp"
#include "runtime/env.hpp"

namespace {

using Mirror = FreshInterpreter;

// Symbol words that share one key and differ above it, so that only the
// full word tells them apart, and one of another key.
constexpr Value WANTED = (uint64_t(0x1234) << 3) | TAG_SYM;
constexpr Value SAME_KEY = WANTED + (uint64_t(1) << 19);
constexpr Value OTHER = (uint64_t(0x4321) << 3) | TAG_SYM;
static_assert(sizeof(MirrorKey) == 1);

std::vector<Binding*> fill_mirror(const std::vector<Value>& symbols) {
  mirror_reset();
  std::vector<Binding*> made;
  Env chain = nullptr;
  for (Value symbol : symbols) {
    chain = env_define(symbol, make_int(int64_t(made.size())), chain);
    mirror_append(chain);
    made.push_back(chain);
  }
  return made;
}

// The search's order: the chain from the binding at `junction` (none at
// -1), then the bindings made after it, the newest first.
Binding* walk_model(const std::vector<Binding*>& made, Value wanted, int64_t junction) {
  for (int64_t place = junction; place >= 0; place--)
    if (made[place]->symbol == wanted) return made[place];
  for (int64_t place = int64_t(made.size()) - 1; place > junction; place--)
    if (made[place]->symbol == wanted) return made[place];
  return nullptr;
}

void expect_scans_agree(const std::vector<Value>& symbols, const char* what) {
  std::vector<Binding*> made = fill_mirror(symbols);
  for (int64_t junction = -1; junction < int64_t(made.size()); junction++) {
    Binding* want = walk_model(made, WANTED, junction);
    EXPECT_EQ(mirror_search_plain(WANTED, junction), want) << what << " junction " << junction;
    EXPECT_EQ(mirror_search_simd(WANTED, junction), want) << what << " junction " << junction;
  }
}

// Lengths up to past one step of vector compares, and past two.
bool is_tested_length(int length) { return length <= 70 || (length >= 120 && length <= 136) || length == 257; }

TEST_F(Mirror, ScanAtEveryLengthAndPlaceOfTheMatch) {
  for (int length = 0; length <= 257; length++) {
    if (!is_tested_length(length)) continue;
    for (int match = -1; match < length; match++) {
      std::vector<Value> symbols;
      for (int i = 0; i < length; i++) symbols.push_back(i == match ? WANTED : i % 3 ? OTHER : SAME_KEY);
      std::string what = "length " + std::to_string(length) + " match " + std::to_string(match);
      expect_scans_agree(symbols, what.c_str());
    }
  }
}

TEST_F(Mirror, ScanWithMatchesOnBothSidesOfTheJunction) {
  for (int length = 2; length <= 140; length += 3) {
    for (int low = 0; low < length; low += 7) {
      std::vector<Value> symbols(length, SAME_KEY);
      symbols[low] = WANTED;
      symbols[length - 1 - (low % 5)] = WANTED;
      expect_scans_agree(symbols, ("both sides, length " + std::to_string(length)).c_str());
    }
  }
}

// The walk that lookups take, from each global binding as a junction and
// from none, against the model: around one step's length, where the walk
// changes hands, and with the wanted symbol's key equal to that of the
// places below place 0 that a short mirror's step reads.
constexpr Value WANTED_KEY_ZERO = (uint64_t(0x7100) << 4) | TAG_SYM;
static_assert(mirror_key(WANTED_KEY_ZERO) == 0);

void expect_walks_agree(const std::vector<Value>& symbols, Value wanted, const std::string& what) {
  std::vector<Binding*> made = fill_mirror(symbols);
  for (int64_t junction = -1; junction < int64_t(made.size()); junction++) {
    Binding* from = junction < 0 ? nullptr : made[junction];
    EXPECT_EQ(mirror_walk_on(wanted, from), walk_model(made, wanted, junction)) << what << " junction " << junction;
  }
}

TEST_F(Mirror, WalkFromEveryJunctionAroundOneStep) {
  for (Value wanted : {WANTED, WANTED_KEY_ZERO}) {
    Value same_key = wanted + (uint64_t(1) << 19);
    for (int length : {1, 2, 63, 64, 65, 100, 127, 128, 129, 130, 200, 256, 257}) {
      for (int match : {-1, 0, length / 3, length / 2, length - 1}) {
        std::vector<Value> symbols;
        for (int i = 0; i < length; i++) symbols.push_back(i % 4 ? OTHER : same_key);
        if (match >= 0) symbols[match] = wanted;
        if (length > 1) symbols[(match + 1 + length / 4) % length] = wanted;  // a second, above or below
        expect_walks_agree(symbols, wanted,
                           "length " + std::to_string(length) + " match " + std::to_string(match));
      }
    }
  }
}

}  // namespace
