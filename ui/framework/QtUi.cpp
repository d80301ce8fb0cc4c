/*
 * Shows message boxes, progress boxes, file dialogs and a text editor as Qt windows, and turns
 * what the user did into plain answers, numbers and paths. Each of them takes its parent from
 * Owner() at the moment it opens, so a box raised from inside another modal box belongs to that
 * one. Message boxes and file dialogs run exec() inside a nested::Scope, which lets a quit request
 * end them; such an end is reported much like a cancel. Progress runs through TaskProgress, with
 * running_ allowing one at a time.
 */
#include "ui/framework/QtUi.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "ui/framework/LProgressDialog.h"
#include "ui/framework/LTextEditDlg.h"
#include "ui/loop/NestedLoops.h"

namespace tav {

namespace {

// Joins the dialog that runs a task with the interface the task reports to: Task() hands the task
// this same object, and the task's calls come back through the overrides to LProgressDialog.
class TaskProgress final : public LProgressDialog, public ui::Progress {
 public:
  TaskProgress(std::string_view title, std::string_view text, const std::function<int(ui::Progress&)>& task)
      : LProgressDialog(title, text), task_(task) {}
  int Task() override { return task_(*this); }
  void SetText(std::string_view text, int line) override { LProgressDialog::SetText(text, line); }
  void SetProgress(double fraction) override { LProgressDialog::SetProgress(fraction); }
  bool IsCancelled() override { return LProgressDialog::IsCancelled(); }

 private:
  // A reference, not a copy: the function passed in must outlive this object. RunProgress meets
  // this by keeping the object on its stack for the length of the call.
  const std::function<int(ui::Progress&)>& task_;
};

// Pairs each Qt button with the answer it stands for. MessageBox uses the one table both to build
// the box and to translate the click, so the two cannot disagree. A value outside the enum gets a
// lone Ok button.
std::vector<std::pair<QMessageBox::StandardButton, ui::Answer>> ButtonsOf(ui::Buttons b) {
  using S = QMessageBox;
  using A = ui::Answer;
  switch (b) {
    case ui::Buttons::Ok: return {{S::Ok, A::Ok}};
    case ui::Buttons::OkCancel: return {{S::Ok, A::Ok}, {S::Cancel, A::Cancel}};
    case ui::Buttons::YesNo: return {{S::Yes, A::Yes}, {S::No, A::No}};
    case ui::Buttons::YesNoCancel: return {{S::Yes, A::Yes}, {S::No, A::No}, {S::Cancel, A::Cancel}};
    case ui::Buttons::RetryCancel: return {{S::Retry, A::Retry}, {S::Cancel, A::Cancel}};
    case ui::Buttons::AbortRetryIgnore: return {{S::Abort, A::Abort}, {S::Retry, A::Retry}, {S::Ignore, A::Ignore}};
  }
  return {{S::Ok, A::Ok}};
}

}  // namespace

QWidget* QtUi::Owner() const {
  // The modal widget comes first because it blocks input to the other windows: a box owned by one
  // of those could end up behind it.
  if (QWidget* active = QApplication::activeModalWidget()) return active;
  // Never the splash: it deletes itself on its timer, and a box on our stack with it.
  if (QWidget* active = QApplication::activeWindow();
      active && active->objectName() != QLatin1String("LSplashScreen"))
    return active;
  return owner_;
}

ui::Answer QtUi::MessageBox(const ui::MessageBoxRequest& request) {
  const auto buttons = ButtonsOf(request.buttons);
  const ui::Answer fallback = ui::DefaultAnswer(request);
  QMessageBox box(Owner());
  box.setWindowTitle(QString::fromStdString(request.title));
  box.setText(QString::fromStdString(request.text));
  switch (request.icon) {
    case ui::Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case ui::Icon::Information: box.setIcon(QMessageBox::Information); break;
    case ui::Icon::Question: box.setIcon(QMessageBox::Question); break;
    case ui::Icon::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case ui::Icon::Error: box.setIcon(QMessageBox::Critical); break;
  }
  QMessageBox::StandardButtons set;
  for (const auto& [button, answer] : buttons) set |= button;
  box.setStandardButtons(set);
  // The request's default answer is mapped back to its button. If no button in the table gives
  // that answer, no default is set here and Qt picks one.
  for (const auto& [button, answer] : buttons)
    if (answer == fallback) box.setDefaultButton(button);
  // Esc answers Cancel (or No) when the box has it, else the default.
  int clicked = -1;
  {
    // The scope covers exec() alone, so it is gone before the box is. On a quit request it ends
    // the box with -1, which is no button's value, so the first lookup below finds nothing.
    nested::Scope scope([&box] { box.done(-1); });
    clicked = box.exec();
  }
  for (const auto& [button, answer] : buttons)
    if (clicked == button) return answer;
  // No counts as a way out only in a two-button box. With YesNoCancel the size is 3, so No is
  // passed over and Cancel is returned; with YesNo it is 2 and No is returned. AbortRetryIgnore
  // has neither and falls through to the default answer.
  for (const auto& [button, answer] : buttons)
    if (answer == ui::Answer::Cancel || (answer == ui::Answer::No && buttons.size() == 2)) return answer;
  return fallback;
}

int QtUi::RunProgress(std::string_view title, std::string_view text,
                      const std::function<int(ui::Progress&)>& task) {
  // A task that asks for progress while another is running is not run at all and gets 0, which a
  // caller cannot tell from a task that returned 0.
  if (running_ || !task) return 0;
  running_ = true;
  TaskProgress progress(title, text, task);
  int result = 0;
  try {
    result = progress.Run(Owner());
  } catch (...) {
    // Without this reset, one throwing task would make every later call return 0 without running.
    running_ = false;
    throw;
  }
  running_ = false;
  return result;
}

std::string QtUi::ChooseFile(const ui::FileDialogRequest& request) {
  // No folder remembered yet: the owner's home, not wherever the program was started
  // (for an installed program that is a system folder).
  const QString folder = request.folder.empty() ? QDir::homePath() : QString::fromStdString(request.folder);
  QFileDialog dialog(Owner(), QString::fromStdString(request.title), folder);
  using Kind = ui::FileDialogRequest::Kind;
  if (request.kind == Kind::Folder) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else if (request.kind == Kind::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));
  } else {
    // No name is put in for an existing file: the dialog selects it only once its
    // folder has loaded, which could replace a name the owner typed meanwhile.
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (!request.filter.empty()) dialog.setNameFilter(QString::fromStdString(request.filter));
  if (!request.defaultSuffix.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
  int result = 0;
  {
    // A quit request rejects the dialog, so the caller sees the same empty path as after Cancel.
    nested::Scope scope([&dialog] { dialog.reject(); });
    result = dialog.exec();
  }
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  std::string path = dialog.selectedFiles().front().toStdString();
  // Folders are returned with a closing slash, so a file name can be appended directly:
  // "/data/ivr" becomes "/data/ivr/", while "/" stays as it is.
  if (request.kind == Kind::Folder && !path.empty() && path.back() != '/') path += '/';
  return path;
}

bool QtUi::EditTextFile(const std::string& path, std::string_view title) {
  LTextFileDlg dlg{std::string(title), path};
  return dlg.Run(Owner()) > 0;
}

}  // namespace tav
