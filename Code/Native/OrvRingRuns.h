// Ring geometry of the fast paths: where a frame's cells lie relative to
// the cell it starts at, and runs of frames in which no cell wraps, so
// that every cell of a run is a fixed pointer minus the frame's index.
#pragma once

#include <cstdint>

#include "OrvGainComputer.h"
#include "OrvMemory.h"

namespace orv {

// The cells of one frame as offsets from the cell where the frame starts,
// each reduced into the ring. A cell is then one wrapped addition away from
// the frame's start, so the cells of a frame do not wait on each other and
// only the start carries from frame to frame. With every step of a frame
// between 0 and the ring size (ringGeometryIsSafe), start + offset wrapped
// once is exactly where the chain of single steps lands.
struct FrameCells {
  uint32_t size;
  int32_t passes;             // window passes: log2(Lp) when lookahead > 1, else 0
  bool windowInRing;          // Lp - 1 < size: window offsets are 2^j - 1 unreduced
  uint32_t window[32];        // window cell j, j = 0 .. passes (the last one is the gain cell)
  uint32_t tapA, tapB, tapD;  // the smoother taps after the gain cell
};

template <class Fields>
ORV_INLINE FrameCells frameCells(const Fields& s) {
  FrameCells c;
  c.size = static_cast<uint32_t>(s.ringSize);
  c.passes = 0;
  uint32_t p = 0;
  c.window[0] = 0;
  if (s.lookahead > 1) {
    for (int32_t step = 1; step < s.lookahead; step *= 2) {
      p = advance(p, static_cast<uint32_t>(step), c.size);
      c.passes += 1;
      c.window[c.passes] = p;
    }
  }
  c.windowInRing = (uint32_t{1} << c.passes) - 1u < c.size;
  c.tapA = advance(p, static_cast<uint32_t>(s.rampLength), c.size);
  c.tapB = advance(c.tapA, static_cast<uint32_t>(s.flatLength), c.size);
  c.tapD = advance(c.tapB, static_cast<uint32_t>(s.rampLength), c.size);
  return c;
}

// The ring in its required geometry, where every frame starts one cell
// before the previous one: the frame's cells, from its start cell on, are
// the window cells 0 .. passes (the last is the gain cell), the taps A, B
// and D and the caller's cells after them, at offsets that never exceed
// size - 1. A cell wraps when start + offset reaches the ring size; as the
// start moves down by one cell per frame, the set of wrapped cells changes
// only when the start passes one of the offsets. A run is a stretch of
// frames without such a change: in it every cell moves down by one cell per
// frame, so each is a fixed pointer minus the frame's index in the run.
struct RingRun {
  int32_t frames;     // frames in the run, from `start` down
  float* window;      // cell 0 of the run's first frame when no window cell wraps, else null
  int32_t* gainCell;  // the cells of the run's first frame
  int32_t* tapA;
  int32_t* tapB;
  int32_t* tapD;
  uint32_t* after[2];  // the caller's cells
};

// The cells of a frame other than the window's, as fixed pointers over a
// run of frames in which none of them wraps: cell of frame n of the run =
// pointer - n. `offsets` are the gain cell, taps A, B, D and the two delay
// cells, in rising order.
struct CellRun {
  int32_t frames;
  int32_t* gain;
  int32_t* tapA;
  int32_t* tapB;
  int32_t* tapD;
  float* after[2];  // the delay cells
};

ORV_INLINE CellRun cellRun(const uint32_t (&offsets)[6], uint32_t size, uint32_t start, float* ring) {
  const uint32_t unwrappedBelow = size - start;  // offsets from here on wrap
  uint32_t firstWrapped = size;
  float* cells[6];
  for (int i = 0; i < 6; ++i) {
    const bool wraps = offsets[i] >= unwrappedBelow;
    if (wraps && offsets[i] < firstWrapped) {
      firstWrapped = offsets[i];
    }
    cells[i] = ring + (wraps ? start + offsets[i] - size : start + offsets[i]);
  }
  CellRun r;
  // The set stays while start + firstWrapped >= size, down to start = size - firstWrapped.
  r.frames =
      firstWrapped == size ? static_cast<int32_t>(start) + 1 : static_cast<int32_t>(start - (size - firstWrapped)) + 1;
  r.gain = reinterpret_cast<int32_t*>(cells[0]);
  r.tapA = reinterpret_cast<int32_t*>(cells[1]);
  r.tapB = reinterpret_cast<int32_t*>(cells[2]);
  r.tapD = reinterpret_cast<int32_t*>(cells[3]);
  r.after[0] = cells[4];
  r.after[1] = cells[5];
  return r;
}

// The run that begins with the frame starting at `start`: cellRun's, ended
// earlier where a window cell wraps first (window cells wrap from the same
// offset on; they end at the gain cell).
ORV_INLINE RingRun ringRun(const FrameCells& c, const uint32_t (&offsets)[6], uint32_t start, float* ring) {
  const CellRun cells = cellRun(offsets, c.size, start, ring);
  RingRun r;
  r.frames = cells.frames;
  const uint32_t unwrappedBelow = c.size - start;
  const uint32_t windowEnd = c.window[c.passes];
  if (windowEnd >= unwrappedBelow) {
    uint32_t firstWrapped = windowEnd;
    for (int32_t j = 0; j < c.passes; ++j) {
      if (c.window[j] >= unwrappedBelow && c.window[j] < firstWrapped) {
        firstWrapped = c.window[j];
      }
    }
    r.frames = static_cast<int32_t>(start - (c.size - firstWrapped)) + 1;
  }
  r.window = c.windowInRing && windowEnd < unwrappedBelow ? ring + start : nullptr;
  r.gainCell = cells.gain;
  r.tapA = cells.tapA;
  r.tapB = cells.tapB;
  r.tapD = cells.tapD;
  r.after[0] = reinterpret_cast<uint32_t*>(cells.after[0]);
  r.after[1] = reinterpret_cast<uint32_t*>(cells.after[1]);
  return r;
}

// True when the ring has exactly the size that one frame's cursor movement
// plus one gives (every frame then starts one cell before the previous one).
// `delayLines` is the number of audio delay lines after the smoother taps.
template <class Fields>
ORV_INLINE bool hasRequiredGeometry(const FrameCells& c, const Fields& s, int32_t delayLines) {
  const int64_t movement = static_cast<int64_t>((int64_t{1} << c.passes) - 1) + 2 * int64_t{s.rampLength} +
                           int64_t{s.flatLength} + delayLines * int64_t{s.lookahead};
  return movement + 1 == int64_t{s.ringSize};
}

// The window cells of a run whose window wraps (kept only when the window
// offsets rise, windowInRing): cell j of frame n is cells[j] - n.
struct WrappedWindow {
  float* cells[32];
};

ORV_INLINE WrappedWindow wrappedWindow(const FrameCells& c, uint32_t start, float* ring) {
  WrappedWindow w;
  for (int32_t j = 0; j <= c.passes; ++j) {
    w.cells[j] = ring + advance(start, c.window[j], c.size);
  }
  return w;
}

}  // namespace orv
