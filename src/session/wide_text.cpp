/*
 * Turns typed bytes into wide characters and back, and works out how such text lands on the rows
 * of a terminal. decode_char settles one character at a time; decode_text and character_boundary
 * walk a string by the lengths it returns, and encode_text reverses the result. For drawing, one
 * ScreenPlace is handed down from shown_text to place, which alone handles wrapping at the right
 * edge. Each conversion starts from a fresh mbstate_t, so nothing carries over between calls.
 */
#include "wide_text.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

static bool is_escaped_byte(wchar_t c) { return c >= ESCAPED_BYTE && c <= ESCAPED_BYTE + 0xFF; }

// Whether the locale writes c back as exactly these bytes: a decoding
// that would come back changed must not be taken.
static bool encodes_as(wchar_t c, const char* bytes, size_t length) {
  char back[MB_LEN_MAX];
  mbstate_t state = {};
  size_t n = wcrtomb(back, c, &state);
  return n == length && memcmp(back, bytes, n) == 0;
}

Decoded decode_char(const char* bytes, size_t have, bool more_may_come) {
  unsigned char first = static_cast<unsigned char>(bytes[0]);
  Decoded escaped = {wchar_t(ESCAPED_BYTE + first), 1};
  if (first < 0x80) return {wchar_t(first), 1};
  wchar_t c;
  mbstate_t state = {};
  size_t used = mbrtowc(&c, bytes, have, &state);
  // In UTF-8 a lone 0xC3 gives -2: length 0 while more may come, else the escaped 0xDCC3. Once
  // `have` reaches MB_CUR_MAX no further byte could help, so the wait ends there.
  if (used == size_t(-2)) return more_may_come && have < size_t(MB_CUR_MAX) ? Decoded{0, 0} : escaped;
  // A decoded character inside the escape range is refused too, since encode_text would turn it
  // into a single byte.
  if (used == size_t(-1) || used == 0 || is_escaped_byte(c) || !encodes_as(c, bytes, used)) return escaped;
  // The Latin-1 block below 256 goes through libedit's key map, where a
  // character that is not printable is a Meta key.
  if (c < 0x100 && !iswprint(wint_t(c))) return escaped;
  return {c, used};
}

std::wstring decode_text(const std::string& bytes) {
  std::wstring text;
  for (size_t at = 0; at < bytes.size();) {
    // With `false` the length is at least 1, so the loop moves on at every step.
    Decoded d = decode_char(bytes.data() + at, bytes.size() - at, false);
    text += d.c;
    at += d.length;
  }
  return text;
}

std::string encode_text(const wchar_t* chars, size_t count) {
  std::string bytes;
  char one[MB_LEN_MAX];
  for (size_t i = 0; i < count; i++) {
    if (is_escaped_byte(chars[i])) {
      bytes += char(chars[i] - ESCAPED_BYTE);
      continue;
    }
    mbstate_t state = {};
    size_t n = wcrtomb(one, chars[i], &state);
    // A character the locale cannot encode is left out.
    if (n != size_t(-1)) bytes.append(one, n);
  }
  return bytes;
}

size_t character_boundary(const std::string& text, size_t length) {
  size_t at = 0;
  while (at < text.size()) {
    // For "a" and a two-byte character with length 2, the second step would end at 3, so the
    // result is 1.
    size_t next = at + decode_char(text.data() + at, text.size() - at, false).length;
    if (next > length) break;
    at = next;
  }
  return at;
}

// Puts a character `width` columns wide at `at`, on the next row when it
// does not fit on this one.
static void place(ScreenPlace* at, size_t width, size_t columns) {
  // At column 79 of 80, a character of width 2 moves down and ends at column 2, while one of width
  // 1 fills the row and leaves the place at column 0 of the next.
  if (at->column + width > columns) {
    at->row++;
    at->column = 0;
  }
  at->column += width;
  if (at->column >= columns) {
    at->row++;
    at->column = 0;
  }
}

static std::string shown_as(const std::string& form, ScreenPlace* at, size_t columns) {
  for (size_t i = 0; i < form.size(); i++) place(at, 1, columns);
  return form;
}

static std::string shown_character(wchar_t c, ScreenPlace* at, size_t columns) {
  if (c == L'\n') {
    at->row++;
    at->column = 0;
    return "\r\n";
  }
  if (c == L'\t') {
    std::string blanks;
    // The test comes after the first blank, so a tab at column 8 draws eight. Wrapping also ends
    // it: from column 17 of 20, three blanks reach column 0 of the next row.
    do blanks += shown_as(" ", at, columns);
    while (at->column % 8 != 0);
    return blanks;
  }
  // Setting bit 0x40 gives the letter: 0x01 is shown as ^A.
  if (c < 0x20 || c == 0x7f) return shown_as({'^', c == 0x7f ? '?' : char(c | 0x40)}, at, columns);
  if (!iswprint(wint_t(c))) {
    char code[16];
    snprintf(code, sizeof code, c > 0xFFFF ? "\\U+%05X" : "\\U+%04X", unsigned(c));
    return shown_as(code, at, columns);
  }
  // A combining character has width 0 and leaves the place where it was; a width of -1 counts as 0
  // as well.
  place(at, size_t(std::max(0, wcwidth(c))), columns);
  return encode_text(&c, 1);
}

std::string shown_text(const std::wstring& text, ScreenPlace* at, size_t columns) {
  std::string bytes;
  for (wchar_t c : text) bytes += shown_character(c, at, columns);
  return bytes;
}
