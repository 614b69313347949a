// The session's framer against the reader it stands in for: random texts
// of the bytes the syntax cares about, read whole by scheme_read and fed
// to the framer a byte at a time, must end every datum at the same byte;
// what the framer closes at the end of the text must read as what the
// reader closes there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fresh_interpreter.hpp"
#include "reader/reader.hpp"
#include "session/framer.hpp"

namespace {

using FramerAgainstReader = FreshInterpreter;

const std::string PIECES[] = {
    " ", "\t", "\n", "\r", "(", "(", ")", ")", "'", "\"", "\"", "\\", ".", ".", ";",
    "#", "#t", "-", "7", "42", "x", "n", "ab", "\f", std::string(1, '\0'), "\xff",
};

// Symbols around the 250-byte stop: plain, after "-", and after "." (where
// inside a list it begins a symbol that only a space or parenthesis ends).
std::string long_symbol(std::mt19937& rng) {
  const char* starts[] = {"", "-", "."};
  return starts[rng() % 3] + std::string(244 + rng() % 12, 'y');
}

std::string random_text(std::mt19937& rng) {
  std::string text;
  for (uint32_t n = rng() % 40; n > 0; n--) {
    if (rng() % 64 == 0) text += long_symbol(rng);
    else text += PIECES[rng() % std::size(PIECES)];
  }
  return text;
}

const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The input position after each datum the reader reads, the last one
// closed by the end of the text.
std::vector<size_t> reader_ends(const std::string& text, Value* last) {
  input_install_image(bytes(text), int64_t(text.size()));
  std::vector<size_t> ends;
  Value datum;
  while (scheme_read(&datum)) {
    ends.push_back(size_t(input_pos));
    *last = datum;
  }
  return ends;
}

// Whether two read data are alike: strings by their bytes, symbols,
// integers and the fixed words by identity (what the reader gives, and
// "equal?" compares strings by identity).
bool same_datum(Value a, Value b) {
  if (a == b) return true;
  if (is_pair(a) && is_pair(b))
    return same_datum(car_(a), car_(b)) && same_datum(cdr_(a), cdr_(b));
  if (!is_string(a) || !is_string(b)) return false;
  const String* x = string_of(a);
  const String* y = string_of(b);
  return x->length == y->length && memcmp(x->bytes, y->bytes, x->length) == 0;
}

struct Framed {
  std::vector<size_t> ends;  // where each datum ends, the unfinished one at the text's end
  std::vector<std::string> data;
  std::string closed;        // the unfinished datum as framer_close gives it
};

// Fed a byte at a time, the framer returns at most one datum per byte, and
// its text then starts where the unfinished datum starts, so each datum's
// place in the whole text is known.
Framed frame_bytewise(const std::string& text) {
  Framed out;
  Framer framer;
  for (size_t i = 0; i < text.size(); i++) {
    size_t start = i - framer.text.size();
    std::vector<std::string> data = framer_add(framer, text.substr(i, 1));
    EXPECT_LE(data.size(), 1u);
    for (const std::string& d : data) {
      out.ends.push_back(start + d.size());
      out.data.push_back(d);
    }
  }
  if (framer_unfinished(framer)) {
    out.ends.push_back(text.size());
    out.closed = framer_close(framer);
  }
  return out;
}

std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += char(c);
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string listed(const std::vector<size_t>& ends) {
  std::string out;
  for (size_t e : ends) {
    out += ' ';
    out += std::to_string(e);
  }
  return out;
}

TEST_F(FramerAgainstReader, EveryDatumEndsAtTheSameByte) {
  std::mt19937 rng(30);
  for (int round = 0; round < 50000; round++) {
    std::string text = random_text(rng);
    Value last = VAL_VOID;
    std::vector<size_t> expected = reader_ends(text, &last);
    Framed framed = frame_bytewise(text);
    ASSERT_EQ(listed(framed.ends), listed(expected)) << "text: \"" << shown(text) << "\"";

    // The same text given at once is cut the same.
    Framer whole;
    std::vector<std::string> data = framer_add(whole, text);
    std::string closed = framer_unfinished(whole) ? framer_close(whole) : "";
    ASSERT_EQ(data, framed.data) << "text: \"" << shown(text) << "\"";
    ASSERT_EQ(closed, framed.closed) << "text: \"" << shown(text) << "\"";

    if (framed.closed.empty()) continue;
    Value closed_last = VAL_VOID;
    std::vector<size_t> closed_ends = reader_ends(framed.closed, &closed_last);
    ASSERT_EQ(closed_ends.size(), 1u) << "closed: \"" << shown(framed.closed) << "\"";
    ASSERT_TRUE(same_datum(closed_last, last))
        << "text: \"" << shown(text) << "\", closed: \"" << shown(framed.closed) << "\"";
  }
}

}  // namespace
