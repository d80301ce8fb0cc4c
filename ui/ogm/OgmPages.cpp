/*
 * Builds and runs the property sheet for one OGM, whose settings live in an ini file in the OGMs
 * folder. A page's set-up function creates widgets under control numbers; the page class then
 * loads them from the ini in OnInitDialog, greys or hides them in UpdateControls, and writes them
 * back and flushes in OnOK. Drop-downs of call actions share one helper that maps entries to
 * stored words and opens the matching detail dialog. Detail dialogs write and flush the same ini
 * on their own OK, without waiting for the sheet's. Several values that are missing from the ini
 * are written only after the user changes them.
 */
#include "ui/ogm/OgmPages.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine/logic/CallDate.h"
#include "engine/logic/OgmKeys.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#include "ui/framework/FileDialogs.h"
#include "ui/framework/LPropertySheet.h"
#include "ui/main/Help.h"
#include "ui/ogm/OgmAudio.h"
#include "ui/ogm/OgmEditor.h"

namespace tav {

namespace ok = engine::ogmkeys;

// The first text is the word stored in the ini, the second the entry shown. The two flags tell
// whether the action has a detail dialog and whether it is offered in lists limited to closing
// actions. Drop-downs carry the index into this table as item data, so the order here sets the
// order on screen but is not stored in a file.
const std::array<OgmAction, 12> kOgmActions{{
    {"noresponse", "No Response", false, false},
    {"invalid", "Invalid Option", false, false},
    {"go", "Go To OGM...", true, true},
    {"mailbox", "Leave Message for Mailbox...", true, true},
    {"play", "Play Wav/MP3 File...", true, false},
    {"record", "Record Wav File...", true, true},
    {"transfer", "Transfer (Blind) to...", true, true},
    {"transferconfirmed", "Transfer (Confirmed) to...", true, true},
    {"mailboxaccess", "Access Mailbox Control", false, true},
    {"repeat", "Repeat OGM", false, false},
    {"goodbye", "Goodbye (Polite Hang-up)", false, true},
    {"hangup", "Hang-up (Immediate)", false, true},
}};

namespace {

// Both conversions go through UTF-8, so names and paths with non-ASCII letters survive the round
// trip between the widgets and the settings.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Gives object names such as "id101". The numbers have to match those that the page and dialog
// classes pass to Control, EnableControl and ShowControl.
QString IdName(int id) { return QStringLiteral("id%1").arg(id); }

// Returns the widget itself, with its own type, so that creating, numbering and adding it to a
// layout fit in one expression. An empty accessible name leaves the widget's default alone.
template <class W>
W* Named(W* w, int id, const QString& accessible = {}) {
  w->setObjectName(IdName(id));
  if (!accessible.isEmpty()) w->setAccessibleName(accessible);
  return w;
}

QPushButton* Button(QWidget* parent, int id, const char* text) {
  auto* b = Named(new QPushButton(QString::fromUtf8(text), parent), id);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an edit could
  // then press Details or Browse instead of OK.
  b->setAutoDefault(false);
  return b;
}

// Compares as Unicode text, so letters beyond ASCII are folded too. Action words and the response
// type are matched this way: a hand-written "Goodbye" in the ini still finds "goodbye".
bool EqualNoCase(std::string_view a, std::string_view b) {
  return QString::fromUtf8(a.data(), static_cast<int>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<int>(b.size())), Qt::CaseInsensitive) == 0;
}

// A file that is missing or cannot be opened gives an empty string, so an OGM without notes needs
// no special case. Binary mode keeps the line ends as stored.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists the files that match the pattern, without directories and without the last extension:
// "Sales.old.ini" gives "Sales.old". A name without a dot is kept whole, since rfind then returns
// npos and substr takes everything.
std::vector<std::string> NamesOf(const std::string& pattern) {
  std::vector<std::string> out;
  for (const fs::FindEntry& e : fs::FindFiles(pattern)) {
    if (e.isDirectory) continue;
    const auto dot = e.name.rfind('.');
    out.push_back(e.name.substr(0, dot));
  }
  return out;
}

// "Go To OGM" and "Leave Message for Mailbox": a drop-down of names and, for the
// mailbox, the greeting check.
class NameDetailDlg final : public LDialog {
 public:
  // The flag mailbox selects between the two uses: it decides the title, which folder is listed,
  // which detail key is read and written, and whether the greeting check takes part. The key is
  // that of the action list which opened the dialog, such as "press1".
  NameDetailDlg(std::string file, std::string key, bool mailbox)
      : file_(std::move(file)), key_(std::move(key)), mailbox_(mailbox) {}
  void OnInitDialog() override {
    Window()->setWindowTitle(mailbox_ ? QStringLiteral("Leave Message for Mailbox") : QStringLiteral("Go To OGM"));
    auto* c = Control<QComboBox>(101);
    if (!c) return;
    const std::vector<std::string> names =
        NamesOf(mailbox_ ? TheFolders().mailboxes + "*.mbx" : TheFolders().ogms + "*.ini");
    for (const std::string& n : names) c->addItem(Q(n));
    const std::string value = GetString(file_, "ivr", DetailKey(), "");
    // A new action proposes the first name rather than an empty one, which would
    // send the call nowhere.
    if (value.empty() && !names.empty()) c->setCurrentIndex(0);
    else c->setCurrentText(Q(value));
    // Without a stored value the greeting is played, so the box starts ticked; OK then stores the
    // state explicitly.
    if (mailbox_) SetCheck(102, GetBool(file_, "ivr", ok::ActionDetailKey(key_, "mbxmessage"), true));
    else ShowControl(102, false);  // a greeting belongs to a mailbox only
  }
  // Writes the detail and flushes at once, so it is in the file before the page below is
  // confirmed. The action word itself is stored separately, by ActionList::Save when that page
  // gets its OK.
  bool OnOK() override {
    if (auto* c = Control<QComboBox>(101)) SetString(file_, "ivr", DetailKey(), S(c->currentText()));
    if (mailbox_) SetBool(file_, "ivr", ok::ActionDetailKey(key_, "mbxmessage"), IsChecked(102));
    FlushFile(file_);
    return true;
  }

 private:
  std::string DetailKey() const { return ok::ActionDetailKey(key_, mailbox_ ? "mbx" : "go"); }
  std::string file_, key_;
  bool mailbox_;
};

void SetUpNameDetail(QDialog* w) {
  auto* outer = new QVBoxLayout(w);
  auto* c = Named(new QComboBox(w), 101, QStringLiteral("Name"));
  // Editable so that a name can be typed for an OGM or mailbox that does not exist yet, and so
  // that OnInitDialog can show a stored name which is not in the list.
  c->setEditable(true);
  c->setMinimumWidth(260);
  outer->addWidget(c);
  outer->addWidget(Named(new QCheckBox(QStringLiteral("Play Mailbox personal greeting"), w), 102));
  outer->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, w));
}

const DialogTemplate kNameDetailForm{"OgmNameDetailDlg", &SetUpNameDetail};

