/*
 * Draws a WaveView that it does not own and turns the mouse into its selection and cursor.
 * Painting and hit testing read the view under view_->lock; the guard ends before the view's
 * setters are called or notify is emitted, so a slot may take the lock itself. Changes reported
 * from other threads are collected in dirtyFirst_, dirtyLast_ and fullDirty_ under dirtyLock_, and
 * FlushDirty, queued to the GUI thread, turns them into one update.
 */
#include "ui/controls/LWaveWindow.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/SunkenEdge.h"
#include <QPaintEvent>

#include <algorithm>

namespace tav {

namespace {
const QColor kOutsideBack(170, 170, 170), kOutsideWave(68, 68, 68);
const QColor kSpanBack(170, 255, 170), kSpanWave(0, 128, 0);
const QColor kBack(255, 255, 255), kWave(0, 0, 128);
const QColor kCursorLine(0, 255, 0);
}  // namespace

LWaveWindow::LWaveWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
  setMinimumHeight(40);
}

LWaveWindow::~LWaveWindow() {
  if (view_) {
    std::lock_guard guard(view_->lock);
    // Another window may have attached to the view since; its pointer must stay.
    if (view_->window == this) view_->window = nullptr;
  }
}

void LWaveWindow::Attach(WaveView* view) {
  if (view_ && view_ != view) {
    std::lock_guard guard(view_->lock);
    if (view_->window == this) view_->window = nullptr;
  }
  view_ = view;
  if (view_) {
    {
      std::lock_guard guard(view_->lock);
      view_->window = this;
    }
    UpdateSize();
  }
  update();
}

void LWaveWindow::SetSunken(bool on) {
  sunken_ = on;
  UpdateSize();
  update();
}

void LWaveWindow::UpdateSize() {
  if (view_) view_->SetSize(width() - Inset(), height() - Inset());
}

void LWaveWindow::resizeEvent(QResizeEvent*) {
  UpdateSize();
  update();
}

void LWaveWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(e);
}

void LWaveWindow::InvalidateColumns(int first, int last) {
  {
    std::lock_guard guard(dirtyLock_);
    // An empty pending range is replaced, not merged, as its 0..0 would stretch the new one back
    // to column 0. Otherwise 10..20 and 40..50 become 10..50.
    if (dirtyFirst_ >= dirtyLast_) {
      dirtyFirst_ = first;
      dirtyLast_ = last;
    } else {
      dirtyFirst_ = std::min(dirtyFirst_, first);
      dirtyLast_ = std::max(dirtyLast_, last);
    }
  }
  // The caller that finds the flag clear posts the flush; later ones are served by that same
  // flush.
  if (!flushPosted_.exchange(true)) QMetaObject::invokeMethod(this, &LWaveWindow::FlushDirty, Qt::QueuedConnection);
}

void LWaveWindow::ScrollColumns(int) {
  // The outline bytes moved with the contents; repainting them from the bytes costs
  // no audio reading, so the whole view is simply repainted.
  {
    std::lock_guard guard(dirtyLock_);
    fullDirty_ = true;
  }
  if (!flushPosted_.exchange(true)) QMetaObject::invokeMethod(this, &LWaveWindow::FlushDirty, Qt::QueuedConnection);
}

void LWaveWindow::FlushDirty() {
  // Cleared before the range is taken: a change arriving after that posts a new flush. Cleared
  // last, a change stored after the reading would find the flag set and wait unpainted.
  flushPosted_ = false;
  int first, last;
  bool full;
  {
    std::lock_guard guard(dirtyLock_);
    first = dirtyFirst_;
    last = dirtyLast_;
    full = fullDirty_;
    dirtyFirst_ = dirtyLast_ = 0;
    fullDirty_ = false;
  }
  const int in = Inset();
  if (full) update();
  else if (first < last) update(QRect(in + first, in, last - first, height() - in));
}

