// The reader: turns the bytes of the current input source into data.
//
// The source is standard input, read in blocks of up to 64 KB into
// input_buf as bytes are needed, or (while "load" runs) the text of a
// file, whose end is the end of input. A caller switches sources by saving
// the current one (input_save), installing its own, and restoring the
// saved one; the reader keeps no other state between calls of scheme_read.
#pragma once

#include <cstdint>

#include "../runtime/value.hpp"
#include "places.hpp"

constexpr int64_t INPUT_BUF_SIZE = 65536;

extern unsigned char input_buf[INPUT_BUF_SIZE];
extern const unsigned char* input_buf_ptr;
extern int64_t input_pos;
extern int64_t input_end;
extern uint64_t input_is_file;

// The saved state of an input source (see "load"); in the traced build,
// with the line the reader is on (places.hpp).
struct InputSource {
  const unsigned char* buf_ptr;
  int64_t pos;
  int64_t end;
  uint64_t is_file;
#ifdef BW_TRACE
  PlaceCursor places = {};  // a source given without one is not recorded
#endif
};

InputSource input_save();
void input_restore(const InputSource& saved);
void input_install_image(const unsigned char* image, int64_t length);

// Reads one datum into `out`. Returns false at end of input.
bool scheme_read(Value* out);