// "Transfer Call to": the number, and for a confirmed transfer the action when the
// callee refuses and the global repeat count of the query prompt.
class TransferDetailDlg final : public LDialog {
 public:
  // The same form serves blind and confirmed transfers. With confirmed false, the failure action
  // and the repeat count stay visible but disabled.
  TransferDetailDlg(std::string file, std::string key, bool confirmed)
      : file_(std::move(file)), key_(std::move(key)), confirmed_(confirmed) {}
  void OnInitDialog() override {
    Window()->setWindowTitle(QStringLiteral("Transfer Call to"));
    if (auto* e = Control<QLineEdit>(101)) e->setText(Q(GetString(file_, "ivr", ok::ActionDetailKey(key_, "transfer"), "")));
    // A missing failure action sends the caller back to this OGM, which no entry names.
    fail_.Fill(Control<QComboBox>(102), file_, ok::ActionDetailKey(key_, "transferfail"), "", true);
    if (auto* e = Control<QLineEdit>(106)) e->setText(QString::number(Read(SettingsFile(), keys::kTransferConfirmedRepeat)));
  }
  // Numbers 104 and 105 are the labels, greyed together with their fields. The Details button 103
  // needs both a confirmed transfer and a failure action that has details.
  void UpdateControls() override {
    for (int id : {102, 104, 105, 106}) EnableControl(id, confirmed_);
    EnableControl(103, confirmed_ && fail_.HasDetails());
  }
  void OnCommand(int id, int code) override {
    // Choosing an entry that needs details opens its dialog straight away; the button reopens it
    // later. The failure action is itself an ActionList under a derived key, so a transfer can
    // lead to another transfer dialog, each level with its own keys.
    if (id == 103 || (id == 102 && code == kSelChange && fail_.HasDetails())) fail_.Details(Window());
  }
  bool OnOK() override {
    if (auto* e = Control<QLineEdit>(101))
      SetString(file_, "ivr", ok::ActionDetailKey(key_, "transfer"), S(e->text().trimmed()));
    fail_.Save();
    FlushFile(file_);
    // The repeat count belongs to the program settings, not to the OGM, so a change here applies
    // to the other OGMs as well. It goes to a second file, which needs its own flush.
    if (auto* e = Control<QLineEdit>(106)) {
      SetString(SettingsFile(), keys::kTransferConfirmedRepeat.section, keys::kTransferConfirmedRepeat.key,
                S(e->text().trimmed()));
      FlushFile(SettingsFile());
    }
    return true;
  }

 private:
  std::string file_, key_;
  bool confirmed_;
  ActionList fail_;
};

void SetUpTransferDetail(QDialog* w) {
  auto* outer = new QVBoxLayout(w);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Number:"), Named(new QLineEdit(w), 101, QStringLiteral("Number")));
  auto* fail = new QHBoxLayout;
  fail->addWidget(Named(new QComboBox(w), 102, QStringLiteral("If transfer fails")), 1);
  fail->addWidget(Button(w, 103, "Details"));
  form->addRow(Named(new QLabel(QStringLiteral("If transfer fails"), w), 104), fail);
  form->addRow(Named(new QLabel(QStringLiteral("Repeat call transfer prompt before failing (5-20)"), w), 105),
               Named(new QLineEdit(w), 106, QStringLiteral("Repeat call transfer prompt")));
  outer->addLayout(form);
  outer->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, w));
}

const DialogTemplate kTransferDetailForm{"OgmTransferDetailDlg", &SetUpTransferDetail};

// A time position (1/10000 s) as a blank (or '-'), h:mm:ss.t, rounded to the tenth.
QString TimeText(std::int64_t units) {
  // Works on the absolute value so that rounding and the divisions behave alike for both signs.
  // Example: 36615000 units are 36615 tenths, which split into 1 hour, 61 % 60 = 1 minute, 3661 %
  // 60 = 1 second and 5 tenths, giving " 1:01:01.5". The precision in "%.2ld" pads minutes and
  // seconds with zeros.
  const char sign = units < 0 ? '-' : ' ';
  const long tenths = static_cast<long>(((units < 0 ? -units : units) + 500) / 1000);
  char b[64];
  std::snprintf(b, sizeof b, "%c%ld:%.2ld:%.2ld.%.1ld", sign, tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                tenths % 10);
  return QString::fromLatin1(b);
}

// "Record Wav": the file, limits, the action after an automatic stop and the level
// options. A missing maximum time means [settings] maxrectime to the engine, shown
// and written only once changed.
class RecordDetailDlg final : public LDialog {
 public:
  RecordDetailDlg(std::string file, std::string key) : file_(std::move(file)), key_(std::move(key)) {}
  void OnInitDialog() override {
    Window()->setWindowTitle(QStringLiteral("Record Wav"));
    const auto k = [&](const char* suffix) { return ok::ActionDetailKey(key_, suffix); };
    if (auto* e = Control<QLineEdit>(101)) e->setText(Q(GetString(file_, "ivr", k("recfile"), "")));
    // The shown text is kept, not the number, because OnOK compares text with text. An edit that
    // leaves the text as it was counts as no change.
    maxShown_ = TimeText(GetTimePosition(file_, "ivr", k("maxtime"), Read(SettingsFile(), keys::kMaxRecTime)));
    maxPresent_ = GetString(file_, "ivr", k("maxtime"), "") != "";
    if (auto* e = Control<QLineEdit>(103)) e->setText(maxShown_);
    // The default of 50000 units is five seconds, shown as " 0:00:05.0". Unlike the maximum time,
    // this value is written on OK even when it was missing before.
    if (auto* e = Control<QLineEdit>(104)) e->setText(TimeText(GetTimePosition(file_, "ivr", k("silencedetect"), 50000)));
    // A recording that stops by itself ends in goodbye when no action is stored.
    stop_.Fill(Control<QComboBox>(105), file_, k("recstop"), "goodbye", false);
    SetCheck(107, GetBool(file_, "ivr", k("recalc"), true));
    SetCheck(108, GetBool(file_, "ivr", k("reccat"), false));
  }
  void UpdateControls() override {
    // Appending to an earlier recording disables the level control option. Its tick is kept and
    // still saved, so it comes back unchanged when appending is turned off.
    EnableControl(107, !IsChecked(108));
    EnableControl(106, stop_.HasDetails());
  }
  void OnCommand(int id, int code) override {
    if (id == 106 || (id == 105 && code == kSelChange && stop_.HasDetails())) stop_.Details(Window());
    if (id == 102) {
      ui::FileDialogRequest r;
      // A save dialog, because the recording may go to a file that does not exist yet. Cancel
      // gives an empty path, which leaves the edit as it is.
      r.kind = ui::FileDialogRequest::Kind::Save;
      r.title = "Record File";
      r.filter = FileFilter("Wav Files", {"wav"});
      r.defaultSuffix = "wav";
      const std::string path = ui::ChooseFile(r);
      if (auto* e = Control<QLineEdit>(101); e && !path.empty()) e->setText(Q(path));
    }
  }
  bool OnOK() override {
    const auto k = [&](const char* suffix) { return ok::ActionDetailKey(key_, suffix); };
    const auto text = [&](int id) {
      auto* e = Control<QLineEdit>(id);
      return e ? e->text() : QString();
    };
    SetString(file_, "ivr", k("recfile"), S(text(101).trimmed()));
    // Example: with no stored maximum, the field shows the value of maxrectime. Left untouched,
    // nothing is written and a later change of maxrectime still reaches this action; once edited,
    // the action has its own limit and is stored on each OK from then on.
    if (maxPresent_ || text(103) != maxShown_) SetTimePosition(file_, "ivr", k("maxtime"), ParseTimePosition(S(text(103))));
    SetTimePosition(file_, "ivr", k("silencedetect"), ParseTimePosition(S(text(104))));
    stop_.Save();
    SetBool(file_, "ivr", k("recalc"), IsChecked(107));
    SetBool(file_, "ivr", k("reccat"), IsChecked(108));
    FlushFile(file_);
    return true;
  }

 private:
  std::string file_, key_;
  ActionList stop_;
  QString maxShown_;
  bool maxPresent_ = false;
};

