/*
 * Lets a test run the deliverable or the reference model on the same kind of memory and reports
 * how the results differ. Callers copy a HostMemory and a Block, pass one copy to callLibrary and
 * the other to callModel, then hand both pairs to differences or RoundingTally::add. The calls
 * write into the copies they are given, so stream state carries over to the next call. MXCSR
 * matters throughout: callLibrary checks and records it, while callModel sets it for the model and
 * then puts the caller's value back.
 */
#include "NqsHarness.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "OrvMisalignedCall.h"
#include "OrvTestBits.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

// Offsets count bytes, so a 16-bit sample can come from either half of a cell and a double from
// two neighbouring ones. Just a pointer goes on to loadAt, which leaves the caller to keep the
// offset inside the vector.
template <class T>
T cell(const std::vector<uint32_t>& storage, size_t byteOffset) {
  return loadAt<T>(storage.data(), byteOffset);
}

template <class T>
void setCell(std::vector<uint32_t>& storage, size_t byteOffset, T value) {
  storeAt(storage.data(), byteOffset, value);
}

size_t sampleBytes(int32_t format) { return format == kFormatInt16 ? 2u : 4u; }

// Positions count samples until the final multiply. With offset 1, stride 2 and k 3 the sample is
// 7, which is byte 14 for 16-bit data and byte 28 for float. The sum is formed in int32_t, so a
// negative position would turn into a huge size_t.
size_t byteOffset(int32_t offset, int32_t stride, int32_t k, int32_t format) {
  return static_cast<size_t>(offset + k * stride) * sampleBytes(format);
}

// Descriptors that point into the block's storage. Only the input's
// channel-0 format word should matter; the others carry a code of no format.
struct Descriptors {
  BufferStruct input{};
  BufferStruct output{};
  ExternStruct ext{};
};

// The descriptors hold raw pointers into the vectors, so nothing may resize host or block between
// this step and the end of the call.
Descriptors describe(HostMemory& host, Block& block) {
  Descriptors d;
  const size_t bytes = sampleBytes(block.format);
  std::vector<uint32_t>& out = block.inPlace ? block.input : block.output;
  const int32_t* outOffset = block.inPlace ? block.inOffset : block.outOffset;
  const int32_t* outStride = block.inPlace ? block.inStride : block.outStride;
  for (int c = 0; c < 2; ++c) {
    d.input.channel[c].data = reinterpret_cast<unsigned char*>(block.input.data()) + block.inOffset[c] * bytes;
    d.input.channel[c].stride = block.inStride[c];
    d.input.channel[c].format = c == 0 ? block.format : 7;
    d.output.channel[c].data = reinterpret_cast<unsigned char*>(out.data()) + outOffset[c] * bytes;
    d.output.channel[c].stride = outStride[c];
    d.output.channel[c].format = 7;
  }
  d.ext.ring = host.ring.data();
  d.ext.errorHistory = host.history.data();
  return d;
}

bool dazWanted() { return orvtest::deliverable().denormal == "ftz_daz"; }

}  // namespace

float HostMemory::coefFloat(int word) const { return cell<float>(coefs, 4u * word); }
// The argument's type decides the stored bits: 1 is kept as 0x00000001, 1.0f as 0x3F800000. A
// literal of the wrong type compiles and stores a different pattern.
void HostMemory::setCoef(int word, float value) { setCell(coefs, 4u * word, value); }
void HostMemory::setCoef(int word, int32_t value) { setCell(coefs, 4u * word, value); }
float HostMemory::stateFloat(int word) const { return cell<float>(states, 4u * word); }
int32_t HostMemory::stateInt(int word) const { return cell<int32_t>(states, 4u * word); }
double HostMemory::releaseState() const { return cell<double>(states, 4u * kNqsStateReleaseState); }
void HostMemory::setState(int word, float value) { setCell(states, 4u * word, value); }
void HostMemory::setState(int word, int32_t value) { setCell(states, 4u * word, value); }
void HostMemory::setReleaseState(double value) { setCell(states, 4u * kNqsStateReleaseState, value); }

Block Block::interleaved(int32_t channels, int32_t frames, int32_t format) {
  Block b;
  b.channels = channels;
  b.frames = frames;
  b.format = format;
  b.allocate(frames);
  return b;
}

