/*
 * Keeps the memory that an entry point needs between calls and passes it in on each one. The
 * constructor sizes the state block by entry point and the ring by a coefficient word, all zeroed;
 * process then runs one block, and the typed wrappers describe interleaved samples for it.
 * Successive blocks must go through the same Stream, in order, to continue the audio.
 */
#include "OrvStream.h"

#include <utility>

namespace orvhost {

BufferStruct interleavedBuffer(void* data, int32_t channels, int32_t format) {
  BufferStruct b{};
  const int32_t sampleBytes = format == kFormatInt16 ? 2 : 4;
  for (int32_t c = 0; c < 2; ++c) {
    // With one channel both descriptors point at the same samples; in 16-bit stereo, channel 1
    // starts 2 bytes in. The stride counts samples, not bytes.
    const int32_t offset = c < channels ? c : 0;
    b.channel[c].data = static_cast<unsigned char*>(data) + offset * sampleBytes;
    b.channel[c].stride = channels;
    b.channel[c].format = format;
  }
  return b;
}

int32_t stateWords(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::Chs:
      return kChsStateWords;
    case EntryPoint::Chm:
      return kChmStateWords;
    case EntryPoint::Nqs:
      return kNqsStateWords;
  }
  return 0;
}

int32_t ringSizeWord(EntryPoint entry) {
  return entry == EntryPoint::Nqs ? int32_t{kNqsCoefRingSize} : int32_t{kChCoefRingSize};
}

Stream::Stream(OrvProcFunction* function, EntryPoint entry, std::vector<uint32_t> coefs)
    : function_(function), entry_(entry), coefs_(std::move(coefs)) {
  states_.assign(static_cast<size_t>(stateWords(entry)), 0u);
  const int32_t ringSize = static_cast<int32_t>(coefs_[static_cast<size_t>(ringSizeWord(entry))]);
  // At least one cell is allocated, so data() points at real storage. Changing the size word later
  // through coefs() does not resize the ring.
  ring_.assign(static_cast<size_t>(ringSize > 0 ? ringSize : 1), 0u);
  ext_.ring = ring_.data();
  ext_.errorHistory = errorHistory_.data();
}

int32_t Stream::process(const BufferStruct& input, int32_t channels, int32_t frames, const BufferStruct& output) {
  // Stays -1 if the entry point writes no count.
  int32_t framesDone = -1;
  // Set again on each call, because copying or moving the Stream, or resizing ring(), can leave
  // the stored pointers aimed at old storage.
  ext_.ring = ring_.data();
  ext_.errorHistory = errorHistory_.data();
  function_(&input, channels, frames, &output, 0, &framesDone, coefs_.data(), states_.data(), &ext_);
  return framesDone;
}

void Stream::processFloat(const float* input, float* output, int32_t channels, int32_t frames) {
  const BufferStruct in = interleavedBuffer(const_cast<float*>(input), channels, kFormatFloat32);
  const BufferStruct out = interleavedBuffer(output, channels, kFormatFloat32);
  process(in, channels, frames, out);
}

void Stream::processInt16(const int16_t* input, int16_t* output, int32_t channels, int32_t frames) {
  const BufferStruct in = interleavedBuffer(const_cast<int16_t*>(input), channels, kFormatInt16);
  const BufferStruct out = interleavedBuffer(output, channels, kFormatInt16);
  process(in, channels, frames, out);
}

}  // namespace orvhost
