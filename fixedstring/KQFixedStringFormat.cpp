// Number formatting and the operator<< family.

#include <cstdio>

#include "KQFixedString.h"

namespace {

// Fixed-notation text of a double in a 32-byte buffer, at most 31 characters.
// On Windows the C99-conforming print of mingw-w64 is used, so that the digits
// match those of glibc rather than those of the system's runtime.
void format_fixed(char (&text)[32], double value, int precision) {
#if defined(__MINGW32__)
  __mingw_snprintf(text, sizeof text, "%.*f", precision, value);
#else
  std::snprintf(text, sizeof text, "%.*f", precision, value);
#endif
}

}  // namespace

void KQFixedStringBase::append_double_with_precision(double value, int precision) {
  char text[32];
  text[0] = '\0';
  format_fixed(text, value, precision);
  append(text);
}

void KQFixedStringBase::append_uint(unsigned long long value, int radix) {
  // Radix 0 would divide by zero and radix 1 would never end.
  if (radix < 2 || radix > 36) {
    terminate();
    return;
  }
  const unsigned long long base = static_cast<unsigned long long>(radix);
  char* const first_digit = m_end;
  // Least significant digit first, so a full text keeps the low-order digits.
  do {
    const unsigned int digit = static_cast<unsigned int>(value % base);
    push(static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10)));
    value /= base;
  } while (value != 0);
  terminate();
  reverse(first_digit, m_end);
}

// The 2011 Windows DLLs export the digit table of append_hex_binary as data
// named "hexdigits". The label gives the local static that linker name (C
// names carry a leading underscore on 32-bit Windows) and .globl makes it
// visible outside this file.
#if defined(_WIN32)
__asm__(".globl _hexdigits");
#define KQ_HEXDIGITS_LINKER_NAME __asm__("_hexdigits")
#else
#define KQ_HEXDIGITS_LINKER_NAME
#endif

void KQFixedStringBase::append_hex_binary(const unsigned char* data, unsigned int count) {
  static const char hexdigits[17] KQ_HEXDIGITS_LINKER_NAME = "0123456789ABCDEF";
  if (count == 0) {
    return;
  }
  for (unsigned int i = count; i != 0; --i) {
    const unsigned char byte = data[i - 1];
    push(hexdigits[byte >> 4]);
    push(hexdigits[byte & 15]);
  }
  terminate();
}

KQFixedStringBase& KQFixedStringBase::operator<<(char c) {
  append(c, 1u);
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator<<(const char* const text) {
  append(text);
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator<<(unsigned long long value) {
  append_uint(value, 10);
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator<<(unsigned int value) {
  append_uint(value, 10);
  return *this;
}

// unsigned long has the width of unsigned int on every 32-bit target.
KQFixedStringBase& KQFixedStringBase::operator<<(unsigned long value) {
  return *this << static_cast<unsigned int>(value);
}

KQFixedStringBase& KQFixedStringBase::operator<<(long long value) {
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    push('-');
    // Two's-complement negation in unsigned arithmetic keeps the full
    // magnitude of the most negative value.
    magnitude = 0ull - magnitude;
  }
  append_uint(magnitude, 10);
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator<<(short value) { return *this << static_cast<long long>(value); }

KQFixedStringBase& KQFixedStringBase::operator<<(int value) { return *this << static_cast<long long>(value); }

// long has the width of int on every 32-bit target.
KQFixedStringBase& KQFixedStringBase::operator<<(long value) { return *this << static_cast<int>(value); }

KQFixedStringBase& KQFixedStringBase::operator<<(double value) {
  append_double_with_precision(value, 10);
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator<<(float value) {
  append_double_with_precision(static_cast<double>(value), 5);
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator<<(const KQFixedStringBase& other) {
  append(other.c_str());
  return *this;
}

KQFixedStringBase& KQFixedStringBase::operator<<(bool value) {
  append(value ? "true" : "false");
  return *this;
}
