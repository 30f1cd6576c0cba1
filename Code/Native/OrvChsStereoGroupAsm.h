// Two pieces of the SSE2 pipeline's loop written out for 32-bit x86 with
// GCC, so that the compiler's register allocation (eight XMM registers)
// cannot spill what runs from frame to frame: stage 3 of four frames of a
// run and four release steps. Each uses the instructions the intrinsics
// would, with the same operands in the same order, so every result is the
// same bit for bit. The stage clobbers xmm0 to xmm4 and xmm7 only and takes
// the peaks as a register operand, so the compiler can keep the release
// state and the peaks in the two registers left (it chooses which).
//
// AT&T operand order: "op src, dst" computes dst = dst op src, so
// "maxps a, b" is _mm_max_ps(b, a) (b > a ? b : a) and "shufps $i, a, b" is
// _mm_shuffle_ps(b, a, i).
#pragma once

#if defined(__SSE2__) && defined(__i386__) && defined(__GNUC__)
#include <emmintrin.h>

#include <cstdint>

namespace orv {

// The cells and samples of a run's frame 0; the cell pointers are three
// cells lower, at the lowest cell of a group (frame n + 3's).
struct GroupPointers {
  const float* in;
  float* out;
  const double* releases;  // release states, frame by frame
  int32_t* gain;
  const int32_t* tapA;
  const int32_t* tapB;
  int32_t* tapD;
  float* after0;  // the delay cells
  const float* after1;
};

// Stage 3 of frames n .. n + 3 of a run: four steps of ringStageFrame at
// once, each cell role one vector with the frames in falling lane order
// (the cells of later frames lie lower) and the order of ring accesses
// described in OrvChsStereoPipeline.h. `l` holds the sums y and rise
// (carried in memory) and the constant lanes; `peak` the peaks in0, in1,
// out0, out1, taken in frame order one frame at a time (peak > m ? peak :
// m, the peak rule itself).
template <class Lanes>
inline __attribute__((always_inline)) void ringStageGroupAsm(const GroupPointers& p, int32_t n, Lanes& l,
                                                             __m128& peak) {
  const int32_t back = -n;  // the cells of later frames lie lower
  asm volatile(
      // Inputs; the delay cells (read, channel 1 written); channel 0 kept
      // for the tap D cells.
      "movl %[in], %%eax\n\t"
      "movups (%%eax,%[n],8), %%xmm0\n\t"    // frames n, n + 1
      "movups 16(%%eax,%[n],8), %%xmm1\n\t"  // frames n + 2, n + 3
      "movl %[after0], %%eax\n\t"
      "movups (%%eax,%[back],4), %%xmm2\n\t"  // delayed channel 0, falling frames
      "movaps %%xmm1, %%xmm3\n\t"
      "shufps $0x77, %%xmm0, %%xmm3\n\t"  // channel 1, falling frames
      "movups %%xmm3, (%%eax,%[back],4)\n\t"
      "movl %[after1], %%eax\n\t"
      "movups (%%eax,%[back],4), %%xmm3\n\t"  // delayed channel 1
      "shufps $0x22, %%xmm0, %%xmm1\n\t"      // channel 0, falling frames
      // K of the four frames (fixedFromRelease lane by lane), falling, into the gain cells.
      "movl %[releases], %%eax\n\t"
      "movupd (%%eax,%[n],8), %%xmm0\n\t"
      "cvtpd2ps %%xmm0, %%xmm0\n\t"
      "movupd 16(%%eax,%[n],8), %%xmm4\n\t"
      "cvtpd2ps %%xmm4, %%xmm4\n\t"
      "shufps $0x11, %%xmm0, %%xmm4\n\t"
      "mulps %[toFixed], %%xmm4\n\t"
      "cvttps2dq %%xmm4, %%xmm4\n\t"
      "movl %[gainCells], %%eax\n\t"
      "movdqu %%xmm4, (%%eax,%[back],4)\n\t"
      // The shifted tap sum k - a - b + d (tapSumSse).
      "psrad %[shift], %%xmm4\n\t"
      "movl %[tapA], %%eax\n\t"
      "movdqu (%%eax,%[back],4), %%xmm0\n\t"
      "psrad %[shift], %%xmm0\n\t"
      "psubd %%xmm0, %%xmm4\n\t"
      "movl %[tapB], %%eax\n\t"
      "movdqu (%%eax,%[back],4), %%xmm0\n\t"
      "psrad %[shift], %%xmm0\n\t"
      "psubd %%xmm0, %%xmm4\n\t"
      "movl %[tapD], %%eax\n\t"
      "movdqu (%%eax,%[back],4), %%xmm0\n\t"
      "psrad %[shift], %%xmm0\n\t"
      "paddd %%xmm0, %%xmm4\n\t"
      "movups %%xmm1, (%%eax,%[back],4)\n\t"  // channel 0 into the tap D cells
      // Running totals in frame order, which is falling lane order.
      "movdqa %%xmm4, %%xmm0\n\t"
      "psrldq $4, %%xmm0\n\t"
      "paddd %%xmm0, %%xmm4\n\t"
      "movdqa %%xmm4, %%xmm0\n\t"
      "psrldq $8, %%xmm0\n\t"
      "paddd %%xmm0, %%xmm4\n\t"
      "paddd %[rise], %%xmm4\n\t"  // the rises
      "movdqa %%xmm4, %%xmm0\n\t"
      "psrldq $4, %%xmm0\n\t"
      "paddd %%xmm4, %%xmm0\n\t"
      "movdqa %%xmm0, %%xmm1\n\t"
      "psrldq $8, %%xmm1\n\t"
      "paddd %%xmm1, %%xmm0\n\t"
      "paddd %[y], %%xmm0\n\t"  // the sums
      "pshufd $0, %%xmm4, %%xmm4\n\t"
      "movdqa %%xmm4, %[rise]\n\t"
      "pshufd $0, %%xmm0, %%xmm1\n\t"
      "movdqa %%xmm1, %[y]\n\t"
      // The gains (gainFromSums), the largest, and the output gain on them.
      "cvtdq2ps %%xmm0, %%xmm0\n\t"
      "mulps %[fromFixed], %%xmm0\n\t"
      "movaps %[largest], %%xmm1\n\t"
      "maxps %%xmm0, %%xmm1\n\t"
      "movaps %%xmm1, %[largest]\n\t"
      "mulps %[outputGain], %%xmm0\n\t"
      // Outputs (clampedOutput) and peaks, frames in rising order, two per register.
      "movaps %%xmm0, %%xmm1\n\t"
      "shufps $0xaf, %%xmm0, %%xmm1\n\t"  // gains of frames n, n + 1, each twice
      "movaps %%xmm2, %%xmm4\n\t"
      "unpckhps %%xmm3, %%xmm4\n\t"
      "shufps $0x4e, %%xmm4, %%xmm4\n\t"  // delayed frames n, n + 1
      "mulps %%xmm4, %%xmm1\n\t"
      "movaps %[upper], %%xmm7\n\t"
      "minps %%xmm1, %%xmm7\n\t"
      "movaps %[lower], %%xmm1\n\t"
      "maxps %%xmm7, %%xmm1\n\t"  // written frames n, n + 1
      "movl %[out], %%eax\n\t"
      "movups %%xmm1, (%%eax,%[n],8)\n\t"
      "andps %[absMask], %%xmm4\n\t"
      "andps %[absMask], %%xmm1\n\t"
      "movaps %%xmm4, %%xmm7\n\t"
      "movlhps %%xmm1, %%xmm7\n\t"  // frame n
      "maxps %%xmm7, %[peak]\n\t"
      "movhlps %%xmm4, %%xmm1\n\t"  // frame n + 1
      "maxps %%xmm1, %[peak]\n\t"
      "shufps $0x05, %%xmm0, %%xmm0\n\t"  // gains of frames n + 2, n + 3
      "unpcklps %%xmm3, %%xmm2\n\t"
      "shufps $0x4e, %%xmm2, %%xmm2\n\t"  // delayed frames n + 2, n + 3
      "mulps %%xmm2, %%xmm0\n\t"
      "movaps %[upper], %%xmm7\n\t"
      "minps %%xmm0, %%xmm7\n\t"
      "movaps %[lower], %%xmm0\n\t"
      "maxps %%xmm7, %%xmm0\n\t"  // written frames n + 2, n + 3
      "movups %%xmm0, 16(%%eax,%[n],8)\n\t"
      "andps %[absMask], %%xmm2\n\t"
      "andps %[absMask], %%xmm0\n\t"
      "movaps %%xmm2, %%xmm7\n\t"
      "movlhps %%xmm0, %%xmm7\n\t"  // frame n + 2
      "maxps %%xmm7, %[peak]\n\t"
      "movhlps %%xmm2, %%xmm0\n\t"  // frame n + 3
      "maxps %%xmm0, %[peak]"
      : [y] "+m"(l.y), [rise] "+m"(l.rise), [largest] "+m"(l.largest), [peak] "+x"(peak)
      : [n] "r"(n), [back] "r"(back), [in] "m"(p.in), [out] "m"(p.out), [releases] "m"(p.releases),
        [gainCells] "m"(p.gain), [tapA] "m"(p.tapA), [tapB] "m"(p.tapB), [tapD] "m"(p.tapD), [after0] "m"(p.after0),
        [after1] "m"(p.after1), [shift] "m"(l.shift), [absMask] "m"(l.absMask), [upper] "m"(l.upper),
        [lower] "m"(l.lower), [outputGain] "m"(l.gain), [toFixed] "m"(l.toFixed), [fromFixed] "m"(l.fromFixed)
      : "eax", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm7", "memory");
}

// Four frames of releaseMaxSse, max(x + (h - x) * release, x), from the
// levels on, each state stored; the state goes back and forth between `h`
// and xmm1 (an even number of steps ends in `h`).
inline __attribute__((always_inline)) void releaseMaxFourAsm(__m128d& h, const double* levels, double* states,
                                                             const __m128d& release) {
  asm volatile(
      "movsd (%[levels]), %%xmm0\n\t"
      "subsd %%xmm0, %[h]\n\t"
      "mulsd %[release], %[h]\n\t"
      "movapd %%xmm0, %%xmm1\n\t"
      "addsd %[h], %%xmm1\n\t"
      "maxsd %%xmm0, %%xmm1\n\t"
      "movsd %%xmm1, (%[states])\n\t"
      "movsd 8(%[levels]), %%xmm0\n\t"
      "subsd %%xmm0, %%xmm1\n\t"
      "mulsd %[release], %%xmm1\n\t"
      "movapd %%xmm0, %[h]\n\t"
      "addsd %%xmm1, %[h]\n\t"
      "maxsd %%xmm0, %[h]\n\t"
      "movsd %[h], 8(%[states])\n\t"
      "movsd 16(%[levels]), %%xmm0\n\t"
      "subsd %%xmm0, %[h]\n\t"
      "mulsd %[release], %[h]\n\t"
      "movapd %%xmm0, %%xmm1\n\t"
      "addsd %[h], %%xmm1\n\t"
      "maxsd %%xmm0, %%xmm1\n\t"
      "movsd %%xmm1, 16(%[states])\n\t"
      "movsd 24(%[levels]), %%xmm0\n\t"
      "subsd %%xmm0, %%xmm1\n\t"
      "mulsd %[release], %%xmm1\n\t"
      "movapd %%xmm0, %[h]\n\t"
      "addsd %%xmm1, %[h]\n\t"
      "maxsd %%xmm0, %[h]\n\t"
      "movsd %[h], 24(%[states])"
      : [h] "+x"(h)
      : [levels] "r"(levels), [states] "r"(states), [release] "m"(release)
      : "xmm0", "xmm1", "memory");
}

}  // namespace orv
#endif