void SetUpRecordDetail(QDialog* w) {
  auto* outer = new QVBoxLayout(w);
  auto* form = new QFormLayout;
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(Named(new QLineEdit(w), 101, QStringLiteral("Wav File")), 1);
  fileRow->addWidget(Button(w, 102, "Browse"));
  form->addRow(QStringLiteral("Wav File:"), fileRow);
  form->addRow(QStringLiteral("Maximum Record Time:"), Named(new QLineEdit(w), 103, QStringLiteral("Maximum Record Time")));
  form->addRow(QStringLiteral("Silence Detect Automatic Stop:"),
               Named(new QLineEdit(w), 104, QStringLiteral("Silence Detect Automatic Stop")));
  auto* stop = new QHBoxLayout;
  stop->addWidget(Named(new QComboBox(w), 105, QStringLiteral("After autostop")), 1);
  stop->addWidget(Button(w, 106, "Details"));
  form->addRow(QStringLiteral("After autostop:"), stop);
  outer->addLayout(form);
  outer->addWidget(Named(new QCheckBox(QStringLiteral("Use Automatic Level Control"), w), 107));
  outer->addWidget(Named(new QCheckBox(QStringLiteral("Append to end of previous recording (advanced option)"), w), 108));
  outer->addWidget(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, w));
}

const DialogTemplate kRecordDetailForm{"OgmRecordDetailDlg", &SetUpRecordDetail};

}  // namespace

// ---- Action lists. ----

void ActionList::Fill(QComboBox* c, std::string f, std::string k, std::string_view missingShows, bool endOnly) {
  // The combo box, file and key are remembered for Save and Details, so Fill has to run first.
  // They are set before the null check, which leaves an object without a combo box harmless:
  // Selected then returns -1 and Save writes nothing.
  combo = c;
  file = std::move(f);
  key = std::move(k);
  if (!combo) return;
  // A value that is not expected in a settings file serves as the default, so that a missing key
  // can be told from one stored as empty. An empty value counts as present and is therefore
  // written again by Save.
  const std::string missing = "\x01";
  const std::string value = GetString(file, section, key, missing);
  present = value != missing;
  // A stored word decides what is shown; missingShows, the word for what happens without the key,
  // is used only when there is none.
  const std::string_view wanted = present ? std::string_view(value) : missingShows;
  combo->clear();
  int select = -1;
  for (std::size_t i = 0; i < kOgmActions.size(); ++i) {
    // Skipped entries make the position in the box differ from the index in the table. In a list
    // of closing actions "goodbye" is at position 6 but has table index 10, which is why the index
    // travels as item data.
    if (endOnly && !kOgmActions[i].atEnd) continue;
    combo->addItem(QString::fromUtf8(kOgmActions[i].text), static_cast<int>(i));
    if (select < 0 && EqualNoCase(kOgmActions[i].word, wanted)) select = combo->count() - 1;
  }
  // A missing key whose engine behaviour no entry names shows no entry (and so
  // writes nothing).
  if (select < 0 && !present && missingShows.empty()) select = -1;
  else if (select < 0) select = 0;
  // By here a stored word that matches no entry has become position 0, the first entry of this
  // particular list. Position -1 shows an empty box. The call also overrides the first item, which
  // the box selected by itself while being filled.
  combo->setCurrentIndex(select);
  // Taken after the selection is set, as the point of comparison for Save: equal to the later
  // selection means that the user left the list alone.
  shownIndex = Selected();
}

// Returns the index into kOgmActions, not the position in the box, or -1 with no box or no
// selection. The callers test for -1 before they use it as an array index.
int ActionList::Selected() const {
  if (!combo || combo->currentIndex() < 0) return -1;
  return combo->currentData().toInt();
}

void ActionList::Save() const {
  const int i = Selected();
  if (i < 0) return;
  // Keeps a missing key missing while the entry shown for it is untouched. Example: a key without
  // an action shows "No Response" and stays out of the ini on OK; choosing "Repeat OGM" writes
  // "repeat". Returning to the first entry before OK again writes nothing.
  if (!present && i == shownIndex) return;
  SetString(file, section, key, kOgmActions[static_cast<std::size_t>(i)].word);
}

bool ActionList::HasDetails() const {
  const int i = Selected();
  return i >= 0 && kOgmActions[static_cast<std::size_t>(i)].hasDetails;
}

// Opens the dialog for the entry selected now, which may not be saved yet. The detail keys are
// derived from this list's key and a suffix, so details of different actions under one key lie
// side by side, and switching the action does not erase those entered earlier.
void ActionList::Details(QWidget* owner) const {
  const int i = Selected();
  if (i < 0) return;
  const std::string_view word = kOgmActions[static_cast<std::size_t>(i)].word;
  if (word == "go" || word == "mailbox") {
    NameDetailDlg dlg(file, key, word == "mailbox");
    dlg.DoModal(owner, kNameDetailForm);
  } else if (word == "transfer" || word == "transferconfirmed") {
    TransferDetailDlg dlg(file, key, word == "transferconfirmed");
    dlg.DoModal(owner, kTransferDetailForm);
  } else if (word == "record") {
    RecordDetailDlg dlg(file, key);
    dlg.DoModal(owner, kRecordDetailForm);
  } else if (word == "play") {
    // Playing a file needs just a path, so the file dialog takes the place of a detail form. The
    // stored path is where browsing starts, and the new one is written and flushed at once; Cancel
    // keeps the old one.
    ui::FileDialogRequest r;
    r.title = "Play File";
    r.filter = FileFilter("Wav or Mp3 Files", {"wav", "mp3"});
    const std::string detail = ok::ActionDetailKey(key, "playfile");
    r.folder = GetString(file, section, detail, "");
    const std::string path = ui::ChooseFile(r);
    if (!path.empty()) {
      SetString(file, section, detail, path);
      FlushFile(file);
    }
  } else {
    log::Info("ogm", "the details of \"" + std::string(word) + "\" are not editable in this version");
  }
}

// ---- Message page. ----

namespace {

// Lays out the page without values; the texts and ticks come from OnInitDialog. Control numbers
// are taken from the page class so that both sides agree.
void SetUpMessagePage(QDialog* w) {
  using P = OgmMessagePage;
  auto* outer = new QVBoxLayout(w);
  auto* audio = new QHBoxLayout;
  auto* play = Button(w, P::kPlay, "Play Message");
  play->setCheckable(true);
  audio->addWidget(play);
  audio->addWidget(Button(w, P::kChangeAudio, "Change Message Audio..."));
  audio->addStretch(1);
  outer->addLayout(audio);
  auto* form = new QFormLayout;
  auto* wait = new QHBoxLayout;
  wait->addWidget(Named(new QLineEdit(w), P::kWait, QStringLiteral("Wait")), 1);
  wait->addWidget(new QLabel(QStringLiteral("seconds (0 - 30)"), w));
  form->addRow(QStringLiteral("Wait:"), wait);
  form->addRow(QStringLiteral("Repeat:"), Named(new QLineEdit(w), P::kRepeat, QStringLiteral("Repeat")));
  auto* then = new QHBoxLayout;
  then->addWidget(Named(new QComboBox(w), P::kThen, QStringLiteral("Then")), 1);
  then->addWidget(Button(w, P::kThenDetails, "Details"));
  form->addRow(QStringLiteral("Then:"), then);
  outer->addLayout(form);
  auto* notesLabel = new QLabel(QStringLiteral("&Script/Notes"), w);
  outer->addWidget(notesLabel);
  auto* notes = Named(new QPlainTextEdit(w), P::kNotes, QStringLiteral("Script/Notes"));
  // The "&S" in the label needs a buddy to act on: with it, the shortcut puts the focus into the
  // notes.
  notesLabel->setBuddy(notes);
  notes->setMinimumSize(380, 140);
  outer->addWidget(notes, 1);
  outer->addWidget(Named(new QCheckBox(QStringLiteral("List as an Answer OGM (if calls can start with this OGM)"), w),
                         P::kAnswer));
}

// Text that is not a plain non-negative number gives 0: "", "abc", "12s" and "-1" alike. Blanks
// around the number are accepted.
unsigned ParseUnsigned(const QString& text) {
  bool good = false;
  const unsigned v = text.trimmed().toUInt(&good);
  return good ? v : 0;
}

}  // namespace

