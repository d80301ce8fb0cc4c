/*
 * Runs a derived class's task on the calling thread under a window whose existence is the cancel
 * flag. Run builds the window, pumps events once, calls Task and tears the window down. Button,
 * Esc, close box and quit request all lead to Cancel, which clears window_; a task that is under
 * way learns of it at its next IsCancelled and has to return by itself.
 */
#include "ui/framework/LProgressDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "store/Paths.h"
#include "ui/framework/DialogTemplate.h"
#include "ui/loop/NestedLoops.h"
#include "ui_LProgressDialog.h"

namespace tav {

class LProgressDialog::ProgressWindow final : public QDialog {
 public:
  ProgressWindow(LProgressDialog& owner, QWidget* parent) : QDialog(parent), owner_(&owner) {}
  void Detach() { owner_ = nullptr; }
  void reject() override {
    if (owner_) owner_->Cancel();
  }

 protected:
  bool event(QEvent* e) override {
    if (owner_ && owner_->MessageHook(e)) return true;
    return QDialog::event(e);
  }
  void closeEvent(QCloseEvent* e) override {
    // The close is refused because Cancel hides the window and schedules its deletion itself.
    e->ignore();
    if (owner_) owner_->Cancel();
  }

 private:
  LProgressDialog* owner_;
};

LProgressDialog::LProgressDialog(std::string_view title, std::string_view text)
    : title_(CutText(title, 47)), text_(CutText(text, 79)) {}

LProgressDialog::~LProgressDialog() { Cancel(); }

void LProgressDialog::Cancel() {
  // Makes repeated calls harmless, such as the one Run makes after the owner has already
  // cancelled.
  if (!window_) return;
  auto* w = static_cast<ProgressWindow*>(window_.data());
  // Cleared and detached before hiding, so events that hide sets off find the task cancelled and
  // no longer reach this object. Deletion is deferred since this may run inside the window's own
  // click or close handler.
  window_ = nullptr;
  w->Detach();
  w->hide();
  w->deleteLater();
}

int LProgressDialog::Run(QWidget* owner) {
  if (running_) return 0;
  running_ = true;
  auto* w = new ProgressWindow(*this, owner);
  ::Ui::LProgressDialog form;
  form.setupUi(w);
  w->setWindowTitle(QString::fromStdString(title_));
  if (auto* t = w->findChild<QLabel*>(QStringLiteral("id103"))) t->setText(QString::fromStdString(text_));
  if (auto* bar = w->findChild<QProgressBar*>(QStringLiteral("id102"))) {
    bar->setRange(0, 100);
    bar->setValue(0);
  }
  if (auto* cancel = w->findChild<QPushButton*>(QStringLiteral("id2")))
    QObject::connect(cancel, &QPushButton::clicked, w, [this] { Cancel(); });
  window_ = w;
  w->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  w->show();
  int result = 0;
  {
    nested::Scope scope([this] { Cancel(); });
    // This first pump also lets an early cancel or quit skip Task, leaving the result 0.
    if (!IsCancelled()) result = Task();
  }
  Cancel();
  if (owner) {
    owner->activateWindow();
    owner->setFocus();
  }
  running_ = false;
  return result;
}

bool LProgressDialog::IsCancelled() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return window_ == nullptr;
}

void LProgressDialog::SetText(std::string_view text, int line) {
  if (!window_ || (line != 0 && line != 1)) return;
  if (auto* l = window_->findChild<QLabel*>(QStringLiteral("id%1").arg(100 + line)))
    l->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

void LProgressDialog::SetProgress(double fraction) {
  if (!window_) return;
  // Clamped after truncation: 0.5 shows 50, 1.2 gives 120 and shows 100.
  if (auto* bar = window_->findChild<QProgressBar*>(QStringLiteral("id102")))
    bar->setValue(std::clamp(static_cast<int>(fraction * 100), 0, 100));
}

}  // namespace tav
