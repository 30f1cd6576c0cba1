/*
 * OrvInterface.h - what a host needs to call the limiter library.
 *
 * Three entry points, each called once per block of samples:
 *   OrvCHSproc  look-ahead limiter, two channels with one linked gain (or one)
 *   OrvCHMproc  look-ahead limiter on one channel, or a two-channel copy
 *   OrvNQSproc  limiter with dither, noise shaping and 24-bit requantisation
 *
 * The host owns every record: buffer descriptors, coefficient and state
 * blocks (flat arrays of 32-bit words, typed by position), and the ring and
 * error history reached through ExternStruct. The library keeps nothing
 * between calls.
 *
 * Usable from C and C++. The layouts are those of the 32-bit x86 ABI.
 */
#ifndef ORV_INTERFACE_H
#define ORV_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_MSC_VER)
#define ORV_CDECL __cdecl
#elif defined(__i386__)
#define ORV_CDECL __attribute__((cdecl))
#else
#define ORV_CDECL
#endif

/* Sample format codes (the input's channel-0 `format` word). */
enum { kFormatFloat32 = 1, kFormatInt16 = 3 };

/* One channel of a buffer: sample k lies at data + k * stride samples. */
typedef struct ChannelStruct {
  void* data;
  int32_t stride;
  int32_t format;
  uint32_t unused3;
  uint32_t unused4;
} ChannelStruct;

typedef struct BufferStruct {
  ChannelStruct channel[2];
} BufferStruct;

/* Host working memory that persists between calls. */
typedef struct ExternStruct {
  void* ring; /* ringSize 32-bit cells */
  uint32_t unused1;
  uint32_t unused2;
  uint32_t unused3;
  double* errorHistory; /* 8 doubles, OrvNQSproc only */
} ExternStruct;

/* Word positions of ChCoefStruct (12 words; OrvCHSproc and OrvCHMproc). */
enum ChCoefWord {
  kChCoefThreshold = 0,     /* float */
  kChCoefRelease = 1,       /* float */
  kChCoefRingSize = 2,      /* int32 */
  kChCoefRampLength = 4,    /* int32 */
  kChCoefFlatLength = 5,    /* int32 */
  kChCoefSumShift = 6,      /* int32 */
  kChCoefLookahead = 8,     /* int32 */
  kChCoefOutputGain = 9,    /* float */
  kChCoefGainExponent = 10, /* int32 */
  kChCoefMeterDecay = 11,   /* float */
  kChCoefWords = 12
};

/* Word positions of ChsStateStruct (16 words; OrvCHSproc). */
enum ChsStateWord {
  kChsStateRingPos = 0,      /* int32 */
  kChsStateReleaseState = 1, /* double over words 1 and 2 (byte 4) */
  kChsStateSumPrev2 = 3,     /* int32 */
  kChsStateSumPrev1 = 5,     /* int32 */
  kChsStateGainMeter = 7,    /* float */
  kChsStateLevelIn0 = 8,
  kChsStateHoldIn0 = 9,
  kChsStateLevelIn1 = 10,
  kChsStateHoldIn1 = 11,
  kChsStateLevelOut0 = 12,
  kChsStateHoldOut0 = 13,
  kChsStateLevelOut1 = 14,
  kChsStateHoldOut1 = 15,
  kChsStateWords = 16
};

/* Word positions of ChmStateStruct (12 words; OrvCHMproc). */
enum ChmStateWord {
  kChmStateRingPos = 0,
  kChmStateReleaseState = 1, /* double over words 1 and 2 (byte 4) */
  kChmStateSumPrev2 = 3,
  kChmStateSumPrev1 = 5,
  kChmStateGainMeter = 7,
  kChmStateLevelIn0 = 8,
  kChmStateHoldIn0 = 9,
  kChmStateLevelOut0 = 10,
  kChmStateHoldOut0 = 11,
  kChmStateWords = 12
};

/* Word positions of NQSCoefStruct (25 words; OrvNQSproc). */
enum NQSCoefWord {
  kNqsCoefInputGain0 = 0,       /* float */
  kNqsCoefInputGain1 = 1,       /* float */
  kNqsCoefAllpassCoef1 = 2,     /* float; 0.0 switches the allpass detector off */
  kNqsCoefAllpassCoef2 = 3,     /* float */
  kNqsCoefAllpassCoef3 = 4,     /* float */
  kNqsCoefThreshold = 5,        /* float */
  kNqsCoefRelease = 6,          /* float */
  kNqsCoefRingSize = 7,         /* int32 */
  kNqsCoefRampLength = 9,       /* int32 */
  kNqsCoefFlatLength = 10,      /* int32 */
  kNqsCoefSumShift = 11,        /* int32 */
  kNqsCoefLookahead = 13,       /* int32 */
  kNqsCoefOutputGain0 = 14,     /* float */
  kNqsCoefOutputGain1 = 15,     /* float */
  kNqsCoefGainExponent = 16,    /* int32 */
  kNqsCoefMeterDecay = 17,      /* float */
  kNqsCoefDitherMode = 18,      /* int32; 0 random, other values pattern */
  kNqsCoefPatternStep = 19,     /* float */
  kNqsCoefShapeCoef2 = 20,      /* float */
  kNqsCoefShapeCoef1 = 21,      /* float */
  kNqsCoefQuantum = 22,         /* int32 */
  kNqsCoefDitherAmplitude = 23, /* int32 */
  kNqsCoefOutputMask = 24,      /* int32 */
  kNqsCoefWords = 25
};

