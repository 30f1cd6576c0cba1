// Bit copies for the suites and their reference models: floats and doubles
// as the words that hold them, and values of any type at a byte offset of
// host records and sample storage, so that every bit (NaN payloads too)
// survives.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvtest {

inline uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
inline uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }
inline float floatOf(uint32_t bits) { return std::bit_cast<float>(bits); }

// The value of type T that lies `byteOffset` bytes into `base`.
template <class T>
T loadAt(const void* base, size_t byteOffset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(base) + byteOffset, sizeof value);
  return value;
}

template <class T>
void storeAt(void* base, size_t byteOffset, T value) {
  std::memcpy(static_cast<unsigned char*>(base) + byteOffset, &value, sizeof value);
}

// Word `index` of a record of 32-bit words (a double spans two).
template <class T>
T wordAt(const void* words, int index) {
  return loadAt<T>(words, 4u * static_cast<size_t>(index));
}

template <class T>
void setWordAt(void* words, int index, T value) {
  storeAt(words, 4u * static_cast<size_t>(index), value);
}

}  // namespace orvtest
