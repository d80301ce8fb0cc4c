/*
 * Collects the target file, OGMs and mailboxes for saving a program and writes them to the choices
 * file. Run resets the choices, makes sure there is a file name, and only then opens the dialog.
 * BrowseFile therefore serves two moments: before the window exists, when fileName_ alone carries
 * the name, and from the Browse button, when the edit field does too. The advanced dialog works on
 * the same file, while OnOK here writes this dialog's own choices.
 */
#include "ui/ivr/SaveIvrProgramDlg.h"

#include <QLineEdit>
#include <QListWidget>

#include "ivrfile/IvrProgram.h"
#include "ivrfile/SaveIvrProgram.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "ui/framework/FileDialogs.h"
#include "ui/ivr/IvrLists.h"
#include "ui/ivr/SaveIvrAdvancedDlg.h"
#include "ui/main/Help.h"
#include "ui_SaveIvrProgramDlg.h"

namespace tav {

namespace k = ivr::keys;

int SaveIvrProgramDlg::Run(QWidget* owner) {
  // Must come before the advanced dialog can be opened, or it would wipe what was chosen there.
  ivr::ResetSaveDialogChoices(choices_);
  fileName_ = Read(choices_, k::kSaveFileName);
  // Returns the same 2 as a cancelled dialog, so RunSaveIvrDialogs needs to test only for 1.
  if (fileName_.empty() && !BrowseFile()) return 2;
  return DoModal(owner, TAV_DIALOG_TEMPLATE(SaveIvrProgramDlg));
}

bool SaveIvrProgramDlg::BrowseFile() {
  ui::FileDialogRequest r;
  r.kind = ui::FileDialogRequest::Kind::Save;
  r.title = "Save IVR Program File";
  r.filter = FileFilter("IVR Program Files", {"ivr"});
  r.defaultSuffix = "ivr";
  // The name as the owner may have typed it since.
  if (auto* edit = Control<QLineEdit>(kFileName)) fileName_ = edit->text().toStdString();
  const PathParts where = SplitPath(fileName_);
  r.folder = Read(SettingsFile(), keys::kIvrFileDir);
  // The remembered program folder wins; the folder of the current name is used only when none is
  // remembered.
  if (r.folder.empty()) r.folder = where.folder;
  r.fileName = where.name + where.ext;
  const std::string path = ui::ChooseFile(r);
  // Leaves the edit field as it was.
  if (path.empty()) return false;
  fileName_ = CutText(path);
  if (auto* edit = Control<QLineEdit>(kFileName)) edit->setText(QString::fromStdString(fileName_));
  return true;
}

void SaveIvrProgramDlg::OnInitDialog() {
  Control<QLineEdit>(kFileName)->setText(QString::fromStdString(fileName_));
  const Folders& f = TheFolders();
  // OGMs start all selected and mailboxes all unselected, so a plain OK saves every OGM and no
  // mailbox.
  FillNameList(Control<QListWidget>(kOgms), {f.ogms + "*.ini"}, true);
  FillNameList(Control<QListWidget>(kMailboxes), {f.mailboxes + "*.mbx"}, false);
  SetCheck(kOgmDelete, true);
  SetCheck(kMbxDelete, false);
  SetCheck(kMbxGreetings, false);
  for (int id : {kOgms, kMailboxes}) {
    auto* list = Control<QListWidget>(id);
    // Covers selection by mouse, keyboard and the two "all" buttons alike. With the window as
    // context object, Qt drops the connection when the window is destroyed.
    QObject::connect(list, &QListWidget::itemSelectionChanged, Window(), [this] { UpdateControls(); });
  }
}

void SaveIvrProgramDlg::UpdateControls() {
  // Greyed once there is nothing left to select, which includes an empty list.
  EnableControl(kOgmAll, !AllSelected(Control<QListWidget>(kOgms)));
  EnableControl(kMbxAll, !AllSelected(Control<QListWidget>(kMailboxes)));
}

void SaveIvrProgramDlg::OnCommand(int id, int /*code*/) {
  switch (id) {
    case kBrowse: BrowseFile(); return;
    case kOgmAll: Control<QListWidget>(kOgms)->selectAll(); return;
    case kMbxAll: Control<QListWidget>(kMailboxes)->selectAll(); return;
    case kAdvanced: {
      SaveIvrAdvancedDlg advanced(choices_);
      // The result is not needed: the advanced dialog has written its choices to the file itself,
      // and a Cancel there leaves this dialog open.
      advanced.Run(Window());
      return;
    }
    default: return;
  }
}

bool SaveIvrProgramDlg::OnOK() {
  // The name is not checked here: the save says "Unable to create file." for one it
  // cannot use.
  SettingsBatch b(choices_);
  Write(b, k::kSaveFileName, CutText(Control<QLineEdit>(kFileName)->text().toStdString()));
  // The prefixes "ogm" and "mbx" keep the two lists apart within one section, each with its own
  // count.
  WriteNameList(b, choices_, "ogm", SelectedNames(Control<QListWidget>(kOgms)));
  Write(b, k::kSaveOgmDelete, IsChecked(kOgmDelete));
  WriteNameList(b, choices_, "mbx", SelectedNames(Control<QListWidget>(kMailboxes)));
  Write(b, k::kSaveMbxDelete, IsChecked(kMbxDelete));
  Write(b, k::kSaveMbxGreetings, IsChecked(kMbxGreetings));
  return CommitChoices(b);
}

void SaveIvrProgramDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

bool RunSaveIvrDialogs(QWidget* owner, const std::string& choicesPath) {
  SaveIvrProgramDlg dialog(choicesPath);
  return dialog.Run(owner) == 1;
}

}  // namespace tav
