#include "ui/ogm/OgmEditor.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>

#include "engine/logic/OgmKeys.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "store/Settings.h"
#include "ui/framework/LTextEditDlg.h"
#include "ui/main/Help.h"
#include "ui/ogm/OgmAudio.h"
#include "ui/ogm/OgmPages.h"

namespace tav {
namespace {

// The length of text without a UTF-8 sequence cut short at its end.
std::size_t Utf8CompletePrefix(const std::string& text) {
  std::size_t lead = text.size();
  int continuation = 0;
  while (lead > 0 && continuation < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++continuation;
  }
  if (lead == 0) return text.size();
  const auto c = static_cast<unsigned char>(text[lead - 1]);
  const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return length > continuation + 1 ? lead - 1 : text.size();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The dot is in the set as well, so a name cannot bring its own extension: typed "Sales.v2" goes
// on to CutText as "Salesv2".
constexpr std::string_view kNotFileNameChars = "<>\"*./:\\|";

constexpr const char* kPlayFailText =
    "Sound play device failed.\r\nPlease check that you have selected the correct Play Device on the "
    "Devices Tab of Settings and that your sound card is not being used to play something else.";

std::string Path(std::string_view folder, std::string_view name, const char* ext) {
  // Plain concatenation, so folder must already end in its separator and ext must start with the
  // dot.
  return std::string(folder) + std::string(name) + ext;
}

QPushButton* Button(QWidget* parent, int id, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(QStringLiteral("id%1").arg(id));
  // Qt makes push buttons in a dialog auto-default, which would let Enter press one of them.
  b->setAutoDefault(false);
  return b;
}

void SetUpOgmList(QDialog* w) {
  using D = OgmListDlg;
  w->setWindowTitle(QStringLiteral("OGM List"));
  auto* outer = new QHBoxLayout(w);
  auto* list = new QTreeWidget(w);
  list->setObjectName(QStringLiteral("id101"));
  list->setAccessibleName(QStringLiteral("Out-Going Messages"));
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setMinimumSize(520, 260);
  outer->addWidget(list, 1);
  auto* side = new QVBoxLayout;
  auto* play = Button(w, D::kPlay, "&Play");
  // A checkable button flips by itself on a click; Play() and the player's notifications then set
  // it to the real playing state.
  play->setCheckable(true);
  side->addWidget(play);
  side->addWidget(Button(w, D::kNew, "&New OGM..."));
  side->addWidget(Button(w, D::kDelete, "&Delete"));
  side->addWidget(Button(w, D::kRename, "&Rename..."));
  side->addWidget(Button(w, D::kProperties, "&Properties..."));
  side->addStretch(1);
  side->addWidget(Button(w, 1, "Close"));
  side->addWidget(Button(w, 9, "Help"));
  outer->addLayout(side);
}

}  // namespace

const DialogTemplate& OgmListForm() {
  static const DialogTemplate form{"OgmListDlg", &SetUpOgmList};
  return form;
}

std::string ProposeOgmName(std::string_view folder) {
  int n = 1;
  // Gaps are reused: with "OGM 1" and "OGM 3" present the answer is "OGM 2". The loop leaves with
  // 2999 untested when 1 to 2998 are taken, so a caller still has to check the name.
  for (; n < 2999; ++n)
    if (!fs::Exists(Path(folder, "OGM " + std::to_string(n), ".ini"))) break;
  return "OGM " + std::to_string(n);
}

std::string CleanOgmName(std::string_view name) {
  std::string out;
  for (char c : name)
    if (kNotFileNameChars.find(c) == std::string_view::npos) out.push_back(c);
  return CutText(out);
}

bool MoveOgm(std::string_view folder, std::string_view oldName, std::string_view newName) {
  if (newName.empty() || fs::CompareNames(oldName, newName) == 0) return false;
  const std::string oldIni = Path(folder, oldName, ".ini"), newIni = Path(folder, newName, ".ini");
  if (!fs::IsFile(oldIni)) return false;
  // A move would replace the other OGM's properties; fs::Exists matches any case.
  if (fs::Exists(newIni)) return false;
  // Flushed before the move, so that no change is left pending under the old path when the file
  // leaves it.
  FlushFile(oldIni);
  if (!fs::MoveFile(oldIni, newIni)) return false;
  FlushFile(newIni);
  const std::string oldWav = Path(folder, oldName, ".wav"), newWav = Path(folder, newName, ".wav");
  // From here on the OGM counts as renamed, and a failure with the audio or the notes no longer
  // changes the result. An audio file already standing under the new name is kept. After the copy
  // the old file stays where it was.
  if (fs::Exists(oldWav) && !fs::Exists(newWav) && !fs::MoveFile(oldWav, newWav)) fs::CopyFile(oldWav, newWav, true);
  const std::string oldTxt = Path(folder, oldName, ".txt"), newTxt = Path(folder, newName, ".txt");
  if (fs::Exists(oldTxt) && !fs::Exists(newTxt)) fs::MoveFile(oldTxt, newTxt);
  return true;
}

OgmDialogs StandardOgmDialogs(QWidget* owner) {
  OgmDialogs d;
  // Both functions keep the bare owner pointer, so that widget must outlive the returned object.
  // The text dialog works on t, which is handed back on OK (1).
  d.editName = [owner](std::string_view title, std::string_view text) -> std::optional<std::string> {
    std::string t(text);
    LTextEditDlg dlg(std::string(title), t);
    if (dlg.Run(owner) != 1) return std::nullopt;
    return t;
  };
  d.editProperties = [owner](const std::string& name) { return RunOgmProperties(owner, name); };
  return d;
}

// ---- The list. ----

OgmListDlg::OgmListDlg(std::string& current, int initialAction, OgmDialogs dialogs)
    : current_(current), initial_(initialAction), dialogs_(std::move(dialogs)) {}
OgmListDlg::~OgmListDlg() = default;

int OgmListDlg::Run(QWidget* owner) {
  // editName alone decides whether the standard dialogs are taken. A caller must give both
  // functions or neither, since calling an empty editProperties would throw.
  if (!dialogs_.editName) dialogs_ = StandardOgmDialogs(owner);
  return DoModal(owner, OgmListForm());
}

// The initial action runs once the list is on screen.
constexpr int kRunInitial = 900;

void OgmListDlg::OnInitDialog() {
  player_ = std::make_unique<ButtonPlayer>(*this, kPlay);
  SetColumnsByWidth(kList, {QStringLiteral("Out-Going Message"), QStringLiteral("Type"), QStringLiteral("Script/Notes")},
                    {180, 70, 0});
  if (auto* list = Control<QTreeWidget>(kList)) {
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, list, [this] { HandleCommand(kProperties, kClicked); });
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, list, [this] { UpdateControls(); });
    QObject::connect(list, &QTreeWidget::customContextMenuRequested, list, [this, list](const QPoint& at) {
      std::unique_ptr<QMenu> menu = ContextMenu();
      QAction* chosen = menu->exec(list->viewport()->mapToGlobal(at));
      if (chosen) HandleCommand(chosen->data().toInt(), kClicked);
    });
  }
  Fill();
  if (initial_ >= kActionNew && initial_ <= kActionProperties) PostCommand(kRunInitial, kClicked);
}

