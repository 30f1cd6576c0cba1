#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "KQFixedString.h"

namespace fixedstringtest {

// The base's destructor is protected; tests use it through this class.
class BufferString : public KQFixedStringBase {
 public:
  BufferString(char* storage, unsigned int storage_capacity) : KQFixedStringBase(storage, storage_capacity) {}
  using KQFixedStringBase::operator=;
};

// A string over a buffer that the test owns. The whole buffer is prefilled, so
// that stale bytes can be recognised and a write past the storage's last byte
// (index capacity) shows up in the bytes after it.
struct StringOverBuffer {
  static constexpr unsigned int kBufferSize = 80;
  static constexpr char kFill = '#';

  explicit StringOverBuffer(unsigned int capacity) : bytes(filled()), str(bytes.data(), capacity), cap(capacity) {}
  StringOverBuffer(unsigned int capacity, const std::string& initial) : StringOverBuffer(capacity) {
    str.assign(initial.data(), static_cast<unsigned int>(initial.size()));
  }
  StringOverBuffer(const StringOverBuffer&) = delete;
  StringOverBuffer& operator=(const StringOverBuffer&) = delete;

  // The text as bytes, embedded NULs included.
  std::string text() { return std::string(str.peek(), str.size()); }

  // The terminator is at the end of the text.
  bool terminated() const { return bytes[str.size()] == '\0'; }

  // Nothing was written after the storage's last byte.
  bool beyond_storage_untouched() const {
    for (std::size_t i = cap + 1; i < bytes.size(); ++i) {
      if (bytes[i] != kFill) {
        return false;
      }
    }
    return true;
  }

  static std::array<char, kBufferSize> filled() {
    std::array<char, kBufferSize> b;
    b.fill(kFill);
    return b;
  }

  std::array<char, kBufferSize> bytes;
  BufferString str;
  unsigned int cap;
};

}  // namespace fixedstringtest
