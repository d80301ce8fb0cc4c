#include "ui/framework/LModelessDialog.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>

#include "ui/loop/NestedLoops.h"

namespace tav {

class LModelessDialog::Filter final : public QObject {
 public:
  explicit Filter(LModelessDialog& dialog) : dialog_(dialog) {}

  bool eventFilter(QObject* target, QEvent* e) override {
    if (e->type() == QEvent::DeferredDelete) return false;
    QDialog* window = dialog_.Window();
    if (!window) {
      // Destroyed: the filter is removed once the stack has unwound.
      return false;
    }
    switch (e->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
        break;
      default:
        return false;
    }
    auto* w = qobject_cast<QWidget*>(target);
    if (!w || (w != window && !window->isAncestorOf(w))) return false;
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
      // Key events travel from the focus control up to the window, passing the
      // application's filters at each step: offer them once, at the first step.
      QWidget* focus = QApplication::focusWidget();
      const bool focusInside = focus && (focus == window || window->isAncestorOf(focus));
      if (focusInside ? w != focus : w != window) return false;
    }
    return dialog_.PreTranslateMessage(target, e);
  }

 private:
  LModelessDialog& dialog_;
};

LModelessDialog::LModelessDialog() = default;

LModelessDialog::~LModelessDialog() {
  if (filter_) qApp->removeEventFilter(filter_.get());
}

bool LModelessDialog::Create(QWidget* owner, const DialogTemplate& form) {
  if (Window()) return false;
  if (!filter_) {
    filter_ = std::make_unique<Filter>(*this);
    qApp->installEventFilter(filter_.get());
  }
  if (!CreateWindow(owner, form, true)) return false;
  QDialog* w = Window();
  w->setWindowModality(owner ? Qt::WindowModal : Qt::NonModal);
  w->show();
  return true;
}

bool LModelessDialog::RunModeless(QWidget* owner, const DialogTemplate& form) {
  if (Window()) return false;
  if (!Create(owner, form)) return false;
  {
    QEventLoop loop;
    nested::Scope scope([this] { DestroyWindow(); });
    running_ = &loop;
    // DestroyWindow hides the window and deletes it later; the loop ends as soon as
    // the object has let go of it.
    while (Window()) loop.processEvents(QEventLoop::WaitForMoreEvents);
    running_ = nullptr;
  }
  if (owner) {
    owner->activateWindow();
    owner->setFocus();
  }
  return true;
}

}  // namespace tav