void OgmListDlg::Fill() {
  auto* list = Control<QTreeWidget>(kList);
  if (!list) return;
  list->clear();
  const std::string& folder = TheFolders().ogms;
  for (const fs::FindEntry& e : fs::FindFiles(folder + "*.ini")) {
    if (e.isDirectory) continue;
    const std::string name = e.name.substr(0, e.name.size() - 4);
    const std::string ini = folder + e.name;
    auto* row = new QTreeWidgetItem;
    row->setText(0, Q(name));
    row->setIcon(0, QIcon(Read(ini, engine::ogmkeys::kAnswer) ? QStringLiteral(":/ui/pictures/OgmAnswer.svg")
                                                               : QStringLiteral(":/ui/pictures/OgmNoAnswer.svg")));
    const bool data = fs::CompareNames(Read(ini, engine::ogmkeys::kType), engine::ogmkeys::kTypeEnterNumber) == 0;
    row->setText(1, data ? QStringLiteral("Data") : QStringLiteral("Menu"));
    std::string notes(127, '\0');
    std::ifstream in(folder + name + ".txt", std::ios::binary);
    in.read(notes.data(), 127);
    notes.resize(static_cast<std::size_t>(in ? 127 : in.gcount()));
    // A character cut by the 127-byte limit is dropped rather than shown as a stray mark.
    if (in) notes.resize(Utf8CompletePrefix(notes));
    for (char& c : notes)
      if (static_cast<unsigned char>(c) < 32) c = ' ';
    row->setText(2, QString::fromUtf8(notes.data(), static_cast<int>(notes.size())));
    list->addTopLevelItem(row);
    // Explicit flags: the default ones follow the keyboard, and a Ctrl still held
    // from the command that opened the list would toggle the row off again.
    if (fs::CompareNames(name, current_) == 0)
      list->setCurrentItem(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  UpdateControls();
}

std::string OgmListDlg::FirstSelected() const {
  auto* list = Control<QTreeWidget>(kList);
  if (!list) return {};
  // Goes down the rows instead of asking for the selection, so with several selected the topmost
  // one is the answer. Empty means no selection, which the commands check.
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) return S(list->topLevelItem(i)->text(0));
  return {};
}

int OgmListDlg::SelectedCount() const {
  auto* list = Control<QTreeWidget>(kList);
  return list ? static_cast<int>(list->selectedItems().size()) : 0;
}

void OgmListDlg::UpdateControls() {
  const int n = SelectedCount();
  EnableControl(kDelete, n > 0);
  EnableControl(kPlay, n == 1);
  EnableControl(kRename, n == 1);
  EnableControl(kProperties, n == 1);
}

std::unique_ptr<QMenu> OgmListDlg::ContextMenu() {
  auto menu = std::make_unique<QMenu>(Window());
  const int n = SelectedCount();
  const auto add = [&](const char* text, int id, bool enabled) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    a->setData(id);
    a->setEnabled(enabled);
    return a;
  };
  QAction* play = add("&Play", kPlay, n == 1);
  play->setCheckable(true);
  play->setChecked(player_ && player_->IsPlaying());
  add("&New OGM...", kNew, true);
  add("&Delete", kDelete, n > 0);
  add("&Rename...", kRename, n == 1);
  add("&Properties...", kProperties, n == 1);
  return menu;
}

