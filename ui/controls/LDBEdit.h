// A dB slider with an edit field: the value as "%ddB" ("--dB" at -127 and below) in
// a right-aligned edit at the left, and a bar from there to the right edge, green up
// to 0 dB and red above it, with a light gray thumb. Clicking or dragging on the bar
// and typing a dB text both change the value; valueEdited() reports every change the
// owner made (never one set by the program). Range -36..+12 until set.
//
// The edit is as wide as the widest value in the system font (at least 32 pixels);
// EditWidth() tells where the bar begins. Up and Down in the edit step 1 dB, Page Up
// and Page Down 6 dB, so the control works without a mouse. GUI thread only.
#pragma once

#include <QWidget>

class QLineEdit;

namespace tav {

class LDBEdit final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool sunken READ Sunken WRITE SetSunken)
 public:
  static constexpr int kSilence = -127;

  explicit LDBEdit(QWidget* parent = nullptr);

  // Limited to the range; the text follows; no notification.
  void SetValue(int db);
  int Value() const { return value_; }
  // The value is not limited again.
  void SetRange(int lowest, int highest);
  int Lowest() const { return lowest_; }
  int Highest() const { return highest_; }
  int EditWidth() const { return editWidth_; }
  QLineEdit* Edit() const { return edit_; }
  bool Sunken() const { return sunken_; }
  void SetSunken(bool on);
  // The value that a click at x gives.
  int ValueAt(int x) const;
  static QString Text(int db);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void valueEdited();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void SetFromUser(int db);
  void SetLimited(int db);
  int Thumb(int value) const;
  int Inset() const { return sunken_ ? 1 : 0; }
  int BarWidth() const;

  QLineEdit* edit_;
  int value_ = 0;
  int lowest_ = -36;
  int highest_ = 12;
  int editWidth_ = 32;
  bool sunken_ = true;
  bool dragging_ = false;
};

}  // namespace tav