const DialogTemplate& OgmMessageForm() {
  // Built on the first call and shared by later ones, so the returned reference stays valid for
  // the rest of the program's run.
  static const DialogTemplate form{"OgmMessagePage", &SetUpMessagePage};
  return form;
}

OgmMessagePage::OgmMessagePage(std::string name)
    : name_(std::move(name)), ini_(TheFolders().ogms + name_ + ".ini") {}

void OgmMessagePage::OnInitDialog() {
  if (auto* e = Control<QLineEdit>(kWait)) e->setText(QString::number(Read(ini_, ok::kWait)));
  if (auto* e = Control<QLineEdit>(kRepeat)) e->setText(QString::number(Read(ini_, ok::kRepeat)));
  // A missing "Then:" makes the engine say goodbye; show that rather than hangup.
  then_.Fill(Control<QComboBox>(kThen), ini_, std::string(ok::kPlayComplete.key), "goodbye", true);
  if (auto* t = Control<QPlainTextEdit>(kNotes)) {
    QString notes = QString::fromUtf8(ReadAll(TheFolders().ogms + name_ + ".txt"));
    // Shows at most kMaxNotes characters of the notes. Once the user edits them, OnOK replaces the
    // file with the text in the edit, so what lay beyond the limit is then gone; without an edit
    // the file is not touched.
    t->setPlainText(notes.left(kMaxNotes));
    // OnOK uses this flag to decide whether the notes file is rewritten, so loading the text must
    // not count as a change.
    t->document()->setModified(false);
  }
  SetCheck(kAnswer, Read(ini_, ok::kAnswer));
  player_ = std::make_unique<ButtonPlayer>(*this, kPlay);
}

// Defined here because destroying the unique_ptr needs the complete type ButtonPlayer, which this
// source file has.
OgmMessagePage::~OgmMessagePage() = default;

// The player works with this page and its button, so it is released when the window goes rather
// than later with the page object, which RunOgmProperties keeps beyond the sheet's run.
void OgmMessagePage::OnDestroy() { player_.reset(); }

void OgmMessagePage::UpdateControls() { EnableControl(kThenDetails, then_.HasDetails()); }

void OgmMessagePage::OnCommand(int id, int code) {
  if (id == kPlay) {
    PlayMessage();
    return;
  }
  if (id == kChangeAudio) {
    // The menu entries carry the same ids that the branch below accepts as direct commands, so
    // both ways end in ChangeAudio. Closing the menu without a choice returns null and changes
    // nothing.
    QMenu menu(Window());
    for (auto [item, text] : {std::pair{kRecordAudio, "&Record..."}, {kLoadAudio, "&Load Wav or Mp3 File..."},
                              {kSynthesizeAudio, "&Synthesize Speech..."}, {kClearAudio, "Clear &Audio"}})
      menu.addAction(QString::fromUtf8(text))->setData(item);
    if (QAction* chosen = menu.exec(QCursor::pos())) ChangeAudio(chosen->data().toInt());
    return;
  }
  // Tests a range, so the audio ids have to stay consecutive from kRecordAudio to kClearAudio,
  // with no unrelated id between them.
  if (id >= kRecordAudio && id <= kClearAudio) {
    ChangeAudio(id);
    return;
  }
  if (id == kThenDetails || (id == kThen && code == kSelChange && then_.HasDetails())) then_.Details(Window());
}

bool OgmMessagePage::OnOK() {
  if (auto* e = Control<QLineEdit>(kWait)) Write(ini_, ok::kWait, static_cast<int>(ParseUnsigned(e->text())));
  if (auto* e = Control<QLineEdit>(kRepeat)) Write(ini_, ok::kRepeat, static_cast<int>(ParseUnsigned(e->text())));
  then_.Save();
  Write(ini_, ok::kAnswer, IsChecked(kAnswer));
  // Untouched notes stay as they are, even beyond the edit's limit.
  if (auto* t = Control<QPlainTextEdit>(kNotes); t && t->document()->isModified()) {
    // Truncation replaces the old notes completely; clearing the edit leaves an empty file rather
    // than removing it. Binary mode writes the line ends as the edit gives them.
    std::ofstream out(TheFolders().ogms + name_ + ".txt", std::ios::binary | std::ios::trunc);
    out << S(t->toPlainText());
  }
  FlushFile(ini_);
  return true;
}

void OgmMessagePage::OnHelp() { help::OpenTopic(110); }

// ---- Key Response page. ----

std::string OgmKeyResponsePage::KeyName(int i) {
  // Maps the position of a key to its ini key: 0 gives "press1", 9 gives "press0", 10 "press#" and
  // 11 "press*". The order must match the labels in SetUpKeyResponsePage, or a list would edit
  // another key's action.
  static constexpr const char* kKeys = "1234567890#*";
  return std::string("press") + kKeys[i];
}

namespace {

void SetUpKeyResponsePage(QDialog* w) {
  using P = OgmKeyResponsePage;
  auto* outer = new QVBoxLayout(w);
  auto* modes = new QHBoxLayout;
  modes->addWidget(Named(new QRadioButton(QStringLiteral("&Menu (single key press)"), w), P::kMenu));
  modes->addWidget(Named(new QRadioButton(QStringLiteral("&Data Entry (variable)"), w), P::kData));
  outer->addLayout(modes);
  // The digits 1 to 0 sit in container 101 and the data entry fields in container 141, so that
  // UpdateControls can swap the two modes by showing one container and hiding the other.
  auto* menu = Named(new QWidget(w), 101);
  auto* grid = new QGridLayout(menu);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* entry = Named(new QWidget(w), 141);
  // Adds the label, action list and Details button for key i. The button's number is the list's
  // plus one, which UpdateControls and OnCommand count on. The parent decides whether the row
  // disappears with a container.
  auto addKey = [&](QWidget* parent, QGridLayout* g, int i, int row) {
    const QString label = QStringLiteral("Press '%1'").arg(QLatin1Char("1234567890#*"[i]));
    auto* text = new QLabel(label, parent);
    auto* list = Named(new QComboBox(parent), P::ListId(i), label);
    // Screen readers name a combo box by its entry; the label says which key it is.
    text->setBuddy(list);
    g->addWidget(text, row, 0);
    g->addWidget(list, row, 1);
    g->addWidget(Button(parent, P::ListId(i) + 1, "Details"), row, 2);
  };
  for (int i = 0; i < 10; ++i) addKey(menu, grid, i, i);
  outer->addWidget(menu);
  auto* form = new QFormLayout(entry);
  form->setContentsMargins(0, 0, 0, 0);
  form->addRow(QStringLiteral("Variable Name:"), Named(new QLineEdit(entry), P::kVarName, QStringLiteral("Variable Name")));
  auto* digits = new QHBoxLayout;
  digits->addWidget(Named(new QLineEdit(entry), P::kMaxDigits, QStringLiteral("Maximum Digits")), 1);
  digits->addWidget(new QLabel(QStringLiteral("(1 - 16)"), entry));
  form->addRow(QStringLiteral("Maximum Digits:"), digits);
  form->addRow(Named(new QCheckBox(QStringLiteral("Limit range of acceptable values"), entry), P::kVarLimit));
  form->addRow(Named(new QLabel(QStringLiteral("Minimum Value:"), entry), 147),
               Named(new QLineEdit(entry), P::kVarMin, QStringLiteral("Minimum Value")));
  form->addRow(Named(new QLabel(QStringLiteral("Maximum Value:"), entry), 149),
               Named(new QLineEdit(entry), P::kVarMax, QStringLiteral("Maximum Value")));
  form->addRow(Named(new QCheckBox(QStringLiteral("Limit acceptable values using list (eg. passwords)"), entry),
                     P::kListEnabled));
  // Radio buttons exclude each other among those with the same parent. The two group boxes keep
  // the kind of list and its source independent of one another and of the mode buttons at the top.
  auto* incl = new QGroupBox(entry);
  auto* il = new QHBoxLayout(incl);
  il->addWidget(Named(new QRadioButton(QStringLiteral("Inclusive List"), incl), P::kInclusive));
  il->addWidget(Named(new QRadioButton(QStringLiteral("Exclusive List"), incl), P::kExclusive));
  form->addRow(incl);
  auto* src = new QGroupBox(entry);
  auto* sl = new QGridLayout(src);
  sl->addWidget(Named(new QRadioButton(QStringLiteral("Short Comma Delimited List:"), src), P::kShortList), 0, 0);
  sl->addWidget(Named(new QLineEdit(src), P::kListText, QStringLiteral("Short Comma Delimited List")), 0, 1);
  sl->addWidget(Named(new QRadioButton(QStringLiteral("Comma Delimited Text File:"), src), P::kListIsFile), 1, 0);
  sl->addWidget(Button(src, P::kBrowseList, "Browse File..."), 1, 1);
  form->addRow(src);
  outer->addWidget(entry);
  auto* always = new QGridLayout;
  // The rows for # and * have the page itself as parent, not the menu container, so they stay
  // available in data entry mode too.
  addKey(w, always, 10, 0);
  addKey(w, always, 11, 1);
  outer->addLayout(always);
  outer->addStretch(1);
}

// Trims the text, and treats a control that does not exist as empty, so callers need no null
// check.
QString TextOf(const LDialog& d, int id) {
  auto* e = d.Control<QLineEdit>(id);
  return e ? e->text().trimmed() : QString();
}

// Accepts a minus sign, unlike ParseUnsigned, since limits may be negative. Empty or malformed
// text gives 0.
int ParseSigned(const QString& text) {
  bool good = false;
  const int v = text.toInt(&good);
  return good ? v : 0;
}

}  // namespace

