#include "framer.hpp"

#include <utility>

#include "../reader/syntax.hpp"

namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

// A datum ended just before `end`: the quotes waiting for it are complete
// too, a dotted tail now waits for its ")", and at top level the whole
// datum is ready.
void datum_ended(Framer& f, size_t end, Spans& ready) {
  while (!f.frames.empty()) {
    Frame& top = f.frames.back();
    if (top == Frame::QUOTE) {
      f.frames.pop_back();
      continue;
    }
    if (top == Frame::DOT_TAIL) top = Frame::DOT_CLOSE;
    return;
  }
  ready.push_back({f.datum_start, end});
  f.in_datum = false;
}

// Byte c at i begins a datum where the reader reads one.
void begin_datum(Framer& f, unsigned char c, size_t i) {
  if (f.frames.empty()) {
    f.datum_start = i;
    f.in_datum = true;
  }
  switch (c) {
    case '(':
      f.frames.push_back(Frame::LIST);
      f.list_starts.push_back(i);
      break;
    case '\'': f.frames.push_back(Frame::QUOTE); break;
    case '"': f.token = Token::STRING; break;
    case '#': f.token = Token::HASH; break;
    case '-': f.token = Token::MINUS; break;
    default:
      if (is_digit(c)) {
        f.token = Token::NUMBER;
      } else {
        f.token = Token::SYMBOL;
        f.symbol_length = 1;
      }
  }
}

// Byte c at i inside a token; false when the token ended before c, which
// must then be looked at again.
bool token_byte(Framer& f, unsigned char c, size_t i, Spans& ready) {
  switch (f.token) {
    case Token::COMMENT:
      if (c == '\n') f.token = Token::NONE;
      return true;
    case Token::STRING:
      if (c == '"') {
        f.token = Token::NONE;
        datum_ended(f, i + 1, ready);
      } else if (c == '\\') {
        f.token = Token::STRING_ESCAPE;
      }
      return true;
    case Token::STRING_ESCAPE:
      f.token = Token::STRING;
      return true;
    case Token::HASH:
      f.token = Token::NONE;
      datum_ended(f, i + 1, ready);
      return true;
    case Token::MINUS:
      if (is_digit(c)) {
        f.token = Token::NUMBER;
        return true;
      }
      f.token = Token::SYMBOL;
      f.symbol_length = 1;
      return false;
    case Token::NUMBER:
      if (is_digit(c)) return true;
      f.token = Token::NONE;
      datum_ended(f, i, ready);
      return false;
    case Token::SYMBOL:
    case Token::DOT_SYMBOL:
      if (f.token == Token::SYMBOL ? ends_symbol(c) : ends_dot_symbol(c)) {
        f.token = Token::NONE;
        datum_ended(f, i, ready);
        return false;
      }
      if (++f.symbol_length == SYMBOL_MAX) {
        f.token = Token::NONE;
        datum_ended(f, i + 1, ready);
      }
      return true;
    case Token::DOT:
      if (starts_dotted_tail(c)) {
        f.token = Token::NONE;
        f.frames.back() = Frame::DOT_TAIL;
      } else {
        f.token = Token::DOT_SYMBOL;
        f.symbol_length = 1;
      }
      return false;
    case Token::NONE:
      break;
  }
  return true;
}

// Byte c at i between tokens; false when c must be looked at again.
bool between_tokens(Framer& f, unsigned char c, size_t i, Spans& ready) {
  if (is_blank(c)) return true;
  if (c == ';') {
    f.token = Token::COMMENT;
    return true;
  }
  Frame top = f.frames.empty() ? Frame::QUOTE : f.frames.back();
  if (top == Frame::LIST) {
    if (c == ')') {
      f.frames.pop_back();
      f.list_starts.pop_back();
      datum_ended(f, i + 1, ready);
    } else if (c == '.') {
      f.token = Token::DOT;
    } else {
      begin_datum(f, c, i);
    }
    return true;
  }
  if (top == Frame::DOT_CLOSE) {
    f.frames.pop_back();
    f.list_starts.pop_back();
    bool closes = c == ')';
    datum_ended(f, closes ? i + 1 : i, ready);
    return closes;
  }
  // A datum comes next (top level, a quote, a dotted tail), and the
  // reader skips a ")" there.
  if (c != ')') begin_datum(f, c, i);
  return true;
}

void scan(Framer& f, Spans& ready) {
  while (f.scanned < f.text.size()) {
    unsigned char c = static_cast<unsigned char>(f.text[f.scanned]);
    bool used = f.token != Token::NONE ? token_byte(f, c, f.scanned, ready)
                                       : between_tokens(f, c, f.scanned, ready);
    if (used) f.scanned++;
  }
}

// Cuts the ready data out, and the blanks and comments before the datum
// still unfinished: only that datum's text stays.
std::vector<std::string> take_ready(Framer& f, const Spans& ready) {
  std::vector<std::string> data;
  for (auto [start, end] : ready) data.push_back(f.text.substr(start, end - start));
  size_t cut = f.in_datum ? f.datum_start : f.scanned;
  f.text.erase(0, cut);
  f.scanned -= cut;
  for (size_t& start : f.list_starts) start -= cut;
  f.datum_start = f.in_datum ? 0 : f.datum_start;
  return data;
}

// What the end of input would supply next to end the unfinished datum.
std::string closer(Framer& f) {
  switch (f.token) {
    case Token::STRING_ESCAPE:
      // The reader drops a backslash that the input ends after.
      f.text.pop_back();
      f.scanned--;
      f.token = Token::STRING;
      return "\"";
    case Token::STRING: return "\"";
    case Token::COMMENT: return "\n";
    case Token::NONE: break;
    default: return " ";
  }
  Frame top = f.frames.back();
  return top == Frame::LIST || top == Frame::DOT_CLOSE ? ")" : "0";
}

}  // namespace

std::vector<std::string> framer_add(Framer& framer, const std::string& more) {
  framer.text += more;
  Spans ready;
  scan(framer, ready);
  return take_ready(framer, ready);
}

bool framer_unfinished(const Framer& framer) { return framer.in_datum; }

int framer_open_lists(const Framer& framer) {
  int lists = 0;
  for (Frame frame : framer.frames) lists += frame != Frame::QUOTE;
  return lists;
}

bool framer_in_string(const Framer& framer) {
  return framer.token == Token::STRING || framer.token == Token::STRING_ESCAPE;
}

bool framer_in_token(const Framer& framer) { return framer.token != Token::NONE; }

size_t framer_innermost_list(const Framer& framer) {
  return framer.list_starts.empty() ? std::string::npos : framer.list_starts.back();
}

std::string framer_close(Framer& framer) {
  std::string datum;
  while (framer.in_datum) {
    for (const std::string& d : framer_add(framer, closer(framer))) datum = d;
  }
  framer_clear(framer);
  return datum;
}

void framer_clear(Framer& framer) { framer = Framer{}; }