// Sizes both buffers for the furthest sample of either layout. Three frames at offsets 0 and 1
// with stride 2 need 1 + 2 * 2 + 1 = 6 samples: 3 cells of 16-bit data or 6 of float. Earlier
// contents are overwritten, so setInput belongs after this call.
void Block::allocate(int32_t framesToHold) {
  const int32_t n = framesToHold > 0 ? framesToHold : 1;
  int32_t samples = 1;
  for (int c = 0; c < 2; ++c) {
    samples = std::max(samples, inOffset[c] + (n - 1) * inStride[c] + 1);
    samples = std::max(samples, outOffset[c] + (n - 1) * outStride[c] + 1);
  }
  const size_t cells = (static_cast<size_t>(samples) * sampleBytes(format) + 3u) / 4u;
  // Multiplying by 0x10001 copies a 16-bit pattern into both halves of a cell, as 0x1234 becomes
  // 0x12341234. The cast to uint16_t keeps a negative value's sign bits out of the upper half.
  const uint32_t untouched =
      format == kFormatInt16 ? 0x10001u * static_cast<uint16_t>(kUntouchedInt16) : kUntouchedWord;
  input.assign(cells, 0u);
  output.assign(cells, untouched);
}

void Block::setInput(int channel, int32_t k, float value) {
  setCell(input, byteOffset(inOffset[channel], inStride[channel], k, kFormatFloat32), value);
}

void Block::setInput(int channel, int32_t k, int16_t value) {
  setCell(input, byteOffset(inOffset[channel], inStride[channel], k, kFormatInt16), value);
}

float Block::outputFloat(int channel, int32_t k) const {
  return cell<float>(inPlace ? input : output,
                     byteOffset(inPlace ? inOffset[channel] : outOffset[channel],
                                inPlace ? inStride[channel] : outStride[channel], k, kFormatFloat32));
}

uint32_t Block::outputFloatBits(int channel, int32_t k) const {
  return cell<uint32_t>(inPlace ? input : output,
                        byteOffset(inPlace ? inOffset[channel] : outOffset[channel],
                                   inPlace ? inStride[channel] : outStride[channel], k, kFormatFloat32));
}

int16_t Block::outputInt16(int channel, int32_t k) const {
  return cell<int16_t>(inPlace ? input : output,
                       byteOffset(inPlace ? inOffset[channel] : outOffset[channel],
                                  inPlace ? inStride[channel] : outStride[channel], k, kFormatInt16));
}

// The length of channel0 sets the frame count. Values of channel1 past that length are dropped,
// and where it is shorter the samples keep the zero from allocate.
Block gridBlock(int32_t channels, const std::vector<float>& channel0, const std::vector<float>& channel1) {
  Block b = Block::interleaved(channels, static_cast<int32_t>(channel0.size()), kFormatFloat32);
  for (size_t k = 0; k < channel0.size(); ++k) {
    b.setInput(0, static_cast<int32_t>(k), channel0[k] * 0x1p-23f);
    if (k < channel1.size()) {
      b.setInput(1, static_cast<int32_t>(k), channel1[k] * 0x1p-23f);
    }
  }
  return b;
}

double gridOutput(const Block& block, int channel, int32_t k) {
  return static_cast<double>(block.outputFloat(channel, k)) * 0x1p23;
}

namespace {
uint32_t gMxcsrAfterLastCall = 0;
}  // namespace

uint32_t mxcsrAfterLastCall() { return gMxcsrAfterLastCall; }

HostMemory transparentStream() {
  HostMemory h;
  h.setCoef(kNqsCoefInputGain0, -1.0f);
  h.setCoef(kNqsCoefInputGain1, -1.0f);
  h.setCoef(kNqsCoefThreshold, 1000.0f);
  h.setCoef(kNqsCoefRelease, 0.0f);
  h.setCoef(kNqsCoefRingSize, 3);
  h.setCoef(kNqsCoefRampLength, 1);
  h.setCoef(kNqsCoefFlatLength, 0);
  h.setCoef(kNqsCoefSumShift, 0);
  h.setCoef(kNqsCoefLookahead, 0);
  h.setCoef(kNqsCoefOutputGain0, -1.0f);
  h.setCoef(kNqsCoefOutputGain1, -1.0f);
  h.setCoef(kNqsCoefGainExponent, 0);
  h.setCoef(kNqsCoefMeterDecay, 0.5f);
  h.setCoef(kNqsCoefDitherMode, 1);
  h.setCoef(kNqsCoefPatternStep, 0.0f);
  h.setCoef(kNqsCoefShapeCoef2, 0.0f);
  // The weight on the error one frame back is this coefficient plus one, so -1.0f turns it off and
  // 0.0f would not.
  h.setCoef(kNqsCoefShapeCoef1, -1.0f);
  h.setCoef(kNqsCoefQuantum, 1);
  h.setCoef(kNqsCoefDitherAmplitude, 0);
  h.setCoef(kNqsCoefOutputMask, -1);
  h.ring.assign(3, 0u);
  return h;
}

