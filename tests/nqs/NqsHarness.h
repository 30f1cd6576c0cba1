// Host memory for OrvNQSproc calls, calls of the deliverable and of the
// reference model on that memory, and word-by-word comparison of results.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "NqsReference.h"
#include "OrvInterface.h"
#include "OrvUntouched.h"

namespace orvtest {

// What a stream keeps between calls: coefficient and state blocks, ring
// and error history.
struct HostMemory {
  std::vector<uint32_t> coefs = std::vector<uint32_t>(kNqsCoefWords, 0u);
  std::vector<uint32_t> states = std::vector<uint32_t>(kNqsStateWords, 0u);
  std::vector<uint32_t> ring;
  std::array<double, 8> history{};

  float coefFloat(int word) const;
  void setCoef(int word, float value);
  void setCoef(int word, int32_t value);
  float stateFloat(int word) const;
  int32_t stateInt(int word) const;
  double releaseState() const;
  void setState(int word, float value);
  void setState(int word, int32_t value);
  void setReleaseState(double value);
};

constexpr uint32_t kMxcsrStatusFlags = 0x3Fu;
constexpr uint32_t kMxcsrFlushToZero = 0x8000u;
constexpr uint32_t kMxcsrDenormalsAreZero = 0x40u;

// The samples of one call. Channel c's sample k lies at offset[c] +
// k * stride[c] samples of the format in a storage of 32-bit cells.
struct Block {
  int32_t channels = 2;
  int32_t frames = 0;
  int32_t format = kFormatFloat32;  // the input's channel-0 format word
  int32_t inOffset[2] = {0, 1};
  int32_t inStride[2] = {2, 2};
  int32_t outOffset[2] = {0, 1};
  int32_t outStride[2] = {2, 2};
  bool inPlace = false;  // the output descriptors point at the input samples
  std::vector<uint32_t> input;
  std::vector<uint32_t> output;

  // Interleaved channels; storage for `frames` frames (at least one), the
  // output filled with kUntouchedWord (16-bit samples: kUntouchedInt16).
  static Block interleaved(int32_t channels, int32_t frames, int32_t format);
  void allocate(int32_t framesToHold);

  void setInput(int channel, int32_t k, float value);
  void setInput(int channel, int32_t k, int16_t value);
  float outputFloat(int channel, int32_t k) const;
  int16_t outputInt16(int channel, int32_t k) const;
  uint32_t outputFloatBits(int channel, int32_t k) const;
};

// A stream that passes samples through: no look-ahead, a transparent
// smoother, a threshold far above full scale, gains of -1.0, no dither, no
// noise shaping, rounding to nearest (quantum 1), no mask, meterDecay 0.5,
// all states and the ring zero. A value on the 24-bit grid leaves unchanged,
// in the same frame.
HostMemory transparentStream();

// A float block whose samples are the given values at the 24-bit scale
// (each divided by 2^23, exactly); `channel1` may be empty.
Block gridBlock(int32_t channels, const std::vector<float>& channel0, const std::vector<float>& channel1 = {});
// The float output sample at the 24-bit scale (times 2^23).
double gridOutput(const Block& block, int channel, int32_t k);

// Calls through the deliverable; misalignment 4, 8 or 12 calls with the
// stack that far past a multiple of 16. Returns what framesDone received.
int32_t callLibrary(HostMemory& host, Block& block, int misalignment = 0);
uint32_t mxcsrAfterLastCall();

// Calls the reference model under the denormal mode of the deliverable
// being tested, starting from the caller's MXCSR.
int32_t callModel(DoubleSteps steps, HostMemory& host, Block& block);

// The MXCSR that a call of the deliverable runs under, from the caller's.
uint32_t mxcsrInsideCall(uint32_t callerMxcsr);
bool processorSupportsDenormalsAreZero();

// Every word that differs, described; empty when the results agree bit for bit.
std::vector<std::string> differences(const HostMemory& actual, const Block& actualBlock, const HostMemory& expected,
                                     const Block& expectedBlock);

// For builds whose doubles run on the x87 unit: differences from the SSE2
// model, each checked to be of the size that double rounding gives.
struct RoundingTally {
  int calls = 0;
  int callsWithDifferences = 0;
  int historyWords = 0;
  int releaseStates = 0;
  int meterWords = 0;
  int keptDenormals = 0;  // a meter the SSE2 model flushed to zero
  int otherStateWords = 0;
  int ringCells = 0;
  int samples = 0;
  std::vector<std::string> tooLarge;
  void add(const HostMemory& actual, const Block& actualBlock, const HostMemory& expected, const Block& expectedBlock);
  std::string summary() const;
};

const char* stateWordName(int word);

}  // namespace orvtest
