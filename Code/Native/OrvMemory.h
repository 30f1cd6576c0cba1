// Access to host memory: samples, ring cells and block words.
//
// Host blocks are arrays of 32-bit words typed by position, and a ring cell
// holds a float or an int32 by its current role, so every access goes
// through memcpy: defined for any type and alignment, and compiled to a
// single move. Floats that must keep their exact bits (a signalling NaN
// copied through) are moved as uint32_t, never through a float register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define ORV_INLINE inline __attribute__((always_inline))

namespace orv {

// The byte offset of element `index`, signed: a negative stride steps
// backwards from `base` (an unsigned offset would wrap past the pointer).
template <class T>
ORV_INLINE ptrdiff_t byteOffset(int32_t index) {
  return static_cast<ptrdiff_t>(index) * static_cast<ptrdiff_t>(sizeof(T));
}

template <class T>
ORV_INLINE T load(const void* base, int32_t index) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char*>(base) + byteOffset<T>(index), sizeof(T));
  return value;
}

template <class T>
ORV_INLINE void store(void* base, int32_t index, T value) {
  std::memcpy(static_cast<unsigned char*>(base) + byteOffset<T>(index), &value, sizeof(T));
}

// A double over two 32-bit words, at any 4-byte boundary.
ORV_INLINE double loadDoubleAtWord(const void* words, int32_t word) {
  double value;
  std::memcpy(&value, static_cast<const unsigned char*>(words) + word * 4, sizeof value);
  return value;
}

ORV_INLINE void storeDoubleAtWord(void* words, int32_t word, double value) {
  std::memcpy(static_cast<unsigned char*>(words) + word * 4, &value, sizeof value);
}

ORV_INLINE float floatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

ORV_INLINE uint32_t bitsFromFloat(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// |v| with the sign bit cleared; no call, no x87 round trip of the bits.
ORV_INLINE float magnitude(float v) { return __builtin_fabsf(v); }

}  // namespace orv
