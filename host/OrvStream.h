// One stream of audio through one entry point: the host's coefficient and
// state blocks, ring and error history, kept between the calls that
// process the stream block by block.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "OrvLibrary.h"

namespace orvhost {

// Descriptors for interleaved samples: channel c starts c samples in and
// both channels step by `channels`.
BufferStruct interleavedBuffer(void* data, int32_t channels, int32_t format);

class Stream {
 public:
  // `coefs` are the entry point's coefficient words; the state block, the
  // ring (coefs' ring size) and the error history start all zero.
  Stream(OrvProcFunction* function, EntryPoint entry, std::vector<uint32_t> coefs);

  // One call of the entry point; returns what it wrote to framesDone.
  int32_t process(const BufferStruct& input, int32_t channels, int32_t frames, const BufferStruct& output);

  // Interleaved blocks of `channels` (1 or 2) samples per frame.
  void processFloat(const float* input, float* output, int32_t channels, int32_t frames);
  void processInt16(const int16_t* input, int16_t* output, int32_t channels, int32_t frames);

  EntryPoint entry() const { return entry_; }
  std::vector<uint32_t>& coefs() { return coefs_; }
  std::vector<uint32_t>& states() { return states_; }
  std::vector<uint32_t>& ring() { return ring_; }
  std::array<double, 8>& errorHistory() { return errorHistory_; }
  const std::vector<uint32_t>& states() const { return states_; }
  const std::vector<uint32_t>& ring() const { return ring_; }

 private:
  OrvProcFunction* function_;
  EntryPoint entry_;
  std::vector<uint32_t> coefs_;
  std::vector<uint32_t> states_;
  std::vector<uint32_t> ring_;
  std::array<double, 8> errorHistory_{};
  ExternStruct ext_{};
};

// Words of the entry point's state block.
int32_t stateWords(EntryPoint entry);
// The coefficient word that holds the ring size.
int32_t ringSizeWord(EntryPoint entry);

}  // namespace orvhost
