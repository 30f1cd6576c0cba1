// Calls a function exported by a DLL as a caller built with Microsoft's
// compiler does: the argument words pushed last one first and, for a member
// function (__thiscall), the object in ECX. The call reports EAX and how
// many bytes the callee took off the stack, so a test sees the result and
// the calling convention: a __thiscall callee removes its arguments, a
// __cdecl one leaves them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace orvtest {

struct MsvcCallResult {
  uint32_t eax;
  uint32_t popped;  // bytes
};

MsvcCallResult callAsMsvcHost(const void* function, void* objectInEcx, const std::vector<uint32_t>& words);

// The stack words of one argument, in the 32-bit x86 layout.
inline void pushArgument(std::vector<uint32_t>& words, uint32_t value) { words.push_back(value); }
inline void pushArgument(std::vector<uint32_t>& words, int32_t value) { words.push_back(static_cast<uint32_t>(value)); }
inline void pushArgument(std::vector<uint32_t>& words, const void* pointer) {
  words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}
inline void pushArgument(std::vector<uint32_t>& words, uint64_t value) {
  words.push_back(static_cast<uint32_t>(value));
  words.push_back(static_cast<uint32_t>(value >> 32));
}
inline void pushArgument(std::vector<uint32_t>& words, int64_t value) {
  pushArgument(words, static_cast<uint64_t>(value));
}
inline void pushArgument(std::vector<uint32_t>& words, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  pushArgument(words, bits);
}

}  // namespace orvtest
