/*
 * Converts between frames and pixel columns and changes the view state, telling the window which
 * columns to repaint. The cursor, length and selection setters compute the columns before and
 * after a change and hand them to InvalidateBetween. Window callbacks run with the lock held, and
 * std::mutex is not recursive, so a callback that took it on the same thread would deadlock.
 * pixelOffset derives from viewStart, viewSpan and width and must be recomputed when one of them
 * changes.
 */
#include "ui/controls/WaveView.h"

#include <algorithm>
#include <cstring>

namespace tav {

int WaveView::ColumnOf(std::int64_t frame) const {
  if (viewSpan < 1) return -1;
  // With viewSpan 1000, width 500 and pixelOffset 250, frame 700 gives 350 - 250 = column 100, and
  // FrameOf(100) gives 700 back. Frames past the right edge give width, one past the last column.
  const std::int64_t x = (frame / viewSpan) * width + (frame % viewSpan) * width / viewSpan - pixelOffset;
  if (x < 0) return -1;
  return static_cast<int>(std::min<std::int64_t>(x, width));
}

std::int64_t WaveView::FrameOf(int column) const {
  if (width < 1) return pixelOffset;
  return (static_cast<std::int64_t>(column) + pixelOffset) * viewSpan / width;
}

void WaveView::RecomputeOffset() {
  pixelOffset = viewSpan < 1 ? 0
                             : static_cast<std::int32_t>((static_cast<std::int64_t>(viewStart) / viewSpan) * width +
                                                         (static_cast<std::int64_t>(viewStart) % viewSpan) * width / viewSpan);
}

void WaveView::InvalidateBetween(int a, int b) {
  if (!window) return;
  if (a > b) std::swap(a, b);
  a = std::max(a, 0);
  // b is inclusive on entry and exclusive from here; if both ends lie at width, nothing is left to
  // paint.
  b = std::min(b + 1, width);
  if (a < b) window->InvalidateColumns(a, b);
}

void WaveView::SetCursor(std::int32_t frame, std::int32_t span) {
  std::lock_guard guard(lock);
  if (frame == cursor && span == cursorSpan) return;
  const int oldA = ColumnOf(cursor), oldB = ColumnOf(static_cast<std::int64_t>(cursor) + cursorSpan);
  cursor = frame;
  cursorSpan = span;
  const int newA = ColumnOf(cursor), newB = ColumnOf(static_cast<std::int64_t>(cursor) + cursorSpan);
  // An end left of the view is -1 and counts as column 0 while the other end is not.
  if (oldA >= 0 || oldB >= 0) InvalidateBetween(std::max(oldA, 0), std::max(oldB, oldA));
  if (newA >= 0 || newB >= 0) InvalidateBetween(std::max(newA, 0), std::max(newB, newA));
}

void WaveView::SetLength(std::int32_t frames) {
  std::lock_guard guard(lock);
  if (frames == length) return;
  const int a = ColumnOf(length), b = ColumnOf(frames);
  length = frames;
  InvalidateBetween(a < 0 ? 0 : a, b < 0 ? 0 : b);
}

void WaveView::SetSelStart(std::int32_t frame) {
  std::lock_guard guard(lock);
  if (frame == selStart) return;
  const int a = ColumnOf(selStart), b = ColumnOf(frame);
  selStart = frame;
  if (selEnd >= 0) InvalidateBetween(a < 0 ? 0 : a, b < 0 ? 0 : b);
}

void WaveView::SetSelEnd(std::int32_t frame) {
  std::lock_guard guard(lock);
  if (frame == selEnd) return;
  if (selEnd < 0 || frame < 0) {
    // The selection appears or goes: everything between its ends changes.
    const std::int32_t other = selEnd < 0 ? frame : selEnd;
    const int a = ColumnOf(selStart), b = ColumnOf(other);
    selEnd = frame;
    InvalidateBetween(a < 0 ? 0 : a, b < 0 ? 0 : b);
    return;
  }
  const int a = ColumnOf(selEnd), b = ColumnOf(frame);
  selEnd = frame;
  InvalidateBetween(a < 0 ? 0 : a, b < 0 ? 0 : b);
}

void WaveView::SetSize(int w, int h) {
  std::lock_guard guard(lock);
  width = std::clamp(w, 1, kMaxColumns);
  height = std::max(h, 1);
  RecomputeOffset();
}

std::pair<int, int> WaveView::SetRange(std::int32_t start, std::int32_t span) {
  std::lock_guard guard(lock);
  if (span != viewSpan) {
    viewStart = start;
    viewSpan = span;
    RecomputeOffset();
    return {0, width};
  }
  // Taken under the old mapping, before RecomputeOffset. With span 1000, width 500 and viewStart
  // 500, a move to 600 gives column 50, so shift is -50 and columns 449 to 499 are measured; a
  // move to 400 gives shift 50 and columns 0 to 50.
  const int oldColumn = ColumnOf(start);
  const std::int32_t oldStart = viewStart;
  viewStart = start;
  RecomputeOffset();
  // Needs the new pixelOffset. The fields are set directly because SetSelStart and SetSelEnd would
  // lock again.
  if (autoScroll == kScrollLeft) selStart = static_cast<std::int32_t>(FrameOf(0));
  if (autoScroll == kScrollRight) selEnd = static_cast<std::int32_t>(FrameOf(width));
  // Left of the old view the old mapping has no column: measure the old start under
  // the new one instead.
  const int shift = oldColumn == -1 ? ColumnOf(oldStart) : -oldColumn;
  if (shift == 0) return {0, 0};
  if (shift > -width && shift < width) {
    if (shift > 0) std::memmove(outline + shift, outline, static_cast<std::size_t>(width - shift));
    else std::memmove(outline, outline - shift, static_cast<std::size_t>(width + shift));
    if (window) window->ScrollColumns(shift);
    if (shift > 0) return {0, std::min(shift + 1, width)};
    return {std::max(width + shift - 1, 0), width};
  }
  return {0, width};
}

}  // namespace tav