void OgmListDlg::StopPlayer() {
  if (player_) player_->Stop();
}

void OgmListDlg::Changed(const std::string& name) {
  // Set before Fill, which selects the row of this name. An empty name, as after a delete, leaves
  // current_ alone; if its OGM is gone, Fill selects nothing.
  if (!name.empty()) current_ = name;
  Write(SettingsFile(), keys::kIvrModified, true);
  FlushFile(SettingsFile());
  Fill();
}

void OgmListDlg::OnCommand(int id, int /*code*/) {
  switch (id) {
    case kRunInitial: {
      bool changed = false;
      switch (initial_) {
        case kActionNew: changed = NewOgm(); break;
        case kActionDelete: changed = DeleteOgm(); break;
        case kActionRename: changed = RenameOgm(); break;
        case kActionProperties: changed = Properties(); break;
        default: break;
      }
      // A main-window command shows only the action's own dialogs.
      if (!changed) EndDialog(kIdOk);
      return;
    }
    case kPlay: Play(); return;
    case kNew: NewOgm(); return;
    case kDelete: DeleteOgm(); return;
    case kRename: RenameOgm(); return;
    case kProperties: Properties(); return;
    default: return;
  }
}

bool OgmListDlg::NewOgm() {
  StopPlayer();
  const std::string from = FirstSelected();
  // A new OGM starts as a copy of the selected one's properties, so without a selection there is
  // nothing to start from. Its audio and notes are not copied.
  if (from.empty()) return false;
  const std::string& folder = TheFolders().ogms;
  const auto typed = dialogs_.editName("Enter New OGM Name", ProposeOgmName(folder));
  if (!typed) return false;
  const std::string name = CleanOgmName(*typed);
  if (name.empty()) return false;
  const std::string ini = Path(folder, name, ".ini");
  // A name already in use is not overwritten: the sheet then opens on the existing OGM.
  if (!fs::Exists(ini)) {
    FlushFile(Path(folder, from, ".ini"));
    fs::CopyFile(Path(folder, from, ".ini"), ini, true);
    FlushFile(ini);
  }
  if (!dialogs_.editProperties(name)) return false;
  Changed(name);
  return true;
}

