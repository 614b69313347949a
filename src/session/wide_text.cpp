#include "wide_text.hpp"

#include <climits>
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
  if (used == size_t(-2)) return more_may_come && have < size_t(MB_CUR_MAX) ? Decoded{0, 0} : escaped;
  if (used == size_t(-1) || used == 0 || is_escaped_byte(c) || !encodes_as(c, bytes, used)) return escaped;
  // The Latin-1 block below 256 goes through libedit's key map, where a
  // character that is not printable is a Meta key.
  if (c < 0x100 && !iswprint(wint_t(c))) return escaped;
  return {c, used};
}

std::wstring decode_text(const std::string& bytes) {
  std::wstring text;
  for (size_t at = 0; at < bytes.size();) {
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
    if (n != size_t(-1)) bytes.append(one, n);
  }
  return bytes;
}

size_t character_boundary(const std::string& text, size_t length) {
  size_t at = 0;
  while (at < text.size()) {
    size_t next = at + decode_char(text.data() + at, text.size() - at, false).length;
    if (next > length) break;
    at = next;
  }
  return at;
}
