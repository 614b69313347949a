// Where the traced reader says each list was read: the line of its "(",
// in the source the host or "load" named, through nested loads, a refill
// of standard input and a resume; lookups by address in any order; and
// the places' addresses carried through a compacting save.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fresh_interpreter.hpp"
#include "io/snapshot/snapshot_compact.hpp"
#include "reader/places.hpp"
#include "reader/reader.hpp"
#include "runtime/env.hpp"
#include "runtime/heap.hpp"
#include "runtime/records.hpp"
#include "runtime/symbols.hpp"

namespace {

// The text of the data the tests read: integers, symbols, strings, lists.
std::string show(Value v);

// Appends only: GCC 12 warns wrongly (-Wrestrict) about "literal" + a
// string made by a call.
std::string show_list(Value v) {
  std::string text = "(";
  text += show(car_(v));
  for (v = cdr_(v); is_pair(v); v = cdr_(v)) text.append(" ").append(show(car_(v)));
  if (v != VAL_NIL) text.append(" . ").append(show(v));
  return text.append(")");
}

std::string show(Value v) {
  if (is_pair(v)) return show_list(v);
  if (is_int(v)) return std::to_string(int_of(v));
  if (is_symbol(v)) return std::string(reinterpret_cast<const char*>(symbol_of(v)->name), symbol_of(v)->length);
  if (is_string(v))
    return std::string("\"").append(reinterpret_cast<const char*>(string_of(v)->bytes), string_of(v)->length).append("\"");
  if (v == VAL_NIL) return "()";
  return "?";
}

// Reads, and with `evaluate` evaluates, every datum of `text` as source
// `name` from line `first_line`.
void read_text(const std::string& text, const std::string& name, uint32_t first_line = 1, bool evaluate = true) {
  InputSource saved = input_save();
  input_install_image(reinterpret_cast<const unsigned char*>(text.data()), int64_t(text.size()));
  places_begin(places_add_source(name), first_line);
  Value datum;
  while (scheme_read(&datum))
    if (evaluate) eval_toplevel(datum);
  input_restore(saved);
}

// "LIST @ SOURCE:LINE" for every place, in the order recorded.
std::vector<std::string> recorded() {
  std::vector<std::string> lines;
  for (const Place& p : places_all())
    lines.push_back(show(tag_record(reinterpret_cast<void*>(p.address), TAG_PAIR)) + " @ " +
                    places_source_name(p.source) + ":" + std::to_string(p.line));
  return lines;
}

// "SOURCE:LINE" of the list `v`, "" when it has none.
std::string place_of(Value v) {
  Place p;
  if (!places_find(v, &p)) return "";
  return places_source_name(p.source) + ":" + std::to_string(p.line);
}

Value global(const char* name) {
  Value symbol = intern_symbol(reinterpret_cast<const unsigned char*>(name), strlen(name));
  return env_lookup_both(symbol, global_env);
}

Value body_of(const char* procedure) { return closure_of(global(procedure))->body; }

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

struct Places : FreshInterpreter {
  std::string dir;
  void SetUp() override {
    FreshInterpreter::SetUp();
    places_clear();
    char name[] = "/tmp/bw-places-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

struct LinesCase {
  const char* text;
  uint32_t first_line;
  std::vector<std::string> places;
};

const LinesCase LINES_CASES[] = {
    // A list's place is recorded when its first pair is made, after its
    // first element: the nested lists that begin it come first.
    {"(a\n (b\n  (c)) \"x\ny\" (d))\n; (no list\n'(e) () (f . (g))",
     1,
     {"(a (b (c)) \"x\ny\" (d)) @ t:1", "(b (c)) @ t:2", "(c) @ t:3", "(d) @ t:4", "(e) @ t:6", "(f g) @ t:6",
      "(g) @ t:6"}},
    {"((x)\n y)", 1, {"(x) @ t:1", "((x) y) @ t:1"}},
    {"\n(a\n(b))\n(", 5, {"(a (b)) @ t:6", "(b) @ t:7"}},
    // No pair, no place.
    {"( . x) () '()", 1, {}},
};

TEST_F(Places, EachListHasTheLineOfItsOpeningParenthesis) {
  for (const LinesCase& c : LINES_CASES) {
    places_clear();
    read_text(c.text, "t", c.first_line, false);
    EXPECT_EQ(recorded(), c.places) << c.text;
  }
}

TEST_F(Places, ALoadNamesItsFileAndTheOuterSourceGoesOnAtItsLine) {
  std::string inner = dir + "/inner.scm", outer = dir + "/outer.scm";
  write_file(inner, "\n(define (first-of x)\n  (car x))\n");
  write_file(outer, "(load \"" + inner + "\")\n(define (use y)\n  (list\n    (first-of y)))\n");
  read_text("(load \"" + outer + "\")\n(define (after)\n  (list 1))", "datum 1");
  Value use = body_of("use");
  EXPECT_EQ(place_of(body_of("first-of")), inner + ":3");
  EXPECT_EQ(place_of(use), outer + ":3");
  EXPECT_EQ(place_of(car_(cdr_(use))), outer + ":4");
  EXPECT_EQ(place_of(body_of("after")), "datum 1:3");
  EXPECT_EQ(places_sources(), (std::vector<std::string>{"datum 1", outer, inner}));
}

// Standard input comes in blocks of 64 KB: the lines of one block are
// counted before the next replaces it.
TEST_F(Places, LinesCountAcrossARefillOfStandardInput) {
  std::string path = dir + "/input.scm";
  write_file(path, "(p)\n" + std::string(70000, '\n') + "(x\n(y))\n");
  int saved_stdin = dup(0), file = open(path.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  dup2(file, 0);
  close(file);
  InputSource saved = input_save();
  input_restore({input_buf, 0, 0, 0});
  places_begin(places_add_source("stdin"), 1);
  Value datum;
  while (scheme_read(&datum)) {
  }
  input_restore(saved);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"(p) @ stdin:1", "(x (y)) @ stdin:70002", "(y) @ stdin:70003"}));
}

// After a resume the heap is the image's: no place is known, and what is
// read after it, in the text or the file that resumed, is not recorded.
TEST_F(Places, AResumeLeavesNoPlaces) {
  std::string snapshot = dir + "/s.snap", resumer = dir + "/resumer.scm";
  write_file(resumer, "(portal-resume \"" + snapshot + "\")\n(define (h) (car 1))\n");
  const std::string programs[] = {
      "(portal-resume \"" + snapshot + "\")\n(define (g y)\n  (cdr y))",
      "(load \"" + resumer + "\")\n(define (g y)\n  (cdr y))",
  };
  for (const std::string& program : programs) {
    places_clear();
    read_text("(define (f x)\n  (car x))\n(portal-save \"" + snapshot + "\")", "datum 1");
    ASSERT_EQ(place_of(body_of("f")), "datum 1:2");
    read_text(program, "datum 2");
    EXPECT_EQ(place_of(body_of("f")), "") << program;
    EXPECT_TRUE(places_all().empty()) << program;
    EXPECT_TRUE(places_sources().empty()) << program;
  }
}

TEST_F(Places, FoundByAddressInAnyOrder) {
  std::vector<Place> given = {{0x3000, 3, 0}, {0x1000, 1, 0}, {0x2000, 2, 1}};
  places_replace(given, {"a", "b"});
  read_text("(z)", "c", 9, false);
  ASSERT_EQ(places_all().size(), 4u);
  Place p;
  for (const Place& want : places_all()) {
    ASSERT_TRUE(places_find(want.address | TAG_PAIR, &p));
    EXPECT_EQ(p.line, want.line);
    EXPECT_EQ(p.source, want.source);
  }
  EXPECT_FALSE(places_find(0x1010, &p));
  EXPECT_FALSE(places_find(0x4000, &p));
  EXPECT_EQ(places_all()[0].address, 0x3000u);  // the order recorded
  EXPECT_EQ(places_source_name(2), "c");
  EXPECT_EQ(places_source_name(7), "");
}

// Whether `copy`, a word of the image, holds what `v` holds in the heap.
bool same_in_image(Value v, Value copy, const CompactImage& image) {
  if (tag_of(v) != tag_of(copy)) return false;
  if (!refers_to_record(v)) return v == copy;
  uint64_t offset = (copy & ~TAG_MASK) - heap_base;
  if (offset >= image.used) return false;
  const unsigned char* at = image.bytes + offset;
  switch (tag_of(v)) {
    case TAG_PAIR:
      return same_in_image(car_(v), load_word(at), image) && same_in_image(cdr_(v), load_word(at + 8), image);
    case TAG_SYM: return memcmp(symbol_of(v), at, 1 + symbol_of(v)->length) == 0;
    case TAG_STRING: return memcmp(string_of(v), at, 8 + string_of(v)->length) == 0;
    default: return false;  // the lists here hold nothing else
  }
}

TEST_F(Places, ACompactingSaveCarriesTheAddressesOfLiveLists) {
  read_text("(define keep '(1 (2 \"s\") x))\n(define (f x) (car x))\n'(garbage (list))", "a");
  heap_alloc(heap_limit - heap_ptr);  // the next chunk
  read_text("(define late '((a) b))", "b");
  // (f x) is gone but for its cdr, the closure's parameters.
  std::map<std::string, bool> live = {
      {"(define keep (quote (1 (2 \"s\") x)))", false}, {"(1 (2 \"s\") x)", true}, {"(2 \"s\")", true},
      {"(define (f x) (car x))", false},                {"(f x)", false},           {"(car x)", true},
      {"(garbage (list))", false},                      {"(list)", false},          {"(define late (quote ((a) b)))", false},
      {"((a) b)", true},                                {"(a)", true}};
  std::vector<uint64_t> addresses;
  for (const Place& p : places_all()) addresses.push_back(p.address);
  addresses.push_back(0x1000);  // outside the heap
  CompactImage image;
  ASSERT_TRUE(compact_heap(&image, addresses.data(), addresses.size()));
  ASSERT_EQ(places_all().size() + 1, addresses.size());
  EXPECT_EQ(addresses.back(), 0u);
  for (size_t i = 0; i < places_all().size(); i++) {
    Value list = tag_record(reinterpret_cast<void*>(places_all()[i].address), TAG_PAIR);
    std::string text = show(list);
    ASSERT_EQ(live.count(text), 1u) << text;
    if (!live[text]) {
      EXPECT_EQ(addresses[i], 0u) << text;
      continue;
    }
    EXPECT_NE(addresses[i], 0u) << text;
    EXPECT_TRUE(same_in_image(list, addresses[i] | TAG_PAIR, image)) << text;
  }
  free_compact_image(&image);
}

}  // namespace