int32_t callLibrary(HostMemory& host, Block& block, int misalignment) {
  Descriptors d = describe(host, block);
  int32_t framesDone = -12345;
  OrvProcFunction* f = orvtest::entry(orvhost::EntryPoint::Nqs);
  const uint32_t before = _mm_getcsr();
  if (misalignment == 0) {
    f(&d.input, block.channels, block.frames, &d.output, 0u, &framesDone, host.coefs.data(), host.states.data(),
      &d.ext);
  } else {
    orvtest::callMisaligned(f, misalignment, &d.input, block.channels, block.frames, &d.output, &framesDone,
                            host.coefs.data(), host.states.data(), &d.ext);
  }
  const uint32_t after = _mm_getcsr();
  gMxcsrAfterLastCall = after;
  // A guarded deliverable must hand back the register unchanged, sticky status flags included.
  // Without a guard its arithmetic may leave flags set: 0x1F80 before and 0x1FA0 after (inexact
  // raised) passes the masked check but would fail the guarded one.
  if (orvtest::deliverable().hasGuard()) {
    EXPECT_EQ(after, before) << "MXCSR after an OrvNQSproc call";
  } else {
    EXPECT_EQ(after & ~kMxcsrStatusFlags, before & ~kMxcsrStatusFlags) << "MXCSR control bits";
  }
  return framesDone;
}

namespace {
__attribute__((target("fxsr"))) void saveProcessorState(unsigned char* image) { _fxsave(image); }
}  // namespace

// Bit 6 of the MXCSR mask, stored at byte 28 of the FXSAVE image, tells whether the
// denormals-are-zero bit may be set. A processor that stores a mask of 0 has the default mask
// 0xFFBF, in which bit 6 is also clear, so false is the right answer there too.
bool processorSupportsDenormalsAreZero() {
  // FXSAVE writes 512 bytes and faults unless the address is a multiple of 16.
  alignas(16) unsigned char image[512] = {};
  saveProcessorState(image);
  const uint32_t mask = loadAt<uint32_t>(image, 28);
  return (mask & 0x40u) != 0;
}

uint32_t mxcsrInsideCall(uint32_t callerMxcsr) {
  uint32_t v = callerMxcsr;
  if (orvtest::deliverable().hasGuard()) {
    v |= 0x8000u;
    // Loading MXCSR with a bit the processor does not support raises a fault, so wanting this mode
    // is not enough. From 0x1F80 the result is 0x9F80, or 0x9FC0 when the bit is added.
    if (dazWanted() && processorSupportsDenormalsAreZero()) {
      v |= 0x40u;
    }
  }
  return v;
}

int32_t callModel(DoubleSteps steps, HostMemory& host, Block& block) {
  Descriptors d = describe(host, block);
  int32_t framesDone = -12345;
  const uint32_t caller = _mm_getcsr();
  _mm_setcsr(mxcsrInsideCall(caller));
  referenceNqs(steps, &d.input, block.channels, block.frames, &d.output, &framesDone, host.coefs.data(),
               host.states.data(), &d.ext);
  // Putting back the whole register drops the flush mode and also the status flags the model
  // raised, so the test's own arithmetic and the next callLibrary start from the caller's value.
  _mm_setcsr(caller);
  return framesDone;
}

const char* stateWordName(int word) {
  static const char* const kNames[kNqsStateWords] = {
      "ringPos",           "historyPos",      "allpassState[0]",  "allpassState[1]",  "allpassState[2]",
      "allpassState[3]",   "allpassState[4]", "allpassState[5]",  "allpassState[6]",  "allpassState[7]",
      "allpassState[8]",   "allpassState[9]", "allpassState[10]", "allpassState[11]", "releaseState.low",
      "releaseState.high", "sumPrev2",        "word17",           "sumPrev1",         "word19",
      "gainMeter",         "levelIn0",        "holdIn0",          "levelIn1",         "holdIn1",
      "patternRamp",       "patternSign",     "ditherSeed",       "levelOut0",        "holdOut0",
      "levelOut1",         "holdOut1"};
  return word >= 0 && word < kNqsStateWords ? kNames[word] : "?";
}

namespace {

std::string hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

void compareCells(const char* what, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                  std::vector<std::string>& out) {
  if (a.size() != b.size()) {
    out.push_back(std::string(what) + ": sizes differ");
    return;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      out.push_back(std::string(what) + "[" + std::to_string(i) + "]: " + hex(a[i]) + ", expected " + hex(b[i]));
    }
  }
}

const std::vector<uint32_t>& samplesOf(const Block& b) { return b.inPlace ? b.input : b.output; }

}  // namespace

