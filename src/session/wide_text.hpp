// Typed bytes as libedit's wide characters and back, so that every byte
// reaches the interpreter as it was typed, whatever the locale.
//
// A byte sequence that is a printable character of the locale, or any
// byte below 0x80, becomes that character. Every other byte (from 0x80 up
// in the C locale, a byte of an invalid sequence in UTF-8, a control
// character of the Latin-1 block, which libedit would take for a Meta key)
// becomes the private character ESCAPED_BYTE + byte, as Python's
// surrogateescape does: libedit inserts it as any character from 256 up,
// shows it as \U+DCxx, and it is encoded back to its own byte.
#pragma once

#include <cstddef>
#include <string>

constexpr wchar_t ESCAPED_BYTE = 0xDC00;

struct Decoded {
  wchar_t c;
  size_t length;  // bytes taken; 0: more bytes may complete a character
};

// The character that bytes[0, have) begins with. With `more_may_come`, a
// sequence that is the start of a character asks for more (length 0);
// otherwise it is given byte by byte.
Decoded decode_char(const char* bytes, size_t have, bool more_may_come);

std::wstring decode_text(const std::string& bytes);
std::string encode_text(const wchar_t* chars, size_t count);

// The longest prefix of `text`, at most `length` bytes, that ends where a
// character ends.
size_t character_boundary(const std::string& text, size_t length);

// A place on the screen, from the first row of what is drawn.
struct ScreenPlace {
  size_t row = 0;
  size_t column = 0;
};

// The bytes that draw `text` from `at` as libedit shows it on a terminal
// `columns` wide, `at` moved to where they end: a tab as blanks to the
// next multiple of 8, a control character as ^X, a character that cannot
// be shown (an escaped byte) as \U+XXXX, a character too wide for what is
// left of a row at the start of the next. A full row moves `at` to the
// next, as libedit's cursor goes; a newline starts a row.
std::string shown_text(const std::wstring& text, ScreenPlace* at, size_t columns);
