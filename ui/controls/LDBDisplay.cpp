/*
 * Keeps a clamped level per channel and paints from these stored values. SetLevel and SetLevels
 * compare new levels with the stored ones and request a repaint of what changed. A changed channel
 * count alters the height of the rows, so it repaints the whole widget. paintEvent and BarEnd use
 * the same 48 dB scale and must stay in step, or the repainted strips would miss the bar's end.
 */
#include "ui/controls/LDBDisplay.h"

#include <QEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace tav {

namespace {
// Cached pattern brushes: a lit segment and a thin dark gap, like the segments of a
// hardware meter.
QBrush Pattern(QColor lit, QColor gap) {
  QPixmap pattern(4, 4);
  pattern.fill(lit);
  QPainter p(&pattern);
  p.fillRect(3, 0, 1, 4, gap);
  return QBrush(pattern);
}
}  // namespace

LDBDisplay::LDBDisplay(QWidget* parent)
    : QWidget(parent), green_(Pattern(QColor(0, 208, 0), QColor(0, 96, 0))),
      red_(Pattern(QColor(232, 0, 0), QColor(112, 0, 0))) {
  levels_.fill(-127);
  // Qt does not erase the background for this widget, so paintEvent has to cover all of it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// With W() at 200, -36 dB ends at 0, 0 dB at 150 and +12 dB at 200.
int LDBDisplay::BarEnd(int db) const { return (std::clamp(db, kLowest, kHighest) + 36) * W() / 48; }

void LDBDisplay::RepaintSpan(int channel, int oldDb, int newDb) {
  const int n = std::max(channels_, 1);
  const int top = H() * channel / n, bottom = H() * (channel + 1) / n;
  const int a = BarEnd(oldDb), b = BarEnd(newDb);
  update(QRect(std::min(a, b), top, std::abs(a - b) + 1, bottom - top));
}

void LDBDisplay::SetLevel(int db) {
  db = std::clamp(db, kLowest, kHighest);
  if (channels_ == 1) {
    const int old = levels_[0];
    levels_[0] = db;
    if (old != db) RepaintSpan(0, old, db);
    return;
  }
  channels_ = 1;
  levels_[0] = db;
  update();
}

void LDBDisplay::SetLevels(const LevelRecord& record) {
  const int n = std::min<int>(record.count, kMaxChannels);
  // Strips are worked out from channels_, so they are valid only while the count stays the same.
  const bool countChanged = n != channels_;
  for (int i = 0; i < n; ++i) {
    const int db = std::clamp<int>(record.levels[i], kLowest, kHighest);
    const int old = levels_[static_cast<std::size_t>(i)];
    levels_[static_cast<std::size_t>(i)] = db;
    if (!countChanged && old != db) RepaintSpan(i, old, db);
  }
  channels_ = n;
  if (countChanged) update();
}

void LDBDisplay::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(e);
}

void LDBDisplay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = W(), h = H();
  if (channels_ == 0 || !isEnabled()) {
    p.fillRect(0, 0, w, h, QColor(128, 128, 128));
  } else {
    for (int i = 0; i < channels_; ++i) {
      const int top = h * i / channels_, bottom = h * (i + 1) / channels_;
      const int level = levels_[static_cast<std::size_t>(i)];
      const int greenEnd = (std::min(level, 0) + 36) * w / 48;
      const int barEnd = (level + 36) * w / 48;
      QBrush g = green_, r = red_;
      g.setTransform(QTransform::fromTranslate(0, top));
      r.setTransform(QTransform::fromTranslate(0, top));
      p.fillRect(0, top, greenEnd, bottom - top, g);
      const int redStart = 36 * w / 48;
      // At width 200 a level of 6 is green to 150, red from there to 175 and black after.
      if (level > 0) p.fillRect(redStart, top, barEnd - redStart, bottom - top, r);
      p.fillRect(barEnd, top, w - barEnd, bottom - top, Qt::black);
    }
  }
  if (sunken_) {
    p.setPen(Qt::white);
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
  }
}

}  // namespace tav