// Whole vectors are compared, including cells between strided samples, so a stray write inside the
// buffers is found as well as a wrong sample.
std::vector<std::string> differences(const HostMemory& actual, const Block& actualBlock, const HostMemory& expected,
                                     const Block& expectedBlock) {
  std::vector<std::string> out;
  for (int w = 0; w < kNqsStateWords; ++w) {
    if (actual.states[w] != expected.states[w]) {
      out.push_back(std::string("state ") + stateWordName(w) + ": " + hex(actual.states[w]) + ", expected " +
                    hex(expected.states[w]));
    }
  }
  compareCells("ring", actual.ring, expected.ring, out);
  for (int i = 0; i < 8; ++i) {
    if (bitsOf(actual.history[i]) != bitsOf(expected.history[i])) {
      out.push_back("history[" + std::to_string(i) + "]: " + std::to_string(actual.history[i]) + ", expected " +
                    std::to_string(expected.history[i]));
    }
  }
  compareCells("samples", samplesOf(actualBlock), samplesOf(expectedBlock), out);
  if (actualBlock.inPlace == false) {
    compareCells("input", actualBlock.input, expectedBlock.input, out);
  }
  return out;
}

namespace {

bool closeFloats(float a, float b, float relative) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::fabs(a - b) <= relative * std::fmax(std::fabs(a), std::fabs(b));
}

}  // namespace

// Both sides must stem from copies of the same stream and block, since the ring and sample loops
// take their lengths from the actual side.
void RoundingTally::add(const HostMemory& actual, const Block& actualBlock, const HostMemory& expected,
                        const Block& expectedBlock) {
  ++calls;
  bool any = false;
  auto note = [&](int& counter, bool tiny, const std::string& what) {
    ++counter;
    any = true;
    // Each difference is counted, but its text is kept just when it exceeds its bound, and for the
    // first 20 of them, so a broken build does not flood the report.
    if (!tiny && tooLarge.size() < 20) {
      tooLarge.push_back(what);
    }
  };
  for (int w = 0; w < kNqsStateWords; ++w) {
    if (actual.states[w] == expected.states[w]) continue;
    const std::string what = std::string("state ") + stateWordName(w);
    if (w == kNqsStateReleaseState || w == kNqsStateReleaseState + 1) {
      // The double spans two words. When the low word differs it has been noted already, so the
      // high word is skipped and one value counts once.
      if (w == kNqsStateReleaseState + 1 && actual.states[w - 1] != expected.states[w - 1]) continue;
      note(releaseStates, std::fabs(actual.releaseState() - expected.releaseState()) <= 1e-12, what);
    } else if (w >= kNqsStateLevelIn0 && w != kNqsStatePatternRamp && w != kNqsStatePatternSign &&
               w != kNqsStateDitherSeed) {
      // The remaining words from levelIn0 on are meters and get a tolerance. The ramp, sign and
      // seed in between go to the last branch, where a difference of one bit is too large.
      const float a = actual.stateFloat(w), e = expected.stateFloat(w);
      if (std::fabs(a) < FLT_MIN && std::fabs(e) < FLT_MIN) {
        note(keptDenormals, true, what);  // narrowed on the x87 unit, which flush-to-zero does not reach
      } else {
        note(meterWords, closeFloats(a, e, 1e-6f), what);
      }
    } else {
      note(otherStateWords, false, what);
    }
  }
  for (int i = 0; i < 8; ++i) {
    const double a = actual.history[i], e = expected.history[i];
    if (std::memcmp(&a, &e, 8) != 0) {
      note(historyWords, std::fabs(a - e) <= 1e-6, "history[" + std::to_string(i) + "]");
    }
  }
  for (size_t i = 0; i < actual.ring.size(); ++i) {
    if (actual.ring[i] != expected.ring[i]) note(ringCells, false, "ring[" + std::to_string(i) + "]");
  }
  const std::vector<uint32_t>& a = samplesOf(actualBlock);
  const std::vector<uint32_t>& e = samplesOf(expectedBlock);
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != e[i]) note(samples, false, "samples[" + std::to_string(i) + "]");
  }
  if (any) ++callsWithDifferences;
}

std::string RoundingTally::summary() const {
  char text[400];
  std::snprintf(text, sizeof text,
                "x87 doubles vs SSE2 model: %d of %d calls differ; words differing: history %d, releaseState %d, "
                "meters %d (denormal kept %d), other state %d, ring %d, samples %d",
                callsWithDifferences, calls, historyWords, releaseStates, meterWords, keptDenormals, otherStateWords,
                ringCells, samples);
  return text;
}

}  // namespace orvtest