const DialogTemplate& OgmKeyResponseForm() {
  static const DialogTemplate form{"OgmKeyResponsePage", &SetUpKeyResponsePage};
  return form;
}

OgmKeyResponsePage::OgmKeyResponsePage(std::string name) : ini_(TheFolders().ogms + name + ".ini") {}

void OgmKeyResponsePage::OnInitDialog() {
  // Any type other than the one for data entry, an empty one included, is shown as menu mode.
  const bool data = EqualNoCase(Read(ini_, ok::kType), ok::kTypeEnterNumber);
  SetCheck(kMenu, !data);
  SetCheck(kData, data);
  // Keys without a stored action show "No Response", and ActionList::Save leaves them out of the
  // ini as long as that entry stays selected.
  for (int i = 0; i < 12; ++i) keys_[static_cast<std::size_t>(i)].Fill(Control<QComboBox>(ListId(i)), ini_, KeyName(i), "noresponse", false);
  const auto setText = [&](int id, const QString& v) {
    if (auto* e = Control<QLineEdit>(id)) e->setText(v);
  };
  setText(kVarName, Q(Read(ini_, ok::kVarName)));
  setText(kMaxDigits, QString::number(Read(ini_, ok::kMaxDigits)));
  SetCheck(kVarLimit, Read(ini_, ok::kVarLimit));
  setText(kVarMin, QString::number(Read(ini_, ok::kVarLimitMin)));
  setText(kVarMax, QString::number(Read(ini_, ok::kVarLimitMax)));
  SetCheck(kListEnabled, Read(ini_, ok::kVarLimitListEnabled));
  const bool exclude = Read(ini_, ok::kVarLimitListExclude), isFile = Read(ini_, ok::kVarLimitListIsFile);
  SetCheck(kInclusive, !exclude);
  SetCheck(kExclusive, exclude);
  SetCheck(kShortList, !isFile);
  SetCheck(kListIsFile, isFile);
  setText(kListText, Q(Read(ini_, ok::kVarLimitList)));
}

void OgmKeyResponsePage::UpdateControls() {
  const bool data = IsChecked(kData);
  ShowControl(101, !data);
  ShowControl(141, data);
  // Runs over the # and * rows as well, whose lists work in both modes.
  for (int i = 0; i < 12; ++i) EnableControl(ListId(i) + 1, keys_[static_cast<std::size_t>(i)].HasDetails());
  const bool limit = IsChecked(kVarLimit), list = IsChecked(kListEnabled);
  for (int id = 147; id <= kVarMax; ++id) EnableControl(id, limit);
  for (int id : {kInclusive, kExclusive, kShortList, kListIsFile}) EnableControl(id, list);
  // Two conditions apply: the list check must be on, and the matching source must be chosen. Just
  // one of the text field and the Browse button is usable at a time.
  EnableControl(kListText, list && IsChecked(kShortList));
  EnableControl(kBrowseList, list && IsChecked(kListIsFile));
}

void OgmKeyResponsePage::OnCommand(int id, int code) {
  for (int i = 0; i < 12; ++i) {
    const ActionList& k = keys_[static_cast<std::size_t>(i)];
    if (id == ListId(i) + 1 || (id == ListId(i) && code == kSelChange && k.HasDetails())) {
      k.Details(Window());
      return;
    }
  }
  if (id == kBrowseList) {
    ui::FileDialogRequest r;
    r.title = "Select List File";
    r.filter = FileFilter("Text Files", {"txt"});
    r.folder = Read(ini_, ok::kVarLimitListFile);
    const std::string path = ui::ChooseFile(r);
    if (!path.empty()) {
      // The path of the list file has no field on the page, so it is stored here as soon as it is
      // chosen. OnOK writes the other list settings but not this one.
      Write(ini_, ok::kVarLimitListFile, path);
      FlushFile(ini_);
    }
  }
}

// Writes the fields of both modes whichever is chosen, so switching from data entry to menu and
// back on a later visit finds the variable name, limits and list as they were.
bool OgmKeyResponsePage::OnOK() {
  Write(ini_, ok::kType, IsChecked(kData) ? ok::kTypeEnterNumber : std::string_view("menu"));
  for (const ActionList& k : keys_) k.Save();
  Write(ini_, ok::kVarName, S(TextOf(*this, kVarName)));
  Write(ini_, ok::kMaxDigits, ParseSigned(TextOf(*this, kMaxDigits)));
  Write(ini_, ok::kVarLimit, IsChecked(kVarLimit));
  Write(ini_, ok::kVarLimitMin, ParseSigned(TextOf(*this, kVarMin)));
  Write(ini_, ok::kVarLimitMax, ParseSigned(TextOf(*this, kVarMax)));
  Write(ini_, ok::kVarLimitListEnabled, IsChecked(kListEnabled));
  Write(ini_, ok::kVarLimitListExclude, IsChecked(kExclusive));
  Write(ini_, ok::kVarLimitListIsFile, IsChecked(kListIsFile));
  Write(ini_, ok::kVarLimitList, S(TextOf(*this, kListText)));
  FlushFile(ini_);
  return true;
}

void OgmKeyResponsePage::OnHelp() { help::OpenTopic(111); }

// ---- Date-Time/CID page. ----