bool OgmListDlg::DeleteOgm() {
  StopPlayer();
  auto* list = Control<QTreeWidget>(kList);
  if (!list || list->topLevelItemCount() == 0) return false;
  if (ui::MessageBox("Are you sure you wish to permanently delete this OGM?", "Confirm Delete OGM",
                     ui::Buttons::YesNo, ui::Icon::Exclamation) != ui::Answer::Yes)
    return false;
  const std::string& folder = TheFolders().ogms;
  // Names are read from the rows while these still exist; Changed must stay behind the loop
  // because its Fill deletes them. Audio or notes may be missing, so the results of the deletes
  // are not looked at.
  for (QTreeWidgetItem* row : list->selectedItems()) {
    const std::string name = S(row->text(0));
    FlushFile(Path(folder, name, ".ini"));
    for (const char* ext : {".ini", ".wav", ".txt"}) fs::DeleteFile(Path(folder, name, ext));
  }
  Changed({});
  return true;
}

bool OgmListDlg::RenameOgm() {
  StopPlayer();
  const std::string old = FirstSelected();
  if (old.empty()) return false;
  if (ui::MessageBox("If you rename the OGM, you will also need to change any references to the OGM from any "
                     "other Out Going Messages.",
                     "Warning", ui::Buttons::OkCancel, ui::Icon::Exclamation) != ui::Answer::Ok)
    return false;
  const auto typed = dialogs_.editName("Enter New OGM Name", old);
  if (!typed) return false;
  const std::string name = CleanOgmName(*typed);
  // Leaving the name as it was ends quietly here; MoveOgm would refuse it too, and that would
  // bring up the failure message.
  if (name.empty() || fs::CompareNames(name, old) == 0) return false;
  if (!MoveOgm(TheFolders().ogms, old, name)) {
    ui::MessageBox("Unable to rename file. That OGM already exists.", "Rename Fail", ui::Buttons::Ok,
                   ui::Icon::Exclamation);
    return false;
  }
  Changed(name);
  return true;
}

bool OgmListDlg::Properties() {
  StopPlayer();
  const std::string name = FirstSelected();
  if (name.empty() || !dialogs_.editProperties(name)) return false;
  Changed(name);
  return true;
}

void OgmListDlg::Play() {
  if (!player_) return;
  const std::string name = FirstSelected();
  // No audio yet: nothing to play.
  const ButtonPlayer::Start r = name.empty() && !player_->IsPlaying() ? ButtonPlayer::Start::NoAudio
                                                                   : player_->Toggle(OgmAudioPath(name), "ogm");
  if (r != ButtonPlayer::Start::Started) SetCheck(kPlay, false);
  if (r == ButtonPlayer::Start::DeviceFailed)
    ui::MessageBox(kPlayFailText, "Play Device Fail", ui::Buttons::Ok, ui::Icon::Exclamation);
}

void OgmListDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

// The player goes with the window, as its notifications set a control of it. OnInitDialog makes a
// new one.
void OgmListDlg::OnDestroy() { player_.reset(); }

}  // namespace tav
