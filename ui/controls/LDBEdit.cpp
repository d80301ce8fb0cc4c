/*
 * Joins a text field and a painted bar over one value_. Typing, keys and the mouse all reach
 * SetLimited, which clamps, stores and repaints. Keys and the mouse go through SetFromUser, which
 * also rewrites the text and emits valueEdited; typing skips the rewriting. ValueAt turns pixels
 * into dB and Thumb turns dB into pixels, both from editWidth_, BarWidth() and the range, which
 * paintEvent uses too, so a change to one needs the others.
 */
#include "ui/controls/LDBEdit.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/SunkenEdge.h"

#include <algorithm>

#include "store/Settings.h"

namespace tav {

namespace {
const QColor kGreen(0, 128, 0), kRed(192, 0, 0), kGray(128, 128, 128), kThumb(192, 192, 192);
}

LDBEdit::LDBEdit(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)) {
  edit_->setObjectName(QStringLiteral("edit"));
  edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edit_->setFrame(false);
  edit_->setMaxLength(6);
  edit_->installEventFilter(this);
  setFocusProxy(edit_);
  setFocusPolicy(Qt::StrongFocus);
  const QFontMetrics fm(edit_->font());
  editWidth_ = std::max(32, fm.horizontalAdvance(QStringLiteral("-40dB")) + 8);
  edit_->setText(Text(value_));
  // textEdited fires for typing but not for setText, so SetValue does not come back here. A parsed
  // 50 is stored as 12 in the default range.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    const int db = ParseDb(text.left(6).toStdString());
    if (db != value_) {
      // The owner's text stays as typed.
      SetLimited(db);
      emit valueEdited();
    }
  });
}

QString LDBEdit::Text(int db) {
  return db <= kSilence ? QStringLiteral("--dB") : QStringLiteral("%1dB").arg(db);
}

QSize LDBEdit::sizeHint() const { return QSize(editWidth_ + 150, std::max(edit_->sizeHint().height(), 20)); }
QSize LDBEdit::minimumSizeHint() const { return QSize(editWidth_ + 40, edit_->minimumSizeHint().height()); }

void LDBEdit::SetSunken(bool on) {
  sunken_ = on;
  resizeEvent(nullptr);
  update();
}

// At least 1, because ValueAt divides by it even when the widget is narrower than the edit.
int LDBEdit::BarWidth() const { return std::max(width() - Inset() - editWidth_, 1); }

// A position off the bar gives the nearer end. With a 192-pixel bar and -36..12, 96 pixels into
// the bar gives 96 * 48 / 192 - 36 = -12.
int LDBEdit::ValueAt(int x) const {
  const int b = BarWidth();
  return lowest_ + std::clamp(x - editWidth_, 0, b) * (highest_ - lowest_) / b;
}

int LDBEdit::Thumb(int value) const {
  const int range = std::max(highest_ - lowest_, 1);
  return editWidth_ + (value - lowest_) * BarWidth() / range;
}

void LDBEdit::SetLimited(int db) {
  // std::clamp needs its bounds in order, so a reversed range is sorted here.
  const int limited = std::clamp(db, std::min(lowest_, highest_), std::max(lowest_, highest_));
  if (limited == value_) return;
  const int a = Thumb(value_), b = Thumb(limited);
  value_ = limited;
  // Only the span between the old and the new thumb, two pixels wider each side.
  const int left = std::min(a, b) - 1 - 2, right = std::max(a, b) + 2 + 2;
  // The thumb is 3 pixels wide and centred on the position; the extra two reach it where
  // paintEvent pushes it back from the right edge.
  update(QRect(left, 0, right - left + 1, height()));
}

void LDBEdit::SetValue(int db) {
  SetLimited(db);
  // Written even if the value stayed the same, to replace text left over from typing.
  edit_->setText(Text(value_));
}

