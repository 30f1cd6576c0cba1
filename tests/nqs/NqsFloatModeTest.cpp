// The floating-point mode of OrvNQSproc: a build with a guard gives the
// caller its MXCSR back unchanged (callLibrary checks that after every
// call of every test) and flushes denormals as its mode says; a build
// without one leaves the register to the caller. Also calls with the stack
// misaligned on purpose.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <vector>

#include "NqsHarness.h"
#include "NqsRandom.h"
#include "OrvSettings.h"
#include "OrvStream.h"
#include "OrvTestDeliverable.h"

namespace orvtest {
namespace {

constexpr uint32_t kDefaultMxcsr = 0x1F80u;
constexpr uint32_t kInexact = 0x20u;

// The register's denormal modes act on SSE arithmetic only.
bool floatsOnSse() { return orvtest::deliverable().isa != "x87"; }

// Restores the test's MXCSR when a case ends.
class MxcsrScope {
 public:
  explicit MxcsrScope(uint32_t value) : saved_(_mm_getcsr()) { _mm_setcsr(value); }
  ~MxcsrScope() { _mm_setcsr(saved_); }
  MxcsrScope(const MxcsrScope&) = delete;
  MxcsrScope& operator=(const MxcsrScope&) = delete;

 private:
  uint32_t saved_;
};

std::vector<uint32_t> callerModes() {
  const uint32_t roundTowardZero = 0x6000u;
  std::vector<uint32_t> modes = {kDefaultMxcsr, kDefaultMxcsr | kMxcsrFlushToZero, kDefaultMxcsr | 0x3Fu,
                                 kDefaultMxcsr | roundTowardZero};
  if (processorSupportsDenormalsAreZero()) {
    modes.push_back(kDefaultMxcsr | kMxcsrDenormalsAreZero);
    modes.push_back(kDefaultMxcsr | kMxcsrDenormalsAreZero | kMxcsrFlushToZero | 0x3Fu);
  }
  return modes;
}

// A limiting stream: the target gain -threshold / peak is inexact.
HostMemory limitingStream() {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefThreshold, 0.3f);
  return h;
}

TEST(NqsFloatMode, CallerKeepsItsRegister) {
  for (uint32_t caller : callerModes()) {
    for (int32_t format : {int32_t{kFormatFloat32}, int32_t{2}}) {
      const MxcsrScope scope(caller);
      HostMemory h = limitingStream();
      Block b = gridBlock(2, {0.7f * 8388608.0f, 0.1f}, {0.2f, -0.9f * 8388608.0f});
      b.format = format;
      callLibrary(h, b);  // checks the register after the call
      const uint32_t after = mxcsrAfterLastCall();
      if (!orvtest::deliverable().hasGuard() && floatsOnSse() && format == kFormatFloat32 && (caller & kInexact) == 0) {
        EXPECT_NE(after & kInexact, 0u) << "a build without a guard leaves raised flags raised";
      }
    }
  }
}

// Two denormal results: the output stage's product (2^-100 * -1.0) * -2^-30,
// which rounds to 0 when flushed to -0.0 and down to -1 when kept; and the
// target gain -2^-103 / 2^43 that the look-ahead window stores in the ring
// as it is, where denormals-are-zero cannot hide it.
TEST(NqsFloatMode, DenormalResultsFlushedUnderFlushToZero) {
  for (uint32_t caller : {kDefaultMxcsr, kDefaultMxcsr | kMxcsrFlushToZero}) {
    const MxcsrScope scope(caller);
    const bool flushed = floatsOnSse() && (mxcsrInsideCall(caller) & kMxcsrFlushToZero) != 0;
    const std::string mode =
        "denormal mode " + orvtest::deliverable().denormal + ", caller MXCSR " + std::to_string(caller);
    {
      HostMemory h = transparentStream();
      h.setCoef(kNqsCoefOutputGain0, -0x1p-100f);
      h.setCoef(kNqsCoefQuantum, 0);
      Block b = gridBlock(1, {-0x1p-30f});
      callLibrary(h, b);
      EXPECT_EQ(gridOutput(b, 0, 0), flushed ? 0.0 : -1.0) << mode;
    }
    {
      HostMemory h = transparentStream();
      h.setCoef(kNqsCoefThreshold, 0x1p-126f);
      h.setCoef(kNqsCoefLookahead, 2);
      h.setCoef(kNqsCoefRingSize, 2 + 2 + 4);
      h.ring.assign(8, 0u);
      Block b = gridBlock(1, {0x1p43f});
      callLibrary(h, b);
      EXPECT_EQ(h.ring[0], flushed ? 0x80000000u : 0x80000008u) << mode;
    }
  }
}

// A denormal float input sample: read as zero under denormals-are-zero,
// else scaled to a normal -2^-117 that rounds down to -1.
TEST(NqsFloatMode, DenormalInputReadAsZeroUnderDenormalsAreZero) {
  std::vector<uint32_t> callers = {kDefaultMxcsr, kDefaultMxcsr | kMxcsrFlushToZero};
  if (processorSupportsDenormalsAreZero()) {
    callers.push_back(kDefaultMxcsr | kMxcsrDenormalsAreZero);
  }
  for (uint32_t caller : callers) {
    const MxcsrScope scope(caller);
    HostMemory h = transparentStream();
    h.setCoef(kNqsCoefQuantum, 0);
    Block b = Block::interleaved(1, 1, kFormatFloat32);
    b.setInput(0, 0, -0x1p-140f);
    callLibrary(h, b);
    const bool readAsZero = floatsOnSse() && (mxcsrInsideCall(caller) & kMxcsrDenormalsAreZero) != 0;
    EXPECT_EQ(gridOutput(b, 0, 0), readAsZero ? 0.0 : -1.0)
        << "denormal mode " << orvtest::deliverable().denormal << ", DAZ supported "
        << processorSupportsDenormalsAreZero() << ", caller MXCSR " << caller;
  }
}

// OrvCHSproc and OrvCHMproc never save, set or restore the register: the
// flags their arithmetic raises reach the caller.
TEST(NqsFloatMode, ChannelLimitersLeaveTheRegisterAlone) {
  for (orvhost::EntryPoint entry : {orvhost::EntryPoint::Chs, orvhost::EntryPoint::Chm}) {
    const MxcsrScope scope(kDefaultMxcsr);
    orvhost::LimiterSettings settings;
    settings.thresholdDb = -6.0;
    const orvhost::ChCoefBlock coefs = orvhost::makeChCoefs(settings, entry);
    orvhost::Stream stream(orvtest::entry(entry), entry, {coefs.begin(), coefs.end()});
    std::vector<float> in(2 * 64, 0.9f), out(2 * 64, 0.0f);
    _mm_setcsr(kDefaultMxcsr);
    stream.processFloat(in.data(), out.data(), entry == orvhost::EntryPoint::Chs ? 2 : 1, 64);
    const uint32_t after = _mm_getcsr();
    EXPECT_EQ(after & ~kMxcsrStatusFlags, kDefaultMxcsr) << orvhost::entryPointName(entry);
    if (floatsOnSse()) {  // an x87 build raises its flags in the x87 status word
      EXPECT_NE(after & kInexact, 0u) << orvhost::entryPointName(entry);
    }
  }
}

// A host may call with the stack aligned to 4 bytes only.
TEST(NqsMisalignedStack, SameResultsAsAnAlignedCall) {
  for (int misalignment : {4, 8, 12}) {
    for (int32_t channels : {2, 1}) {
      Random r(77u + static_cast<uint32_t>(misalignment * 3 + channels));
      HostMemory aligned = randomStream(r, channels == 2);
      HostMemory misaligned = aligned;
      for (int call = 0; call < 4; ++call) {
        const Block block = randomBlock(r, channels, call % 2 == 0 ? kFormatFloat32 : kFormatInt16);
        Block alignedBlock = block, misalignedBlock = block;
        callLibrary(aligned, alignedBlock);
        EXPECT_EQ(callLibrary(misaligned, misalignedBlock, misalignment), block.frames);
        const std::vector<std::string> diff = differences(misaligned, misalignedBlock, aligned, alignedBlock);
        ASSERT_TRUE(diff.empty()) << "misalignment " << misalignment << ": " << diff.front();
      }
    }
  }
}

}  // namespace
}  // namespace orvtest
