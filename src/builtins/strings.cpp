// Byte strings and characters. A character is a String of length 1; the
// character builtins look at the first byte of their argument. Every
// String returned is new, allocated once at its final size.
#include <cstring>

#include "../printer/printer.hpp"
#include "args.hpp"

// A one-byte string, its byte stored directly: a library copy of one
// byte costs more than the rest of the call.
static Value make_char(unsigned char byte) {
  String* s = alloc_string(1);
  s->bytes[0] = byte;
  return tag_record(s, TAG_STRING);
}

// First byte of a string; an empty string has none and is a bad argument.
static unsigned char arg_first_byte(Value& args, BuiltinIndex who) {
  String* s = arg_string(args, who);
  if (__builtin_expect(s->length == 0, 0)) bad_argument(who, tag_record(s, TAG_STRING));
  return s->bytes[0];
}

Value bi_stringp(Value args) { return make_bool(is_string(arg_any(args, BI_STRINGP))); }

Value bi_strlength(Value args) {
  return make_int(int64_t(arg_string(args, BI_STRLENGTH)->length));
}

Value bi_strref(Value args) {
  String* s = arg_string(args, BI_STRREF);
  int64_t k = arg_int(args, BI_STRREF);
  if (__builtin_expect(uint64_t(k) >= s->length, 0)) bad_argument(BI_STRREF, make_int(k));
  return make_char(s->bytes[k]);
}

Value bi_strappend(Value args) {
  String* a = arg_string(args, BI_STRAPPEND);
  String* b = arg_string(args, BI_STRAPPEND);
  String* r = alloc_string(a->length + b->length);
  memcpy(r->bytes, a->bytes, a->length);
  memcpy(r->bytes + a->length, b->bytes, b->length);
  return tag_record(r, TAG_STRING);
}

Value bi_streqp(Value args) {
  String* a = arg_string(args, BI_STREQP);
  String* b = arg_string(args, BI_STREQP);
  if (a->length != b->length) return VAL_FALSE;
  return make_bool(memcmp(a->bytes, b->bytes, a->length) == 0);
}

Value bi_numtostr(Value args) {
  char text[INT64_TEXT_MAX];
  char* end = text + sizeof text;
  const char* first = format_int64_backward(arg_int(args, BI_NUMTOSTR), end);
  String* s = alloc_string(uint64_t(end - first));
  for (unsigned char* to = s->bytes; first < end;) *to++ = static_cast<unsigned char>(*first++);  // a few bytes
  return tag_record(s, TAG_STRING);
}

// Optional "-", then decimal digits only; "" and "-" give 0. The value
// wraps into 61 bits as arithmetic does (unsigned, so no overflow).
Value bi_strtonum(Value args) {
  String* s = arg_string(args, BI_STRTONUM);
  const unsigned char* p = s->bytes;
  const unsigned char* end = p + s->length;
  bool negative = p < end && *p == '-';
  if (negative) p++;
  uint64_t value = 0;
  for (; p < end; p++) {
    unsigned digit = unsigned(*p) - '0';
    if (digit > 9) return VAL_FALSE;
    value = value * 10 + digit;
  }
  if (negative) value = 0 - value;
  return make_int(int64_t(value));
}

Value bi_chartoint(Value args) { return make_int(arg_first_byte(args, BI_CHARTOINT)); }

Value bi_inttochar(Value args) {
  return make_char(static_cast<unsigned char>(arg_int(args, BI_INTTOCHAR) & 0xff));
}

Value bi_charalphap(Value args) {
  unsigned char c = arg_first_byte(args, BI_CHARALPHAP);
  return make_bool((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

Value bi_charnump(Value args) {
  unsigned char c = arg_first_byte(args, BI_CHARNUMP);
  return make_bool(c >= '0' && c <= '9');
}

Value bi_charp(Value args) {
  Value v = arg_any(args, BI_CHARP);
  return make_bool(is_string(v) && string_of(v)->length == 1);
}

// Bytes start up to, not including, end, with 0 <= start <= end <= length.
Value bi_substr(Value args) {
  String* s = arg_string(args, BI_SUBSTR);
  int64_t start = arg_int(args, BI_SUBSTR);
  int64_t end = arg_int(args, BI_SUBSTR);
  if (start < 0 || uint64_t(start) > s->length) bad_argument(BI_SUBSTR, make_int(start));
  if (end < start || uint64_t(end) > s->length) bad_argument(BI_SUBSTR, make_int(end));
  return make_string(s->bytes + start, uint64_t(end - start));
}
