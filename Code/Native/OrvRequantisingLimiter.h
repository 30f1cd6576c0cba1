// OrvNQSproc: the look-ahead limiter with dither, noise shaping and 24-bit
// requantisation, driven through cOrvProcess.
//
// The eight frame loops ({two channels, one} x {16-bit, float} x {allpass
// detector on, off}) are separate instantiations chosen once per call, so no
// frame tests the channel count, the format or the detector switch.
#pragma once

#include <cstdint>

#include "OrvFastPaths.h"
#include "OrvGainComputer.h"
#include "OrvInterface.h"
#include "OrvMemory.h"
#include "OrvMeters.h"
#include "OrvNqsSampleFormats.h"
#include "OrvProcess.h"

namespace orv {

// One frame loop of OrvNQSproc, then the normalisation of its peaks.
template <bool kTwoChannels, class Format, bool kAllpass>
void runNqsLoop(NqsProcess& process, const BufferStruct* input, const BufferStruct* output, int32_t frames) {
  using Raw = typename Format::Raw;
  // The frames run on a local copy. The caller's process changes only at the assignment after
  // normalisePeaks, so anything that must outlive the call has to be in s by then.
  NqsProcess s = process;
  const Raw* inData0 = static_cast<const Raw*>(input->channel[0].data);
  void* outData0 = output->channel[0].data;
  const int32_t inStride0 = input->channel[0].stride;
  const int32_t outStride0 = output->channel[0].stride;
  const Raw* inData1 = nullptr;
  void* outData1 = nullptr;
  int32_t inStride1 = 0;
  int32_t outStride1 = 0;
  // Channel 1 is read as the same Raw type as channel 0, because processNqs picks Format from
  // input channel 0 alone.
  if constexpr (kTwoChannels) {
    inData1 = static_cast<const Raw*>(input->channel[1].data);
    outData1 = output->channel[1].data;
    inStride1 = input->channel[1].stride;
    outStride1 = output->channel[1].stride;
  }
  // Each position starts at 0 and moves by its own channel's stride, so input and output layouts
  // may differ: a stride of 2 visits 0, 2, 4.
  int32_t i0 = 0, i1 = 0, o0 = 0, o1 = 0;

  for (int32_t k = 0; k < frames; ++k) {
    float peak;
    float gained0;
    double out0;
    long q0;
    float in0 = Format::toInternal(load<Raw>(inData0, i0));
    if constexpr (kTwoChannels) {
      float gained1;
      double out1;
      long q1;
      // Both inputs are loaded before either output is written, so a frame's writes cannot disturb
      // its own reads when the buffers overlap.
      float in1 = Format::toInternal(load<Raw>(inData1, i1));
      s.OrvStereoIn(peak, gained0, gained1, in0, in1);
      // The variable peak links the stages: the optional allpass step and then OrvSideChain work
      // on it before OrvStereoOut takes it, so these calls cannot be reordered.
      if constexpr (kAllpass) {
        s.OrvStereoAllpass(peak, gained0, gained1);
      }
      s.OrvSideChain(peak);
      s.OrvStereoOut(peak, in0, in1, out0, out1);
      s.OrvStereoNQS(out0, out1, q0, q1);
      const double written0 = Format::write(outData0, o0, q0);
      const double written1 = Format::write(outData1, o1, q1);
      accumulatePeak(s.peakIn0, static_cast<double>(magnitude(in0)));
      accumulatePeak(s.peakIn1, static_cast<double>(magnitude(in1)));
      // Output peaks come from what Format::write returns for the requantised q0 and q1, not from
      // out0 and out1, so they are taken after the noise-shaping step.
      accumulatePeak(s.peakOut0, written0);
      accumulatePeak(s.peakOut1, written1);
      i1 += inStride1;
      o1 += outStride1;
    } else {
      s.OrvMonoIn(peak, gained0, in0);
      if constexpr (kAllpass) {
        s.OrvMonoAllpass(peak, gained0);
      }
      s.OrvSideChain(peak);
      s.OrvMonoOut(peak, in0, out0);
      s.OrvMonoNQS(out0, q0);
      const double written0 = Format::write(outData0, o0, q0);
      accumulatePeak(s.peakIn0, static_cast<double>(magnitude(in0)));
      accumulatePeak(s.peakOut0, written0);
    }
    i0 += inStride0;
    o0 += outStride0;
  }
  // Runs once per call, even with zero frames, and must come before the copy back so that process
  // receives normalised peaks.
  normalisePeaks<kTwoChannels, Format>(s);
  process = s;
}

// Turns the run-time allpass flag into a template argument. With the overload below, twoChannels
// true and allpass false end in runNqsLoop<true, Format, false>.
template <bool kTwoChannels, class Format>
ORV_INLINE void runNqsLoop(NqsProcess& process, bool allpass, const BufferStruct* input, const BufferStruct* output,
                           int32_t frames) {
  if (allpass) {
    runNqsLoop<kTwoChannels, Format, true>(process, input, output, frames);
  } else {
    runNqsLoop<kTwoChannels, Format, false>(process, input, output, frames);
  }
}

template <class Format>
ORV_INLINE void runNqsLoop(NqsProcess& process, bool twoChannels, bool allpass, const BufferStruct* input,
                           const BufferStruct* output, int32_t frames) {
  if (twoChannels) {
    runNqsLoop<true, Format>(process, allpass, input, output, frames);
  } else {
    runNqsLoop<false, Format>(process, allpass, input, output, frames);
  }
}

// One OrvNQSproc call, inside the floating-point mode guard where the
// deliverable has one. A ring geometry that would let the cursor leave the
// ring is refused like an unknown format code: no frame runs.
inline void processNqs(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                       int32_t* framesDone, const void* coefs, void* states, const ExternStruct* ext) {
  *framesDone = frames;
  const long frameCount = frames;
  NqsProcess process;
  process.OrvInitCoefsAndStates(static_cast<const float*>(coefs), static_cast<const float*>(states), ext, frameCount);
  ProcessedPath path;
  // Every count except 1 takes the two-channel path, so 2 and 6 alike use channel entries 0 and 1,
  // which must then exist in both input and output.
  path.twoChannels = channels != 1;
  const int32_t format = input->channel[0].format;
  const bool knownFormat = format == kFormatInt16 || format == kFormatFloat32;
  // Needs the fields filled by OrvInitCoefsAndStates, so it must follow that call and precede any
  // frame.
  const bool safe =
      ringGeometryIsSafe(process.ringSize, process.ringPos, process.rampLength, process.flatLength, process.lookahead);
  // When this fails, framesDone already holds frames, the threshold stays unscaled, and the meter
  // and state steps below still run.
  if (knownFormat && safe) {
    // Both +0 and -0 switch the allpass detector off; a NaN coefficient compares unequal to zero
    // and leaves it on.
    path.allpass = !(process.allpassCoef1 == 0.0f);
    // A zero or negative frame count leaves this false, matching the loop, which then runs no
    // frame; OrvStoreStates receives the result through path.
    path.framesRan = frames > 0;
    // Scaled before runNqsFrames because the frame loop copies process on entry and would miss a
    // later change.
    const float scaledThreshold = process.threshold * kInt24Scale;
    process.threshold = scaledThreshold;
    if (format == kFormatInt16) {
      // The lambda holds the general frame loop and works on whichever NqsProcess it is handed as
      // p, not on the captured process.
      runNqsFrames<NqsInt16>(process, path.twoChannels, path.allpass, input, output, frames, [&](NqsProcess& p) {
        runNqsLoop<NqsInt16>(p, path.twoChannels, path.allpass, input, output, frames);
      });
    } else {
      runNqsFrames<NqsFloat32>(process, path.twoChannels, path.allpass, input, output, frames, [&](NqsProcess& p) {
        runNqsLoop<NqsFloat32>(p, path.twoChannels, path.allpass, input, output, frames);
      });
    }
  }
  // Follows the frames because the peaks reach process only when a loop copies its state back.
  process.OrvUpdateMeters(path.twoChannels);
  process.OrvStoreStates(static_cast<float*>(states), path);
}

}  // namespace orv
