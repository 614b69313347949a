// The reader's byte classes: where blanks, numbers, symbols and dotted
// tails end or begin. The reader and the session's framer (which cuts
// typed text into data the way the reader will read it) both decide with
// these, so neither can change alone. It holds no heap and no state: the
// session program, which links nothing of the interpreter, includes it.
//
// A byte is an int here, END_OF_INPUT standing for the end of the input.
#pragma once

constexpr int END_OF_INPUT = -1;

// A symbol's longest; the byte after its 250th begins the next datum.
constexpr int SYMBOL_MAX = 250;

// Blanks separate data, as do comments from ";" to the end of the line.
constexpr bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr bool ends_symbol(int c) {
  switch (c) {
    case END_OF_INPUT: case ' ': case '\t': case '\n': case '\r':
    case '(': case ')': case '"': case ';':
      return true;
    default:
      return false;
  }
}

// Inside a list, the byte after a "." decides between a dotted tail and a
// symbol that begins with the "." and ends as ends_dot_symbol says.
// Written from is_blank: so the reader's list loop compiles to fewer
// instructions than with five comparisons in a row.
constexpr bool starts_dotted_tail(int c) {
  return (is_blank(c) && c != '\r') || c == ')' || c == END_OF_INPUT;
}

constexpr bool ends_dot_symbol(int c) {
  return c == END_OF_INPUT || c == ' ' || c == '(' || c == ')';
}
