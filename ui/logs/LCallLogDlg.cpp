/*
 * Lists the text files of the Logs folder and opens, prints or deletes the selected one. The
 * window is built in code by SetUpCallLogs, not from a form file. The list shows names without
 * their extension, and SelectedPath turns the selection back into a full path; the buttons and the
 * commands both depend on that path, so an empty one disables the first and stops the second.
 */
#include "ui/logs/LCallLogDlg.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>

#include "platform/fs/Fs.h"
#include "platform/shell/Shell.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "ui/main/Help.h"

namespace tav {
namespace {

void SetUpCallLogs(QDialog* w) {
  w->setWindowTitle(QStringLiteral("View or Print Call Logs"));
  auto* outer = new QHBoxLayout(w);
  auto* group = new QGroupBox(QStringLiteral("Log Files"), w);
  auto* g = new QVBoxLayout(group);
  auto* list = new QListWidget(group);
  // The object names carry the numbers of the dialog's enum: "id101" is kList, and the buttons
  // below become "id102" to "id104". A number changed in one place must be changed in the other.
  list->setObjectName(QStringLiteral("id101"));
  list->setAccessibleName(QStringLiteral("Log Files"));
  list->setMinimumSize(220, 200);
  g->addWidget(list);
  outer->addWidget(group, 1);
  auto* side = new QVBoxLayout;
  const auto button = [&](int id, const char* text) {
    auto* b = new QPushButton(QString::fromUtf8(text), w);
    b->setObjectName(QStringLiteral("id%1").arg(id));
    // Qt makes push buttons in a dialog auto-default, so Enter would press the one that has the
    // focus, Delete included. This turns that off.
    b->setAutoDefault(false);
    side->addWidget(b);
  };
  button(102, "&View");
  button(103, "&Print");
  button(104, "Delete");
  side->addStretch(1);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Help, Qt::Vertical, w);
  // Still the Ok button underneath, with only its text changed, so it closes the dialog as OK
  // does.
  box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Close"));
  side->addWidget(box);
  outer->addLayout(side);
}

}  // namespace

int LCallLogDlg::Run(QWidget* owner) {
  // Static, so the form is set up once and stays valid for every later run.
  static const DialogTemplate form{"LCallLogDlg", &SetUpCallLogs};
  return DoModal(owner, form);
}

void LCallLogDlg::OnInitDialog() {
  Fill();
  if (auto* list = Control<QListWidget>(kList)) {
    QObject::connect(list, &QListWidget::itemSelectionChanged, Window(), [this] { UpdateControls(); });
    // A double click is passed on as a click on View, so both take the same path through the
    // command handling.
    QObject::connect(list, &QListWidget::itemDoubleClicked, Window(), [this] { HandleCommand(kView, kClicked); });
  }
}

void LCallLogDlg::Fill() {
  auto* list = Control<QListWidget>(kList);
  if (!list) return;
  list->clear();
  std::vector<std::string> names;
  // Cuts the four characters of ".txt", which the search pattern ensures are there: "monday.txt"
  // is listed as "monday". SelectedPath adds them again.
  for (const fs::FindEntry& e : fs::FindFiles(TheFolders().logs + "*.txt"))
    if (!e.isDirectory) names.push_back(e.name.substr(0, e.name.size() - 4));
  // A sorted list box, as the owner finds a day most easily.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) list->addItem(QString::fromStdString(n));
  // Neither a current row nor a selection is left after a refill, so after a deletion no other log
  // is chosen by itself and a second Delete cannot hit it.
  list->setCurrentRow(-1);
  list->clearSelection();
}

std::string LCallLogDlg::SelectedPath() const {
  auto* list = Control<QListWidget>(kList);
  if (!list || list->selectedItems().isEmpty()) return {};
  return TheFolders().logs + list->selectedItems().front()->text().toStdString() + ".txt";
}

void LCallLogDlg::UpdateControls() {
  const bool any = !SelectedPath().empty();
  for (int id : {kView, kPrint, kDelete}) EnableControl(id, any);
}

void LCallLogDlg::OnCommand(int id, int /*code*/) {
  // Taken once, before any box opens, so the file deleted is the one that was selected when the
  // command came.
  const std::string path = SelectedPath();
  if (path.empty()) return;
  if (id == kView || id == kPrint) {
    // The verdict may come after the dialog has closed: it needs nothing of the
    // dialog, and the owner is still told.
    const shell::Done tell = [](const shell::Outcome& done) {
      if (!done.ok) ui::MessageBox(done.message, "View or Print Call Logs", ui::Buttons::Ok, ui::Icon::Exclamation);
    };
    if (id == kView)
      shell::OpenDocument(path, tell);
    else
      shell::PrintDocument(path, tell);
  } else if (id == kDelete) {
    if (ui::MessageBox("Are you sure you want to delete this log file?", "Confirm Delete", ui::Buttons::YesNo,
                       ui::Icon::Exclamation) != ui::Answer::Yes)
      return;
    fs::DeleteFile(path);
    // The folder is read again instead of dropping the one item, so a log that could not be
    // deleted stays in the list.
    Fill();
  }
}

void LCallLogDlg::OnHelp() { help::OpenTopic(help::kCallLogs); }

}  // namespace tav
