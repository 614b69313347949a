// The printer: writes the external form of any Value to output_fd, each
// piece in a write request of its own, unbuffered.
#pragma once

#include <cstdint>

#include "../runtime/value.hpp"

extern uint64_t output_fd;
// The last byte written to each of the first descriptors, and the order of
// the writes, so that a program that prompts after the interpreter's
// output can tell whether what reached its terminal ended inside a line,
// through standard output or a port on the same terminal.
struct OutputMark {
  uint64_t serial;  // output_serial at the write; 0 before any
  unsigned char last_byte;
};
constexpr uint64_t OUTPUT_MARKS = 64;
extern OutputMark output_marks[OUTPUT_MARKS];
extern uint64_t output_serial;

void scheme_print(Value v);
void print_int64(int64_t n);
// Writes raw bytes to output_fd. Standard output whose reader has gone
// ends the run (die_broken_pipe); every other failed write is dropped.
void print_bytes(const void* bytes, uint64_t length);

// The longest decimal text of an int64_t: a sign and 19 digits.
constexpr int INT64_TEXT_MAX = 20;

// Decimal text of n into buf (at least INT64_TEXT_MAX bytes); returns its length.
int format_int64(int64_t n, char* buf);
// The same text placed so that it ends just before `end`; returns its first byte.
char* format_int64_backward(int64_t n, char* end);