namespace {

// Up to three numbers separated by any of seps; a '-' ends the reading. Empty
// without digits.
std::vector<int> Numbers(std::string_view text, std::string_view seps) {
  // Example with the separators of a date: "25.12.2024" gives 25, 12, 2024. A separator closes a
  // field, and a field without digits counts as 0, so ":30" read as a time gives 0, 30. Characters
  // that are neither digit nor separator are skipped.
  std::vector<int> out;
  bool inNumber = false, any = false;
  int current = 0;
  for (char c : text) {
    if (c == '-') break;
    if (c >= '0' && c <= '9') {
      current = current * 10 + (c - '0');
      // Keeps a long run of digits from overflowing: the next step can reach 1000009 at most
      // before it is cut back again.
      if (current > 100000) current = 100000;
      inNumber = any = true;
    } else if (seps.find(c) != std::string_view::npos) {
      out.push_back(inNumber ? current : 0);
      current = 0;
      inNumber = false;
      if (out.size() == 3) break;
    }
  }
  if (out.size() < 3 && inNumber) out.push_back(current);
  // Text with separators but no digits, such as "//", would otherwise look like a date of zeros;
  // empty tells the caller that nothing was entered.
  if (!any) out.clear();
  return out;
}

void SetUpDateTimePage(QDialog* w) {
  using P = OgmDateTimePage;
  auto* outer = new QVBoxLayout(w);
  const auto edit = [](QWidget* parent, int id, const char* name) {
    return Named(new QLineEdit(parent), id, QString::fromUtf8(name));
  };
  auto* dt = new QGroupBox(w);
  auto* dl = new QGridLayout(dt);
  dl->addWidget(Named(new QCheckBox(QStringLiteral("Use Date-Time Validity Checking"), dt), P::kUseDateTime), 0, 0, 1, 4);
  dl->addWidget(Named(new QLabel(QStringLiteral("Commence Date:"), dt), 102), 1, 0);
  dl->addWidget(edit(dt, P::kCommenceDate, "Commence Date"), 1, 1);
  dl->addWidget(Named(new QLabel(QStringLiteral("Time:"), dt), 104), 1, 2);
  dl->addWidget(edit(dt, P::kCommenceTime, "Commence Time"), 1, 3);
  dl->addWidget(Named(new QLabel(QStringLiteral("Expiration Date:"), dt), 106), 2, 0);
  dl->addWidget(edit(dt, P::kExpireDate, "Expiration Date"), 2, 1);
  dl->addWidget(Named(new QLabel(QStringLiteral("Time:"), dt), 108), 2, 2);
  dl->addWidget(edit(dt, P::kExpireTime, "Expiration Time"), 2, 3);
  dl->addWidget(Named(new QLabel(QStringLiteral("Time of Day from:"), dt), 110), 3, 0);
  dl->addWidget(edit(dt, P::kTodFrom, "Time of Day from"), 3, 1);
  dl->addWidget(Named(new QLabel(QStringLiteral("to:"), dt), 112), 3, 2);
  dl->addWidget(edit(dt, P::kTodTo, "Time of Day to"), 3, 3);
  auto* days = new QHBoxLayout;
  const char* names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // The day boxes are numbered consecutively from kMon, Monday first. Loading and saving depend on
  // that order to find the bit for each day.
  for (int i = 0; i < 7; ++i) days->addWidget(Named(new QCheckBox(QString::fromUtf8(names[i]), dt), P::kMon + i));
  dl->addLayout(days, 4, 0, 1, 4);
  // A container of its own for the two choices: it forms a separate radio group, and disabling it
  // disables what it holds. The caller number rule below uses two such containers, as it has two
  // independent choices.
  auto* fail = Named(new QWidget(dt), 121);
  auto* fl = new QHBoxLayout(fail);
  fl->setContentsMargins(0, 0, 0, 0);
  fl->addWidget(Named(new QRadioButton(QStringLiteral("Skip to OGM"), fail), P::kSkip));
  auto* failOgm = Named(new QComboBox(fail), P::kFailOgm, QStringLiteral("Skip to OGM"));
  failOgm->setEditable(true);
  fl->addWidget(failOgm, 1);
  fl->addWidget(Named(new QRadioButton(QStringLiteral("Don't answer or allow this OGM"), fail), P::kRefuse));
  dl->addWidget(fail, 5, 0, 1, 4);
  outer->addWidget(dt);

  auto* cid = new QGroupBox(w);
  auto* cl = new QVBoxLayout(cid);
  cl->addWidget(Named(new QCheckBox(QStringLiteral("Use Caller Number ID Validity Checking"), cid), P::kUseCid));
  auto* scan = Named(new QWidget(cid), 130);
  auto* sl = new QHBoxLayout(scan);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->addWidget(new QLabel(QStringLiteral("If the caller number"), scan));
  sl->addWidget(Named(new QRadioButton(QStringLiteral("starts with"), scan), P::kStartsWith));
  sl->addWidget(Named(new QRadioButton(QStringLiteral("contains"), scan), P::kContains));
  sl->addWidget(Named(new QRadioButton(QStringLiteral("does not contain"), scan), P::kNotContains));
  sl->addWidget(Named(new QRadioButton(QStringLiteral("doesn't start with"), scan), P::kNotStartsWith));
  cl->addWidget(scan);
  cl->addWidget(edit(cid, P::kCidText, "Caller number"));
  auto* mode = Named(new QWidget(cid), 135);
  auto* ml = new QHBoxLayout(mode);
  ml->setContentsMargins(0, 0, 0, 0);
  ml->addWidget(Named(new QRadioButton(QStringLiteral("skip to OGM"), mode), P::kCidSkip));
  auto* cidOgm = Named(new QComboBox(mode), P::kCidOgm, QStringLiteral("skip to OGM"));
  cidOgm->setEditable(true);
  ml->addWidget(cidOgm, 1);
  ml->addWidget(Named(new QRadioButton(QStringLiteral("don't allow."), mode), P::kCidRefuse));
  cl->addWidget(mode);
  outer->addWidget(cid);
  outer->addStretch(1);
}

// The buttons 126 to 129 in their order of the page, as the engine reads the mode:
// "does not contain" is 3 and "doesn't start with" 2.
constexpr int kScanModeOfButton[4] = {0, 1, 3, 2};

void FillOgmNames(QComboBox* c, const std::string& value) {
  if (!c) return;
  // Filling an empty combo box selects its first item, so the stored name has to be set last.
  // Without that, an OGM with no target would show the first name in the folder, and OK would
  // store it.
  c->clear();
  for (const std::string& n : NamesOf(TheFolders().ogms + "*.ini")) c->addItem(Q(n));
  c->setCurrentText(Q(value));
}

}  // namespace

std::string FormatOgmDate(std::int64_t localSeconds) {
  // Zero stands for no date and shows as an empty field; ParseOgmDateTime turns the empty field
  // back into zero.
  if (localSeconds == 0) return {};
  return engine::FormatCallDate(LocalSecondsToCivil(localSeconds));
}

std::int64_t ParseOgmDateTime(std::string_view date, std::string_view time) {
  // An empty date gives 0, no limit, whatever the time field holds. Missing parts of a date stay 0
  // at this point. Example in day-month-year order: "5/3/24" with "9:30" becomes 5 March 2024,
  // 9:30:00.
  const std::vector<int> d = Numbers(date, "/\\.:");
  if (d.empty()) return 0;
  int p[3] = {0, 0, 0};
  for (std::size_t i = 0; i < d.size(); ++i) p[i] = d[i];
  int year = 0, month = 0, day = 0;
  switch (engine::SystemDateOrder()) {
    case engine::DateOrder::DayMonthYear: day = p[0], month = p[1], year = p[2]; break;
    case engine::DateOrder::YearMonthDay: year = p[0], month = p[1], day = p[2]; break;
    default: month = p[0], day = p[1], year = p[2]; break;
  }
  // Two-digit years fall between 1970 and 2069: 69 becomes 2069 and 70 becomes 1970. A date typed
  // without a year has year 0 here and so lands in 2000.
  if (year < 100) year += year < 70 ? 2000 : 1900;
  const std::vector<int> t = Numbers(time, ":");
  // Time parts that were not typed count as 0, so an empty time means midnight.
  const auto part = [&](std::size_t i) { return i < t.size() ? t[i] : 0; };
  return CivilToLocalSeconds(year, month, day, part(0), part(1), part(2));
}

