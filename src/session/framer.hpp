// Finds where each top-level datum of typed text ends, byte for byte as
// the interpreter's reader decides it, so that the session hands the
// interpreter whole data and nothing the reader would take as part of the
// next one.
//
// The reader's rules that matter here: blanks (space, tab, newline,
// carriage return) and `;` comments to the end of the line separate data;
// a `)` with no list open is skipped, also after a quote mark or a dotted
// tail's dot; `#` takes exactly one more byte, whatever it is; a string
// ends at its `"`, a backslash taking the byte after it; numbers end at
// the first byte that is not a digit; symbols end at a blank, a
// parenthesis, `"` or `;`, or after 250 bytes; inside a list a `.`
// followed by a blank or `)` starts a dotted tail, after whose datum the
// list ends whether or not a `)` follows; otherwise it starts a symbol
// that ends only at a space, a parenthesis or 250 bytes.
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

// Ends the unfinished datum as the end of input would (strings and lists
// closed, a missing quoted datum or dotted tail read as 0) and returns it.
std::string framer_close(Framer& framer);

// Forgets the unfinished datum.
void framer_clear(Framer& framer);
