// A plain model of OrvCHSproc and OrvCHMproc, written to be obviously right
// rather than fast: every frame's values are kept in per-frame histories,
// the look-ahead maximum is built pass by pass on those histories, the
// smoother is the explicit weighted sum over the fixed-point gains, and the
// audio delay lines are arrays indexed by frame.
//
// The model stands for a stream that starts from an all-zero ring and zero
// smoother sums (any other state words may be set), with the ring size each
// entry point requires. The ring geometry words must stay the same for the
// whole stream; the other coefficient words may change from call to call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "OrvDoubleSteps.h"
#include "OrvInterface.h"
#include "OrvLibrary.h"
#include "OrvStream.h"

namespace orvtest {

// Where the model meets double steps, for counting double roundings.
enum class DoubleStepKind { kRelease, kMeter, kOutputBias, kCount };
const char* doubleStepName(DoubleStepKind kind);

class LimiterModel {
 public:
  LimiterModel(orvhost::EntryPoint entry, DoubleSteps steps, std::vector<uint32_t> initialStates);

  // One call, with the entry point's arguments.
  void process(const BufferStruct& input, int32_t channels, int32_t frames, const BufferStruct& output,
               int32_t* framesDone, const std::vector<uint32_t>& coefs);

  const std::vector<uint32_t>& states() const { return states_; }

  // Double steps evaluated so far, and those whose extended result,
  // rounded to double, differs from the once-rounded result.
  long doubleSteps(DoubleStepKind kind) const { return steps_[static_cast<int>(kind)]; }
  long doubleRoundings(DoubleStepKind kind) const { return roundings_[static_cast<int>(kind)]; }

 private:
  struct Coefs;
  struct GainState;
  struct Geometry {
    int32_t ringSize;
    int32_t rampLength;
    int32_t flatLength;
    int32_t sumShift;
    int32_t lookahead;
    bool operator==(const Geometry&) const = default;
  };

  template <class Sample>
  void runLimiter(const BufferStruct& input, bool twoChannels, int32_t frames, const BufferStruct& output,
                  const Coefs& c, std::array<double, 4>& peaks);
  template <class Sample>
  void runPassThrough(const BufferStruct& input, int32_t frames, const BufferStruct& output,
                      std::array<double, 4>& peaks);

  float gainOfNextFrame(float peak, const Coefs& c, GainState& s);
  void checkGeometry(const Geometry& g);
  void meter(int32_t levelWord, double blockPeak, double blockDecay);

  double sub(double a, double b, DoubleStepKind kind);
  double mul(double a, double b, DoubleStepKind kind);
  double add(double a, double b, DoubleStepKind kind);
  double count(double once, long double extended, DoubleStepKind kind);

  orvhost::EntryPoint entry_;
  DoubleSteps rounding_;
  std::vector<uint32_t> states_;
  bool haveGeometry_ = false;
  Geometry geometry_{};

  // Histories of the limited frames, indexed by frame number n.
  std::vector<std::vector<float>> windowLevels_;  // [j][n]: max of targets n - 2^j + 1 .. n
  std::vector<int32_t> fixedGains_;               // K(n)
  std::vector<uint32_t> smoothed_;                // y(n)
  std::vector<uint32_t> line0_;                   // channel 0's sample stored in frame n (float bits)
  std::vector<uint32_t> line1_;                   // what channel 1's line took in frame n

  long steps_[static_cast<int>(DoubleStepKind::kCount)] = {};
  long roundings_[static_cast<int>(DoubleStepKind::kCount)] = {};
};

}  // namespace orvtest