const DialogTemplate& OgmDateTimeForm() {
  static const DialogTemplate form{"OgmDateTimePage", &SetUpDateTimePage};
  return form;
}

OgmDateTimePage::OgmDateTimePage(std::string name) : ini_(TheFolders().ogms + name + ".ini") {}

void OgmDateTimePage::OnInitDialog() {
  const auto setText = [&](int id, const std::string& v) {
    if (auto* e = Control<QLineEdit>(id)) e->setText(Q(v));
  };
  SetCheck(kUseDateTime, Read(ini_, ok::kScheduleEnabled));
  const std::int64_t commence = Read(ini_, ok::kCommence), expire = Read(ini_, ok::kExpire);
  setText(kCommenceDate, FormatOgmDate(commence));
  setText(kCommenceTime, commence ? engine::FormatCallTime(LocalSecondsToCivil(commence)) : std::string());
  setText(kExpireDate, FormatOgmDate(expire));
  setText(kExpireTime, expire ? engine::FormatCallTime(LocalSecondsToCivil(expire)) : std::string());
  setText(kTodFrom, FormatTimeOfDay(Read(ini_, ok::kTodStart)));
  setText(kTodTo, FormatTimeOfDay(Read(ini_, ok::kTodEnd)));
  const int weekdays = Read(ini_, ok::kWeekdays);
  // The stored bits start with Sunday as bit 0, while the boxes start with Monday. Monday (i = 0)
  // is therefore bit 1, Saturday bit 6, and Sunday (i = 6) wraps round to 7 % 7 = bit 0. Monday to
  // Friday together make 62.
  for (int i = 0; i < 7; ++i) SetCheck(kMon + i, weekdays & (1 << ((i + 1) % 7)));
  // Remembers whether the file has a mode at all; an empty value counts as missing. The shown
  // choice is kept next to it because OnOK writes a missing mode only after a change.
  failModePresent_ = GetString(ini_, ok::kDateTime, ok::kFailMode.key, "") != "";
  failRefuseShown_ = Read(ini_, ok::kFailMode) == 2;
  SetCheck(kSkip, !failRefuseShown_);
  SetCheck(kRefuse, failRefuseShown_);
  FillOgmNames(Control<QComboBox>(kFailOgm), Read(ini_, ok::kFailOgm));

  SetCheck(kUseCid, Read(ini_, ok::kCidEnabled));
  const int scan = Read(ini_, ok::kCidScanMode);
  // Compares the mode of each button with the stored one, so mode 3 ticks the third button, "does
  // not contain". A value outside 0 to 3 is shown as 0, "starts with".
  for (int i = 0; i < 4; ++i) SetCheck(kStartsWith + i, kScanModeOfButton[i] == (scan >= 0 && scan <= 3 ? scan : 0));
  setText(kCidText, Read(ini_, ok::kCidPattern));
  cidModePresent_ = GetString(ini_, ok::kCid, ok::kCidMode.key, "") != "";
  cidRefuseShown_ = Read(ini_, ok::kCidMode) == 2;
  SetCheck(kCidSkip, !cidRefuseShown_);
  SetCheck(kCidRefuse, cidRefuseShown_);
  FillOgmNames(Control<QComboBox>(kCidOgm), Read(ini_, ok::kCidOgm));
  // Both snapshots have to be taken after the fields and drop-downs are filled; taken earlier,
  // they would differ from the state at OK and make an untouched rule look edited.
  scheduleShown_ = RuleState(kUseDateTime, kFailOgm);
  cidShown_ = RuleState(kUseCid, kCidOgm);
}

// The controls of one rule, from its check box to its OGM drop-down, as one text.
std::string OgmDateTimePage::RuleState(int firstId, int lastId) const {
  // Used for comparison only, not stored. The separator after each id keeps neighbouring fields
  // apart, so "1" and "23" differ from "12" and "3". Labels and containers add nothing but the
  // separator. A new control of a rule is noticed only if its number lies within the range passed
  // in.
  std::string state;
  for (int id = firstId; id <= lastId; ++id) {
    if (auto* e = Control<QLineEdit>(id)) state += S(e->text());
    else if (auto* c = Control<QComboBox>(id)) state += S(c->currentText());
    else if (Control<QAbstractButton>(id)) state += IsChecked(id) ? "1" : "0";
    state += '\x1f';
  }
  return state;
}

void OgmDateTimePage::UpdateControls() {
  const bool dt = IsChecked(kUseDateTime), cid = IsChecked(kUseCid);
  for (int id = 102; id <= 124; ++id) EnableControl(id, dt);
  // Has to follow the loop, which enables the whole block including this drop-down; in the other
  // order the box would stay usable while "Don't answer" is chosen.
  EnableControl(kFailOgm, dt && IsChecked(kSkip));
  for (int id = 126; id <= 135; ++id) EnableControl(id, cid);
  EnableControl(kCidOgm, cid && IsChecked(kCidSkip));
}

bool OgmDateTimePage::OnOK() {
  const auto text = [&](int id) { return S(TextOf(*this, id)); };
  const auto combo = [&](int id) {
    auto* c = Control<QComboBox>(id);
    return c ? S(c->currentText().trimmed()) : std::string();
  };
  Write(ini_, ok::kScheduleEnabled, IsChecked(kUseDateTime));
  Write(ini_, ok::kCommence, ParseOgmDateTime(text(kCommenceDate), text(kCommenceTime)));
  Write(ini_, ok::kExpire, ParseOgmDateTime(text(kExpireDate), text(kExpireTime)));
  Write(ini_, ok::kTodStart, ParseTimeOfDay(text(kTodFrom)));
  Write(ini_, ok::kTodEnd, ParseTimeOfDay(text(kTodTo)));
  int weekdays = 0;
  for (int i = 0; i < 7; ++i)
    if (IsChecked(kMon + i)) weekdays |= 1 << ((i + 1) % 7);
  Write(ini_, ok::kWeekdays, weekdays);
  // A missing mode means "ignore" to the engine; it is written once the owner edits
  // the rule, which then works as the page shows it.
  const bool refuse = IsChecked(kRefuse);
  // Example: an ini without a mode, opened and confirmed unchanged, stays without one, so the
  // engine treats the rule as before. Ticking one more weekday changes the snapshot, and the mode
  // is then written as 1 for skip or 2 for refuse.
  if (failModePresent_ || refuse != failRefuseShown_ || RuleState(kUseDateTime, kFailOgm) != scheduleShown_)
    Write(ini_, ok::kFailMode, refuse ? 2 : 1);
  Write(ini_, ok::kFailOgm, combo(kFailOgm));
  Write(ini_, ok::kCidEnabled, IsChecked(kUseCid));
  for (int i = 0; i < 4; ++i)
    if (IsChecked(kStartsWith + i)) Write(ini_, ok::kCidScanMode, kScanModeOfButton[i]);
  Write(ini_, ok::kCidPattern, text(kCidText));
  const bool cidRefuse = IsChecked(kCidRefuse);
  if (cidModePresent_ || cidRefuse != cidRefuseShown_ || RuleState(kUseCid, kCidOgm) != cidShown_)
    Write(ini_, ok::kCidMode, cidRefuse ? 2 : 1);
  Write(ini_, ok::kCidOgm, combo(kCidOgm));
  FlushFile(ini_);
  return true;
}

void OgmDateTimePage::OnHelp() { help::OpenTopic(112); }

// ---- Advanced page. ----

