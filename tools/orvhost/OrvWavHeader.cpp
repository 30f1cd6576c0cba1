/*
 * Finds how many frames a WAV header promises by walking its chunks, without reading the samples.
 * The result is empty when the file cannot be read, is not RIFF/WAVE, or lacks a data chunk with a
 * usable fmt chunk before it.
 */
#include "OrvWavHeader.h"

#include <cstring>
#include <fstream>

namespace orvhost {

namespace {

uint32_t littleEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = value << 8 | bytes[i];
  }
  return value;
}

}  // namespace

std::optional<int64_t> announcedFrames(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char riff[12];
  if (!file.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  uint32_t blockAlign = 0;
  unsigned char chunk[8];
  while (file.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
    const uint32_t size = littleEndian(chunk + 4, 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (blockAlign == 0) {
        return std::nullopt;
      }
      // Integer division drops an incomplete frame: 1003 bytes at 4 per frame give 250.
      return size / blockAlign;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char format[16];
      if (!file.read(reinterpret_cast<char*>(format), sizeof format)) {
        return std::nullopt;
      }
      blockAlign = littleEndian(format + 12, 2);
      // The first 16 bytes are already read; the size test above keeps this difference from
      // wrapping below zero.
      file.seekg(static_cast<std::streamoff>(size - sizeof format), std::ios::cur);
    } else {
      file.seekg(static_cast<std::streamoff>(size), std::ios::cur);
    }
    // Chunks are padded to an even length.
    if (size % 2 != 0) {
      file.seekg(1, std::ios::cur);
    }
  }
  return std::nullopt;
}

}  // namespace orvhost
