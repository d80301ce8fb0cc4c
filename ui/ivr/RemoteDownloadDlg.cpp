/*
 * Edits the remote update settings: OnInitDialog loads them into the controls, UpdateControls
 * greys the fields that the chosen source and the automatic check do not use, and OnOK writes them
 * all in one batch. Greyed fields keep their text and are saved too, so switching between server
 * and folder loses neither.
 */
#include "ui/ivr/RemoteDownloadDlg.h"

#include <QIntValidator>
#include <QLineEdit>

#include <climits>

#include "platform/ui/Ui.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "ui/main/Help.h"
#include "ui_RemoteDownloadDlg.h"

namespace tav {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

int RemoteDownloadDlg::Run(QWidget* owner) { return DoModal(owner, TAV_DIALOG_TEMPLATE(RemoteDownloadDlg)); }

void RemoteDownloadDlg::OnInitDialog() {
  const std::string f = SettingsFile();
  // Any mode other than 0 means the folder; OnOK writes just 0 or 1.
  const bool folder = Read(f, keys::kRemoteMode) != 0;
  SetCheck(kUseFtp, !folder);
  SetCheck(kUseFolder, folder);
  Control<QLineEdit>(kServer)->setText(Q(Read(f, keys::kRemoteServer)));
  Control<QLineEdit>(kFolder)->setText(Q(Read(f, keys::kRemoteFolder)));
  SetCheck(kAutoCheck, Read(f, keys::kRemoteAutoCheck));
  auto* interval = Control<QLineEdit>(kInterval);
  // A signed number, as the label's range is advice and not enforced.
  interval->setValidator(new QIntValidator(INT_MIN, INT_MAX, interval));
  interval->setText(QString::number(Read(f, keys::kRemoteAutoCheckInterval)));
}

void RemoteDownloadDlg::UpdateControls() {
  const bool folder = IsChecked(kUseFolder);
  EnableControl(kServer, !folder);
  EnableControl(201, !folder);
  // The int{} conversions give the braced list a single element type; enum values mixed with plain
  // numbers would not compile here.
  for (int id : {int{kFolder}, int{kBrowse}, 202}) EnableControl(id, folder);
  for (int id : {int{kInterval}, 203}) EnableControl(id, IsChecked(kAutoCheck));
}

void RemoteDownloadDlg::OnCommand(int id, int /*code*/) {
  if (id != kBrowse) return;
  ui::FileDialogRequest r;
  r.kind = ui::FileDialogRequest::Kind::Folder;
  r.title = "Select Network Folder";
  r.folder = Control<QLineEdit>(kFolder)->text().toStdString();
  const std::string path = ui::ChooseFile(r);
  // An empty path means the dialog was cancelled, and the folder already typed then stays.
  if (!path.empty()) Control<QLineEdit>(kFolder)->setText(Q(CutText(path)));
}

bool RemoteDownloadDlg::OnOK() {
  const std::string f = SettingsFile();
  auto* intervalEdit = Control<QLineEdit>(kInterval);
  bool number = false;
  // The validator restrains typing but lets an unfinished entry stand, such as an empty field or a
  // lone minus sign, so the conversion can still fail.
  int interval = intervalEdit->text().trimmed().toInt(&number);
  if (!number) {
    // A missing number matters only when the automatic check is on. With the box unticked the
    // field is greyed, and refusing OK would send the owner to a field that cannot be edited.
    if (IsChecked(kAutoCheck)) {
      ui::MessageBox("Please enter the check interval as a number of minutes.", "Direct Remote Download",
                     ui::Buttons::Ok, ui::Icon::Exclamation);
      intervalEdit->setFocus();
      return false;
    }
    // Disabled and left empty: the stored interval stays.
    interval = Read(f, keys::kRemoteAutoCheckInterval);
  }
  // Everything is gathered first and committed once, after the interval has been accepted, so a
  // refused OK leaves the file untouched.
  SettingsBatch b(f);
  Write(b, keys::kRemoteMode, IsChecked(kUseFolder) ? 1 : 0);
  Write(b, keys::kRemoteServer, CutText(Control<QLineEdit>(kServer)->text().trimmed().toStdString()));
  Write(b, keys::kRemoteFolder, CutText(Control<QLineEdit>(kFolder)->text().trimmed().toStdString()));
  Write(b, keys::kRemoteAutoCheck, IsChecked(kAutoCheck));
  Write(b, keys::kRemoteAutoCheckInterval, interval);
  // Due now: the next look of the status timer, or the worker woken by the caller, checks.
  Write(b, keys::kRemoteNextCheck, LocalNowSeconds());
  // On failure the owner is told which file could not be written, and false refuses the OK.
  if (!b.Commit()) {
    ui::MessageBox("The remote update settings could not be written to " + f + ".", "Error", ui::Buttons::Ok,
                   ui::Icon::Exclamation);
    return false;
  }
  return true;
}

void RemoteDownloadDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

}  // namespace tav
