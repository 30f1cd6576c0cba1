// The floating-point mode of OrvNQSproc: a build with a guard gives the
// caller its MXCSR back unchanged (callLibrary checks that after every
// call of every test) and flushes denormals as its mode says; a build
// without one leaves the register to the caller. Also calls with the stack
// misaligned on purpose, and loads of the deliverable from a misaligned
// stack.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "NqsHarness.h"
#include "NqsRandom.h"
#include "OrvSettings.h"
#include "OrvStream.h"
#include "OrvTestDeliverable.h"

// After the library's header: <windows.h> defines `cdecl` away, which would
// change the entry point type that the header declares.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
#define ORV_LOAD_ASM_NAME "_orvLoadWithPaddedStack"
#else
#define ORV_LOAD_ASM_NAME "orvLoadWithPaddedStack"
#endif

// orvLoadWithPaddedStack(loader, word0, word1, pad): aligns the stack to 16,
// lowers it by `pad` bytes, pushes the two argument words and calls the
// loader (cdecl or stdcall: the stack is restored from the frame); returns
// what the loader returned.
extern "C" void* orvLoadWithPaddedStack(const void* loader, uint32_t word0, uint32_t word1, uint32_t pad);

asm(".text\n"
    ".globl " ORV_LOAD_ASM_NAME "\n" ORV_LOAD_ASM_NAME
    ":\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 20(%ebp), %ecx\n"
    "  andl $-16, %esp\n"
    "  subl %ecx, %esp\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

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

// The stack is `misalignment` bytes past a multiple of 16 when the loader
// is called (after its two argument words).
void* loadMisaligned(const void* loader, uint32_t word0, uint32_t word1, int misalignment) {
  const auto pad = static_cast<uint32_t>((16 - (misalignment + 8) % 16) % 16);
  return orvLoadWithPaddedStack(loader, word0, word1, pad);
}

uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// What OrvNQSproc makes of the denormal input -2^-140 on a transparent
// stream, at the 24-bit scale: 0 when denormals-are-zero reads it as zero,
// else -1 (-2^-117 floors to -1). On the builds that set
// denormals-are-zero where supported, the library's load-time probe decides.
double denormalInputThrough(OrvProcFunction* nqs) {
  HostMemory h = transparentStream();
  h.setCoef(kNqsCoefQuantum, 0);
  float input = -0x1p-140f;
  float output = 1.0f;
  const BufferStruct in = {{{&input, 1, kFormatFloat32, 0, 0}, {&input, 1, kFormatFloat32, 0, 0}}};
  const BufferStruct out = {{{&output, 1, kFormatFloat32, 0, 0}, {&output, 1, kFormatFloat32, 0, 0}}};
  const ExternStruct ext = {h.ring.data(), 0, 0, 0, h.history.data()};
  int32_t framesDone = 0;
  nqs(&in, 1, 1, &out, 0, &framesDone, h.coefs.data(), h.states.data(), &ext);
  return static_cast<double>(output) * 0x1p23;
}

// How a load of the deliverable from a misaligned stack went.
enum class LoadOutcome { kAsAligned, kNotLoaded, kNotAFreshLoad, kOtherDenormalMode };

const char* describe(LoadOutcome outcome) {
  switch (outcome) {
    case LoadOutcome::kAsAligned:
      return "as an aligned load";
    case LoadOutcome::kNotLoaded:
      return "the loader failed";
    case LoadOutcome::kNotAFreshLoad:
      return "the loader returned the library already loaded, so its initialisation did not run again";
    case LoadOutcome::kOtherDenormalMode:
      return "OrvNQSproc reads a denormal input otherwise than after an aligned load";
  }
  return "";
}

// Loads a copy of the deliverable under a new name (so that the loader
// maps it afresh and runs its initialisation, the load-time probe among
// them) from a stack misaligned by `misalignment`, and compares what its
// OrvNQSproc makes of a denormal input with the aligned load's result.
LoadOutcome loadCopy(const std::string& copy, int misalignment, double alignedResult) {
#ifdef _WIN32
  void* const handle =
      loadMisaligned(reinterpret_cast<const void*>(&LoadLibraryA), word(copy.c_str()), 0u, misalignment);
  const auto symbol = [handle](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
  };
  const auto unload = [handle] { FreeLibrary(static_cast<HMODULE>(handle)); };
#else
  void* const handle = loadMisaligned(reinterpret_cast<const void*>(&dlopen), word(copy.c_str()),
                                      static_cast<uint32_t>(RTLD_NOW | RTLD_LOCAL), misalignment);
  const auto symbol = [handle](const char* name) { return dlsym(handle, name); };
  const auto unload = [handle] { dlclose(handle); };
#endif
  if (handle == nullptr) {
    return LoadOutcome::kNotLoaded;
  }
  auto* const nqs = reinterpret_cast<OrvProcFunction*>(symbol("OrvNQSproc"));
  const LoadOutcome outcome = nqs == nullptr                                    ? LoadOutcome::kNotLoaded
                              : nqs == orvtest::entry(orvhost::EntryPoint::Nqs) ? LoadOutcome::kNotAFreshLoad
                              : denormalInputThrough(nqs) != alignedResult      ? LoadOutcome::kOtherDenormalMode
                                                                                : LoadOutcome::kAsAligned;
  unload();
  return outcome;
}

// A host may load the library with the stack aligned to 4 bytes only: the
// load-time probe of denormals-are-zero (an FXSAVE, which needs a 16-byte
// aligned image) must give what it gives on an aligned load. The aligned
// loads are the test program's own and a fresh copy loaded aligned. (Wine's
// loader starts a library's initialisation on an aligned stack whatever
// the caller's, so under Wine these loads reach the probe aligned.)
TEST(NqsMisalignedStack, LoadGivesTheDenormalModeOfAnAlignedLoad) {
  const MxcsrScope scope(kDefaultMxcsr);
  const double alignedResult = denormalInputThrough(orvtest::entry(orvhost::EntryPoint::Nqs));
  const bool readAsZero = floatsOnSse() && (mxcsrInsideCall(kDefaultMxcsr) & kMxcsrDenormalsAreZero) != 0;
  ASSERT_EQ(alignedResult, readAsZero ? 0.0 : -1.0) << "denormal mode " << orvtest::deliverable().denormal;

  const std::filesystem::path original(orvtest::deliverable().path);
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const long process = static_cast<long>(getpid());
#endif
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer poisons the redzones of stack frames in granules of 8
  // bytes and takes frames to be aligned as the ABI says: loaded from a
  // stack 4 bytes off, the instrumented initialisation reports its own
  // buffer. The instrumented build is loaded at multiples of 8 only.
  const int misalignments[] = {0, 8};
#else
  const int misalignments[] = {0, 4, 8, 12};
#endif
  for (int misalignment : misalignments) {
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / (original.stem().string() + "-load" + std::to_string(process) + "-" +
                                                  std::to_string(misalignment) + original.extension().string());
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
#ifdef _WIN32
    const LoadOutcome outcome = loadCopy(copy.string(), misalignment, alignedResult);
    EXPECT_EQ(outcome, LoadOutcome::kAsAligned) << "misalignment " << misalignment << ": " << describe(outcome);
#else
    // In a child process, so that a fault at load time fails this test only.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      _exit(static_cast<int>(loadCopy(copy.string(), misalignment, alignedResult)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      ADD_FAILURE() << "misalignment " << misalignment << ": the load ended in signal " << WTERMSIG(status);
    } else {
      const auto outcome = static_cast<LoadOutcome>(WEXITSTATUS(status));
      EXPECT_EQ(outcome, LoadOutcome::kAsAligned) << "misalignment " << misalignment << ": " << describe(outcome);
    }
#endif
    std::filesystem::remove(copy);
  }
}

}  // namespace
}  // namespace orvtest
