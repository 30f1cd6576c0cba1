#include "OrvMsvcCall.h"

// orvCallAsMsvcHost(function, object, words, count, result): pushes the
// count words (last one first), loads object into ECX, calls, and stores
// EAX and the rise of the stack pointer across the call into result[0] and
// result[1].
extern "C" void orvCallAsMsvcHost(const void* function, void* object, const uint32_t* words, uint32_t count,
                                  uint32_t* result);

asm(".text\n"
    ".globl _orvCallAsMsvcHost\n"
    "_orvCallAsMsvcHost:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 16(%ebp), %esi\n"
    "  movl 20(%ebp), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl -4(%esi,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %edi\n"
    "  movl 12(%ebp), %ecx\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %edx\n"
    "  subl %edi, %edx\n"
    "  movl 24(%ebp), %ebx\n"
    "  movl %eax, (%ebx)\n"
    "  movl %edx, 4(%ebx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

namespace orvtest {

MsvcCallResult callAsMsvcHost(const void* function, void* objectInEcx, const std::vector<uint32_t>& words) {
  uint32_t result[2] = {0, 0};
  orvCallAsMsvcHost(function, objectInEcx, words.data(), static_cast<uint32_t>(words.size()), result);
  return {result[0], result[1]};
}

}  // namespace orvtest
