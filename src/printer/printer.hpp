// The printer: writes the external form of any Value to output_fd, each
// piece in a write request of its own, unbuffered.
#pragma once

#include <cstdint>

#include "../runtime/value.hpp"

extern uint64_t output_fd;
// The last byte written to standard output ("\n" before any), so that a
// program that prompts after the interpreter's output can tell whether
// that output ended inside a line.
extern unsigned char stdout_last_byte;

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
