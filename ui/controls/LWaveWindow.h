// The waveform view: paints the outline of a WaveView column by column (white with
// dark blue waves inside the audio, gray outside it, green in the cursor's span, the
// two colours exchanged inside the selection, a green cursor line), lets the owner
// click and drag a selection, and reports to its dialog through notify(code):
// 2 clicked, 4 pointer dragged past the right edge, 5 back inside after 4, 6 dragged
// to or past the left edge, 7 back inside after 6 (the dialog queues them).
//
// The view state belongs to the dialog; Attach it before use. Geometry is in logical
// pixels, so the view is as sharp at any device pixel ratio. GUI thread, except
// InvalidateColumns and ScrollColumns (any thread).
#pragma once

#include <QWidget>

#include <atomic>
#include <mutex>

#include "ui/controls/WaveView.h"

namespace tav {

class LWaveWindow final : public QWidget, public WaveViewWindow {
  Q_OBJECT
  Q_PROPERTY(bool sunken READ Sunken WRITE SetSunken)
 public:
  static constexpr int kClicked = 2, kPastRight = 4, kBackFromRight = 5, kPastLeft = 6, kBackFromLeft = 7;

  explicit LWaveWindow(QWidget* parent = nullptr);
  ~LWaveWindow() override;

  // The view goes with its dialog: detach it (null) before the state is destroyed.
  void Attach(WaveView* view);
  WaveView* View() const { return view_; }
  bool Sunken() const { return sunken_; }
  void SetSunken(bool on);

  void InvalidateColumns(int first, int last) override;
  void ScrollColumns(int shift) override;
  void SetViewEnabled(bool on) override { setEnabled(on); }

  QSize sizeHint() const override { return QSize(400, 80); }
  QSize minimumSizeHint() const override { return QSize(100, 40); }

 signals:
  void notify(int code);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void FlushDirty();
  void UpdateSize();
  int Inset() const { return sunken_ ? 1 : 0; }
  int X(const QMouseEvent* e) const;

  WaveView* view_ = nullptr;
  bool sunken_ = true;
  bool dragging_ = false;
  std::mutex dirtyLock_;
  int dirtyFirst_ = 0, dirtyLast_ = 0;  // pending columns, first..last-1
  bool fullDirty_ = false;
  std::atomic<bool> flushPosted_{false};
};

}  // namespace tav
