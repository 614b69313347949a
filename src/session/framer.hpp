// Finds where each top-level datum of typed text ends, byte for byte as
// the interpreter's reader decides it, so that the session hands the
// interpreter whole data and nothing the reader would take as part of the
// next one.
//
// The session links nothing of the interpreter, so this is a second
// reader. Its byte classes are the reader's own (reader/syntax.hpp); its
// order of decisions is the reader's recursion turned into a stack of
// frames that takes a byte at a time, since text comes a line at a time.
// tests/unit/framer_test.cpp reads random text with both and compares
// where each datum ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class Frame {
  LIST,       // inside a list, after "(": an element or ")" next
  QUOTE,      // after "'": the quoted datum next
  DOT_TAIL,   // after a dotted tail's ".": the tail datum next
  DOT_CLOSE,  // after the tail datum: blanks, then an optional ")"
};

enum class Token {
  NONE,
  COMMENT,
  STRING,
  STRING_ESCAPE,
  HASH,       // "#" read, its byte next
  MINUS,      // "-" read: a digit makes it a number
  NUMBER,
  SYMBOL,
  DOT_SYMBOL, // a symbol that began with "." inside a list
  DOT,        // "." read inside a list: the next byte decides
};

struct Framer {
  std::string text;         // typed text not yet handed on
  size_t scanned = 0;       // text[0, scanned) has been looked at
  std::vector<Frame> frames;
  std::vector<size_t> list_starts;  // where in text each open list's "(" is
  Token token = Token::NONE;
  int symbol_length = 0;
  size_t datum_start = 0;   // where the top-level datum being read began
  bool in_datum = false;
};

// Appends text and cuts every top-level datum it completes out of
// framer.text, in order.
std::vector<std::string> framer_add(Framer& framer, const std::string& more);

// Whether a datum has begun and not ended (the continuation prompt).
bool framer_unfinished(const Framer& framer);

// How many lists the unfinished datum holds open (the indentation of the
// next line), and whether its text ends inside a string (where a blank is
// part of the datum and a name is a file name).
int framer_open_lists(const Framer& framer);
bool framer_in_string(const Framer& framer);

// Whether its text ends inside a token. After a line's newline only a
// string or a symbol that began with "." inside a list (which a newline
// does not end) can be open, and a blank there would change what is read.
bool framer_in_token(const Framer& framer);

// Where in framer.text the innermost open list's "(" is; npos when no
// list is open.
size_t framer_innermost_list(const Framer& framer);

// Ends the unfinished datum as the end of input would (strings and lists
// closed, a missing quoted datum or dotted tail read as 0) and returns it.
std::string framer_close(Framer& framer);

// Forgets the unfinished datum.
void framer_clear(Framer& framer);