void LDBEdit::SetRange(int lowest, int highest) {
  lowest_ = lowest;
  highest_ = highest;
  update();
}

void LDBEdit::SetFromUser(int db) {
  const int before = value_;
  SetValue(db);
  // At the end of the range a further step changes nothing and is not reported.
  if (value_ != before) emit valueEdited();
}

void LDBEdit::resizeEvent(QResizeEvent*) {
  const int in = Inset();
  edit_->setGeometry(in, in, editWidth_ - in, height() - 2 * in);
}

void LDBEdit::changeEvent(QEvent* e) {
  if (e->type() == QEvent::EnabledChange) {
    edit_->setEnabled(isEnabled());
    update();
  } else if (e->type() == QEvent::FontChange) {
    const QFontMetrics fm(edit_->font());
    editWidth_ = std::max(32, fm.horizontalAdvance(QStringLiteral("-40dB")) + 8);
    resizeEvent(nullptr);
    updateGeometry();
  }
  QWidget::changeEvent(e);
}

void LDBEdit::focusInEvent(QFocusEvent* e) {
  edit_->setFocus(e->reason());
  edit_->selectAll();
}

bool LDBEdit::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edit_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    const int step = key == Qt::Key_Up ? 1 : key == Qt::Key_Down ? -1 : key == Qt::Key_PageUp ? 6 : key == Qt::Key_PageDown ? -6 : 0;
    if (step != 0) {
      SetFromUser((value_ <= kSilence ? lowest_ : value_) + step);
      edit_->selectAll();
      return true;
    }
  } else if (watched == edit_ && e->type() == QEvent::FocusIn) {
    // Queued, so that the field's own handling of the focus event comes first and does not undo
    // the selection.
    QMetaObject::invokeMethod(edit_, &QLineEdit::selectAll, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, e);
}

void LDBEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  edit_->setFocus(Qt::MouseFocusReason);
  const int x = static_cast<int>(e->position().x());
  // Only a press on the bar starts a drag; the pointer may then leave the bar, as ValueAt clamps.
  if (x >= editWidth_) {
    SetFromUser(ValueAt(x));
    dragging_ = true;
  }
}

void LDBEdit::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) SetFromUser(ValueAt(static_cast<int>(e->position().x())));
}

void LDBEdit::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void LDBEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int in = Inset();
  const int w = width() - in;  // right edge (exclusive), inside the white line
  const int top = in, h = height() - 2 * in;
  const int range = std::max(highest_ - lowest_, 1);
  const int b = BarWidth();
  const int pos = (value_ - lowest_) * b / range;
  const int zero = (0 - lowest_) * b / range;
  const bool on = isEnabled();
  const int x0 = editWidth_;
  if (value_ < 0) {
    p.fillRect(x0, top, std::max(pos, 0), h, on ? kGreen : kGray);
  } else {
    // At 6 dB on a 192-pixel bar of -36..12 the green part ends at 144 and the red at 168.
    p.fillRect(x0, top, std::max(zero, 0), h, on ? kGreen : kGray);
    p.fillRect(x0 + zero, top, std::max(pos - zero, 0), h, on ? kRed : kGray);
  }
  const int end = x0 + std::max(pos, 0);
  p.fillRect(end, top, std::max(w - end, 0), h, on ? QColor(Qt::black) : kGray);
  int thumb = x0 + pos - 1;
  if (thumb + 3 > w) thumb = w - 3;
  p.fillRect(thumb, top, 3, h, kThumb);
  p.setPen(Qt::white);
  p.drawLine(thumb, top, thumb, top + h - 1);
  p.drawLine(thumb, top, thumb + 2, top);
  p.setPen(Qt::black);
  p.drawLine(thumb + 2, top, thumb + 2, top + h - 1);
  p.drawLine(thumb, top + h - 1, thumb + 2, top + h - 1);
  if (sunken_) DrawSunkenEdge(p, *this);
}

}  // namespace tav