/* Word positions of NQSStateStruct (32 words; OrvNQSproc). */
enum NQSStateWord {
  kNqsStateRingPos = 0,       /* int32 */
  kNqsStateHistoryPos = 1,    /* int32, 0 to 7 */
  kNqsStateAllpassState = 2,  /* 12 floats, words 2 to 13 */
  kNqsStateReleaseState = 14, /* double over words 14 and 15 (byte 56) */
  kNqsStateSumPrev2 = 16,     /* int32 */
  kNqsStateSumPrev1 = 18,     /* int32 */
  kNqsStateGainMeter = 20,    /* float */
  kNqsStateLevelIn0 = 21,
  kNqsStateHoldIn0 = 22,
  kNqsStateLevelIn1 = 23,
  kNqsStateHoldIn1 = 24,
  kNqsStatePatternRamp = 25, /* float */
  kNqsStatePatternSign = 26, /* float */
  kNqsStateDitherSeed = 27,  /* int32 */
  kNqsStateLevelOut0 = 28,
  kNqsStateHoldOut0 = 29,
  kNqsStateLevelOut1 = 30,
  kNqsStateHoldOut1 = 31,
  kNqsStateWords = 32
};

/* Every entry point has this form: nine 32-bit arguments, C calling
 * convention, no result. `framesDone` receives `frames` first of all. */
typedef void(ORV_CDECL OrvProcFunction)(const BufferStruct* input, int32_t channels, int32_t frames,
                                        const BufferStruct* output, uint32_t reserved, int32_t* framesDone,
                                        const void* coefs, void* states, const ExternStruct* ext);

void ORV_CDECL OrvCHSproc(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                          uint32_t reserved, int32_t* framesDone, const void* coefs, void* states,
                          const ExternStruct* ext);
void ORV_CDECL OrvCHMproc(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                          uint32_t reserved, int32_t* framesDone, const void* coefs, void* states,
                          const ExternStruct* ext);
void ORV_CDECL OrvNQSproc(const BufferStruct* input, int32_t channels, int32_t frames, const BufferStruct* output,
                          uint32_t reserved, int32_t* framesDone, const void* coefs, void* states,
                          const ExternStruct* ext);

/* The layouts above are those of 32-bit x86. */
#if defined(__i386__) || defined(_M_IX86)
#ifdef __cplusplus
#define ORV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ORV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
ORV_STATIC_ASSERT(sizeof(ChannelStruct) == 20, "ChannelStruct is five 32-bit words");
ORV_STATIC_ASSERT(offsetof(ChannelStruct, stride) == 4, "stride is word 1");
ORV_STATIC_ASSERT(offsetof(ChannelStruct, format) == 8, "format is word 2");
ORV_STATIC_ASSERT(sizeof(BufferStruct) == 40, "BufferStruct holds two channels");
ORV_STATIC_ASSERT(offsetof(BufferStruct, channel[1]) == 20, "channel 1 begins at byte 20");
ORV_STATIC_ASSERT(sizeof(ExternStruct) == 20, "ExternStruct is five 32-bit words");
ORV_STATIC_ASSERT(offsetof(ExternStruct, errorHistory) == 16, "errorHistory is word 4");
ORV_STATIC_ASSERT(kChCoefWords * 4 == 48, "ChCoefStruct is 12 words");
ORV_STATIC_ASSERT(kChsStateReleaseState * 4 == 4, "releaseState lies at byte 4");
ORV_STATIC_ASSERT(kChsStateWords * 4 == 64, "ChsStateStruct is 16 words");
ORV_STATIC_ASSERT(kChmStateWords * 4 == 48, "ChmStateStruct is 12 words");
ORV_STATIC_ASSERT(kNqsCoefWords * 4 == 100, "NQSCoefStruct is 25 words");
ORV_STATIC_ASSERT(kNqsStateReleaseState * 4 == 56, "releaseState lies at byte 56");
ORV_STATIC_ASSERT(kNqsStateWords * 4 == 128, "NQSStateStruct is 32 words");
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORV_INTERFACE_H */
