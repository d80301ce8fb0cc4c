// The view state of a waveform view (LWaveWindow): which frames are shown across its
// width, the outline (one peak byte per pixel column), the play cursor, the length
// and the selection. It is shared by the GUI thread (painting, the mouse, the cursor)
// and the outline builder's thread; every operation takes its lock.
//
// Frame to column: x(f) = f x width / viewSpan - pixelOffset, in integer arithmetic
// that splits the quotient and remainder of f / viewSpan; -1 when viewSpan is below 1
// or the result is negative; at most width. Column to frame: f(x) = (x + pixelOffset)
// x viewSpan / width.
//
// The window is told which columns changed through WaveViewWindow, from either thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

namespace tav {

class WaveViewWindow {
 public:
  virtual ~WaveViewWindow() = default;
  // Columns first..last-1 need painting. Any thread.
  virtual void InvalidateColumns(int first, int last) = 0;
  // The contents moved by shift columns (positive: to the right). Any thread.
  virtual void ScrollColumns(int shift) = 0;
  // The view turns gray (off) or shows the outline (on). GUI thread.
  virtual void SetViewEnabled(bool on) = 0;
};

struct WaveView {
  static constexpr int kMaxColumns = 2048;
  enum AutoScroll { kNoScroll = 0, kScrollRight = 4, kScrollLeft = 6 };

  WaveViewWindow* window = nullptr;
  std::uint8_t outline[kMaxColumns] = {};
  std::int32_t viewStart = 0;
  std::int32_t viewSpan = 0;
  std::int32_t pixelOffset = 0;
  std::int32_t cursor = 0;
  std::int32_t cursorSpan = 0;
  std::int32_t length = 0;
  std::int32_t selStart = 0;
  std::int32_t selEnd = -1;  // -1: no selection
  std::int32_t dragStart = 0;
  int autoScroll = kNoScroll;
  std::int32_t width = 1;   // 1..2048
  std::int32_t height = 1;
  mutable std::mutex lock;

  // The mappings; the caller holds lock.
  int ColumnOf(std::int64_t frame) const;
  std::int64_t FrameOf(int column) const;

  // Each takes the lock and invalidates only the columns that change.
  void SetCursor(std::int32_t frame, std::int32_t span);
  void SetLength(std::int32_t frames);
  void SetSelStart(std::int32_t frame);
  void SetSelEnd(std::int32_t frame);
  void SetSize(int w, int h);
  // Moves the view to start..start+span. Returns the columns (first, last) whose
  // outline must be computed anew: a small move of the same span shifts the outline
  // and the window contents and returns only the uncovered columns.
  std::pair<int, int> SetRange(std::int32_t start, std::int32_t span);

 private:
  void RecomputeOffset();
  void InvalidateBetween(int a, int b);
};

}  // namespace tav