namespace {

void SetUpAdvancedPage(QDialog* w) {
  auto* outer = new QVBoxLayout(w);
  auto* g = new QGridLayout;
  // Both helpers below share this counter, so the calls appear on the page in the order they are
  // made.
  int row = 0;
  const auto check = [&](int id, const char* text) {
    g->addWidget(Named(new QCheckBox(QString::fromUtf8(text), w), id), row++, 0, 1, 3);
  };
  // Adds one line with an edit; a null label leaves the first column empty and gives the edit the
  // accessible name "File", and a browse id of 0 means no button.
  const auto edit = [&](int labelId, const char* label, int id, int browseId) {
    if (label) g->addWidget(Named(new QLabel(QString::fromUtf8(label), w), labelId), row, 0);
    g->addWidget(Named(new QLineEdit(w), id, QString::fromUtf8(label ? label : "File")), row, 1);
    if (browseId) g->addWidget(Button(w, browseId, "Browse"), row, 2);
    ++row;
  };
  check(101, "Play External Wav/Mp3 File");
  edit(0, nullptr, 102, 103);
  check(116, "Read Out Number after OGM");
  edit(117, "Variable Name:", 118, 0);
  auto* type = Named(new QComboBox(w), 119, QStringLiteral("Read as"));
  // The position of an entry is the number stored in the ini, 0 for digits up to 3 for whole
  // dollars. Reordering or inserting entries would change the meaning of existing files.
  type->addItems({QStringLiteral("Digits"), QStringLiteral("Number"), QStringLiteral("Dollars & Cents"),
                  QStringLiteral("Dollars (Whole)")});
  g->addWidget(type, row++, 1);
  check(104, "Add Entry to Special Log");
  edit(105, "Log Name:", 106, 0);
  edit(107, "Log Line Format:", 108, 0);
  check(109, "Announce Call Through Speakers by Playing Wav/Mp3 File");
  edit(0, nullptr, 110, 111);
  check(112, "Run Exe or Run TAV Plugin Process");
  edit(0, nullptr, 113, 114);
  check(115, "Is an TAV Plugin Process");
  outer->addLayout(g);
  outer->addStretch(1);
}

}  // namespace

const DialogTemplate& OgmAdvancedForm() {
  static const DialogTemplate form{"OgmAdvancedPage", &SetUpAdvancedPage};
  return form;
}

OgmAdvancedPage::OgmAdvancedPage(std::string name)
    : ini_(TheFolders().ogms + name + ".ini"), wav_(TheFolders().ogms + name + ".wav") {}

void OgmAdvancedPage::OnInitDialog() {
  const auto setText = [&](int id, const std::string& v) {
    if (auto* e = Control<QLineEdit>(id)) e->setText(Q(v));
  };
  SetCheck(101, Read(ini_, ok::kPlayEx));
  const std::string ex = Read(ini_, ok::kPlayExFile);
  // With no file stored, the OGM's own audio is shown as a proposal; OnOK recognises it by
  // comparing with wav_.
  setText(102, ex.empty() ? wav_ : ex);
  SetCheck(116, Read(ini_, ok::kReadNumber));
  setText(118, Read(ini_, ok::kReadNumberVar));
  if (auto* c = Control<QComboBox>(119)) {
    const int t = Read(ini_, ok::kReadNumberType);
    // A stored type outside the four entries is shown as the first, "Digits", instead of leaving
    // the box empty.
    c->setCurrentIndex(t >= 0 && t <= 3 ? t : 0);
  }
  SetCheck(104, Read(ini_, ok::kLog));
  setText(106, Read(ini_, ok::kLogName));
  setText(108, Read(ini_, ok::kLogLine));
  SetCheck(109, Read(ini_, ok::kAnnounceCall));
  setText(110, Read(ini_, ok::kAnnouncePlay));
  SetCheck(112, Read(ini_, ok::kOpen));
  setText(113, Read(ini_, ok::kOpenFile));
  SetCheck(115, Read(ini_, ok::kOpenPlugin));
}

void OgmAdvancedPage::UpdateControls() {
  // Each check box governs the fields listed with it, labels and Browse buttons included. Disabled
  // fields keep their text and are still saved.
  for (int id : {102, 103}) EnableControl(id, IsChecked(101));
  for (int id : {117, 118, 119}) EnableControl(id, IsChecked(116));
  for (int id : {105, 106, 107, 108}) EnableControl(id, IsChecked(104));
  for (int id : {110, 111}) EnableControl(id, IsChecked(109));
  for (int id : {113, 114, 115}) EnableControl(id, IsChecked(112));
}

void OgmAdvancedPage::OnCommand(int id, int /*code*/) {
  int target = 0;
  ui::FileDialogRequest r;
  if (id == 103 || id == 111) {
    // The button's number is one above that of its edit: 103 fills 102 and 111 fills 110.
    target = id - 1;
    r.title = "Locate File";
    r.filter = FileFilter("Wav or Mp3 Files", {"wav", "mp3"});
  } else if (id == 114) {
    target = 113;
    r.title = "Locate Program";
    r.filter = "Program Files (*)";
  } else {
    return;
  }
  // A program goes into a command line: quoted when its path has blanks.
  const std::string path = target == 113 ? ChooseProgram(r) : ui::ChooseFile(r);
  // The path goes into the edit and is stored by OnOK, so it is dropped if the sheet is cancelled.
  // An empty path from a cancelled dialog leaves the edit unchanged.
  if (auto* e = Control<QLineEdit>(target); e && !path.empty()) e->setText(Q(path));
}

bool OgmAdvancedPage::OnOK() {
  const auto text = [&](int id) { return S(TextOf(*this, id)); };
  Write(ini_, ok::kPlayEx, IsChecked(101));
  // The shown default is the OGM's own audio; stored, it would outlive a rename.
  if (!Read(ini_, ok::kPlayExFile).empty() || text(102) != wav_) Write(ini_, ok::kPlayExFile, text(102));
  Write(ini_, ok::kReadNumber, IsChecked(116));
  Write(ini_, ok::kReadNumberVar, text(118));
  // A combo box without a selection reports -1, which is stored as 0, the first entry.
  if (auto* c = Control<QComboBox>(119)) Write(ini_, ok::kReadNumberType, std::max(0, c->currentIndex()));
  Write(ini_, ok::kLog, IsChecked(104));
  Write(ini_, ok::kLogName, text(106));
  // Read directly rather than through TextOf, because blanks at the start or end of a log line
  // format are part of the format and must not be trimmed.
  if (auto* e = Control<QLineEdit>(108)) Write(ini_, ok::kLogLine, S(e->text()));
  Write(ini_, ok::kAnnounceCall, IsChecked(109));
  Write(ini_, ok::kAnnouncePlay, text(110));
  Write(ini_, ok::kOpen, IsChecked(112));
  Write(ini_, ok::kOpenFile, text(113));
  Write(ini_, ok::kOpenPlugin, IsChecked(115));
  FlushFile(ini_);
  return true;
}

void OgmAdvancedPage::OnHelp() { help::OpenTopic(113); }

// ---- The sheet. ----

bool RunOgmProperties(QWidget* owner, const std::string& name) {
  // The page objects live on the stack for the whole run of the sheet. They share one ini file but
  // write different keys, and each flushes what it wrote, so no page depends on another's OnOK
  // having run first.
  OgmMessagePage message(name);
  OgmKeyResponsePage keys(name);
  LPropertySheet sheet(QStringLiteral("OGM Properties"));
  sheet.AddPage(message, OgmMessageForm(), QStringLiteral("Message"));
  sheet.AddPage(keys, OgmKeyResponseForm(), QStringLiteral("Key Response"));
  OgmDateTimePage dateTime(name);
  sheet.AddPage(dateTime, OgmDateTimeForm(), QStringLiteral("Date-Time/CID"));
  OgmAdvancedPage advanced(name);
  sheet.AddPage(advanced, OgmAdvancedForm(), QStringLiteral("Advanced"));
  // A result of 1 counts as OK; other results, such as Cancel, give false.
  return sheet.DoModal(owner, 0) == 1;
}

}  // namespace tav
