#include "OrvMisalignedCall.h"

#if defined(_WIN32)
#define ORV_ASM_NAME "_orvCallWithPaddedStack"
#else
#define ORV_ASM_NAME "orvCallWithPaddedStack"
#endif

// orvCallWithPaddedStack(function, args, pad): aligns the stack to 16,
// lowers it by `pad` bytes, pushes the nine argument words and calls.
extern "C" void orvCallWithPaddedStack(OrvProcFunction* function, const uint32_t* args, uint32_t pad);

asm(".text\n"
    ".globl " ORV_ASM_NAME "\n" ORV_ASM_NAME
    ":\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %esi\n"
    "  movl 16(%ebp), %ecx\n"
    "  andl $-16, %esp\n"
    "  subl %ecx, %esp\n"
    "  movl $9, %ecx\n"
    "1:\n"
    "  pushl -4(%esi,%ecx,4)\n"
    "  decl %ecx\n"
    "  jnz 1b\n"
    "  call *%eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

namespace orvtest {

void callMisaligned(OrvProcFunction* function, int misalignment, const BufferStruct* input, int32_t channels,
                    int32_t frames, const BufferStruct* output, int32_t* framesDone, const void* coefs, void* states,
                    const ExternStruct* ext) {
  const uint32_t args[9] = {
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(input)),
      static_cast<uint32_t>(channels),
      static_cast<uint32_t>(frames),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(output)),
      0u,
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(framesDone)),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(coefs)),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(states)),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ext)),
  };
  // After the 36 bytes of arguments the stack pointer is `misalignment`
  // past a multiple of 16.
  const uint32_t pad = static_cast<uint32_t>((16 - ((misalignment + 4) % 16)) % 16);
  orvCallWithPaddedStack(function, args, pad);
}

}  // namespace orvtest
