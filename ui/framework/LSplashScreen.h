// The splash window shown at start-up and when a second start is reported: a picture
// with the program's name and version below it. It closes itself after 7 s or at a
// left click; showing it again replaces the one that is open. GUI thread only.
#pragma once

#include <QPointer>

class QWidget;

namespace tav {

class LSplashScreen {
 public:
  static constexpr int kShowMs = 7000;
  ~LSplashScreen();
  // pictureId 1 is the program's picture; nothing is shown when it cannot be loaded.
  void Show(QWidget* owner, int pictureId = 1);
  void Close();
  QWidget* Window() const { return window_.data(); }

 private:
  QPointer<QWidget> window_;
};

}  // namespace tav