void LWaveWindow::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const int in = Inset();
  if (!isEnabled() || !view_) {
    p.fillRect(rect(), palette().color(QPalette::Disabled, QPalette::Window).darker(110));
  } else {
    // Held for the whole pass, so the outline, the sizes and the positions come from one state.
    std::lock_guard guard(view_->lock);
    const WaveView& v = *view_;
    const int h = v.height;
    const int m = h / 2;
    const int from = std::max(e->rect().left() - in, 0);
    const int to = std::min({e->rect().right() - in + 1, v.width, WaveView::kMaxColumns});
    const int audioStart = v.ColumnOf(0);
    const int audioEnd = v.ColumnOf(v.length);
    const int spanA = v.ColumnOf(v.cursor);
    const int spanB = v.ColumnOf(static_cast<std::int64_t>(v.cursor) + v.cursorSpan);
    int selA = -1, selB = -1;
    if (v.selEnd >= 0) {
      selA = v.ColumnOf(std::min(v.selStart, v.selEnd));
      selB = v.ColumnOf(std::max(v.selStart, v.selEnd));
    }
    for (int x = from; x < to; ++x) {
      QColor back = kBack, wave = kWave;
      if (x < audioStart || x > audioEnd) {
        back = kOutsideBack;
        wave = kOutsideWave;
      } else if (v.cursorSpan != 0 && x >= spanA && x < spanB) {
        back = kSpanBack;
        wave = kSpanWave;
      }
      if (selA >= 0 && x >= selA && x < selB) std::swap(back, wave);
      // Half the wave's height: with h = 80 a byte of 255 gives 39, rows 1 to 79, and 0 still
      // leaves a line one pixel high.
      const int a = v.outline[x] * h / 512;
      const int top = m - a, bottom = m + a + 1;
      p.fillRect(in + x, in, 1, top, back);
      p.fillRect(in + x, in + top, 1, bottom - top, wave);
      p.fillRect(in + x, in + bottom, 1, h - bottom, back);
    }
    int cursorX = v.ColumnOf(v.cursor);
    // Keeps the line one pixel clear of the sunken edge.
    if (cursorX == 0 && sunken_) cursorX = 1;
    if (cursorX >= 0 && cursorX < v.width) p.fillRect(in + cursorX, in, 1, h, kCursorLine);
  }
  if (sunken_) DrawSunkenEdge(p, *this);
}

int LWaveWindow::X(const QMouseEvent* e) const { return static_cast<int>(e->position().x()) - Inset(); }

void LWaveWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !view_ || !isEnabled()) return;
  dragging_ = true;
  std::int32_t f;
  {
    std::lock_guard guard(view_->lock);
    f = static_cast<std::int32_t>(view_->FrameOf(X(e)));
    view_->dragStart = f;
  }
  // Start and end are equal, so a press drops the old selection.
  view_->SetSelStart(f);
  view_->SetSelEnd(f);
}

void LWaveWindow::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !view_) return;
  const int x = X(e);
  int code = 0;
  std::int32_t a, b;
  {
    std::lock_guard guard(view_->lock);
    WaveView& v = *view_;
    if (x >= v.width) {
      // The code goes out on the crossing, not on each move: in a view 400 wide, x = 410 twice
      // sends kPastRight once and x = 200 then sends kBackFromRight.
      if (v.autoScroll == WaveView::kNoScroll) {
        code = kPastRight;
        v.autoScroll = WaveView::kScrollRight;
      }
    } else if (x > 0) {
      if (v.autoScroll == WaveView::kScrollRight) code = kBackFromRight;
      else if (v.autoScroll == WaveView::kScrollLeft) code = kBackFromLeft;
      v.autoScroll = WaveView::kNoScroll;
    } else if (v.autoScroll == WaveView::kNoScroll) {
      code = kPastLeft;
      v.autoScroll = WaveView::kScrollLeft;
    }
    const auto f = static_cast<std::int32_t>(v.FrameOf(x));
    // dragStart stays put, so dragging back from frame 1000 to 400 selects 400..1000.
    a = std::min(v.dragStart, f);
    b = std::max(v.dragStart, f);
  }
  if (code) emit notify(code);
  view_->SetSelStart(a);
  view_->SetSelEnd(b);
}

void LWaveWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_ || !view_) return;
  dragging_ = false;
  const int x = X(e);
  int code = 0;
  std::int32_t f, a, b;
  {
    std::lock_guard guard(view_->lock);
    WaveView& v = *view_;
    // Letting go outside ends the scrolling as coming back would, so the dialog gets the matching
    // code.
    if (v.autoScroll == WaveView::kScrollRight) code = kBackFromRight;
    else if (v.autoScroll == WaveView::kScrollLeft) code = kBackFromLeft;
    v.autoScroll = WaveView::kNoScroll;
    f = static_cast<std::int32_t>(v.FrameOf(x));
    a = std::min(v.dragStart, f);
    b = std::max(v.dragStart, f);
  }
  if (code) emit notify(code);
  view_->SetSelStart(a);
  view_->SetSelEnd(b);
  view_->SetCursor(f, 0);
  // Last, so the dialog finds the selection and cursor already set.
  emit notify(kClicked);
}

}  // namespace tav
