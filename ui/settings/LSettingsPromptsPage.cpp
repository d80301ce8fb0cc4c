/*
 * Lists the prompt folder's .wav files by name and plays or replaces the selected one. Play and
 * Change take the name from SelectedPrompt, and PromptFile turns it into a path. The items of the
 * Change menu are sent through HandleCommand as ordinary commands, and OnCommand passes their ids
 * to Change. Change stops the player, then gets new audio by recording, file or speech synthesis
 * and gives it to ImportAudioFile, or copies the default file. The player exists from OnInitDialog
 * to OnDestroy, so the methods test for it.
 */
#include "ui/settings/LSettingsPromptsPage.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

#include "app/data/DefaultData.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "ui/audio/AudioDialogs.h"
#include "ui/audio/AudioImport.h"
#include "ui/audio/ButtonPlayer.h"
#include "ui/framework/FileDialogs.h"
#include "ui/main/Help.h"
#include "ui/speech/LSynthesizeDlg.h"
#include "ui_LSettingsPromptsPage.h"

namespace tav {

namespace {

const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(LSettingsPromptsPage);
constexpr const char* kLog = "settings";

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string PromptFile(const std::string& name) { return TheFolders().prompts + name + ".wav"; }

}  // namespace

const DialogTemplate& PromptsPageForm() { return kForm; }

std::string DefaultPromptFile(const std::string& name) {
  std::vector<std::string> folders;
  const std::optional<std::string> registered =
      registry::GetValue(registry::kFoldersKey, defaultdata::kDefaultSystemPrompts);
  // A registered folder is searched alone; the two places below become candidates when the
  // registry value is missing or empty.
  if (registered && !registered->empty()) {
    folders.push_back(WithTrailingSlash(*registered));
  } else {
    // The data folder is added first, so its copy wins over the one in the program's folder. An
    // unknown program folder is left out.
    folders.push_back(defaultdata::DefaultPromptsFolder(TheFolders()));
    if (const std::string program = ProgramFolder(); !program.empty())
      folders.push_back(WithTrailingSlash(AppendPath(program, defaultdata::kDefaultSystemPrompts)));
  }
  for (const std::string& f : folders) {
    const std::string path = f + name + ".wav";
    if (fs::IsFile(path)) return path;
  }
  return {};
}

namespace {

// Digit runs compare as numbers, the rest without regard to case.
bool NaturalLess(const QString& a, const QString& b) {
  int i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      int ei = i, ej = j;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      // The runs are compared by value, so "Digit 2" sorts before "Digit 10" and "007" counts as
      // equal to "7". After equal runs each string moves on from its own end, since the runs may
      // differ in length.
      const qulonglong x = a.mid(i, ei - i).toULongLong(), y = b.mid(j, ej - j).toULongLong();
      if (x != y) return x < y;
      i = ei;
      j = ej;
      continue;
    }
    const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // At least one string is used up here, and the one with less left sorts first: "Press" before
  // "Press 1". Equal remainders give false, as the strict ordering of std::sort requires.
  return a.size() - i < b.size() - j;
}

}  // namespace

// Defined here because the header just declares ButtonPlayer, and the unique_ptr needs the
// complete type to delete it.
LSettingsPromptsPage::LSettingsPromptsPage() = default;
LSettingsPromptsPage::~LSettingsPromptsPage() = default;

void LSettingsPromptsPage::OnInitDialog() {
  player_ = std::make_unique<ButtonPlayer>(*this, kPlay);
  if (auto* list = Control<QListWidget>(kList)) {
    QStringList names;
    for (const fs::FindEntry& e : fs::FindFiles(TheFolders().prompts + "*.wav")) {
      if (e.isDirectory || e.name.size() <= 4) continue;
      names << Q(e.name.substr(0, e.name.size() - 4));
    }
    // Numbers in their counting order (2 before 10), as an owner looks for them;
    // QCollator's numeric mode needs ICU and a locale, neither of which is certain.
    std::sort(names.begin(), names.end(), NaturalLess);
    list->addItems(names);
    if (list->count() > 0) list->setCurrentRow(0);
  }
  menu_ = new QMenu(Window());
  menu_->setObjectName(QStringLiteral("promptChangeMenu"));
  const std::pair<int, const char*> items[] = {{kRecord, "&Record..."},
                                               {kLoad, "&Load Wav or Mp3 File..."},
                                               {kSynthesize, "&Synthesize Speech..."},
                                               {kResetToDefault, "Reset to &Default"}};
  for (const auto& [id, text] : items) {
    QAction* a = menu_->addAction(QString::fromUtf8(text));
    a->setObjectName(QStringLiteral("id%1").arg(id));
    // The copy id = id is there because a C++17 lambda cannot capture a structured binding by its
    // name. With menu_ as the context, the connection ends with the menu.
    QObject::connect(a, &QAction::triggered, menu_, [this, id = id] { HandleCommand(id, kClicked); });
  }
}

void LSettingsPromptsPage::OnDestroy() {
  // The player works on this dialog's Play button, so it goes while the window is being taken
  // down. The menu belongs to the window and is merely forgotten here, after which OnCommand
  // ignores kChange.
  player_.reset();
  menu_ = nullptr;
}

void LSettingsPromptsPage::OnHelp() { help::OpenTopic(kHelpTopic); }

std::string LSettingsPromptsPage::SelectedPrompt() const {
  auto* list = Control<QListWidget>(kList);
  if (!list || !list->currentItem() || !list->currentItem()->isSelected()) return {};
  return list->currentItem()->text().toStdString();
}

bool LSettingsPromptsPage::IsPlaying() const {
  return player_ && player_->IsPlaying();
}

void LSettingsPromptsPage::OnCommand(int id, int /*code*/) {
  if (id == kPlay) {
    Play();
  } else if (id == kChange) {
    if (!menu_) return;
    QWidget* b = Item(kChange);
    // Under the button rather than at the mouse: pressed from the keyboard, the
    // mouse may be anywhere on the screen.
    menu_->popup(b ? b->mapToGlobal(QPoint(0, b->height())) : QCursor::pos());
  } else if (id >= kRecord && id <= kResetToDefault) {
    // The range test above relies on the four menu ids being consecutive, 1001 to 1004.
    if (menu_) menu_->hide();
    Change(id);
  }
}

void LSettingsPromptsPage::Play() {
  if (!player_) return;
  if (IsPlaying()) {
    // One button starts and stops: a press during playback ends here and does not start the
    // selected prompt.
    player_->Stop();
    return;
  }
  // Pressed only once the player says it plays.
  SetCheck(kPlay, false);
  const std::string name = SelectedPrompt();
  if (name.empty()) return;
  // A prompt file that cannot be opened plays nothing, without a word.
  if (player_->Play(PromptFile(name), kLog) == ButtonPlayer::Start::DeviceFailed)
    ui::MessageBox("Unable to start playback, please check you have selected the correct play device using Settings.",
                   "Sound Card Error", ui::Buttons::Ok, ui::Icon::Exclamation);
}

void LSettingsPromptsPage::Change(int command) {
  const std::string name = SelectedPrompt();
  if (name.empty()) return;
  // Playback ends before the target is replaced, because the player may be playing that very file.
  if (player_) player_->Stop();
  const std::string target = PromptFile(name);
  const std::string ini = SettingsFile();
  switch (command) {
    case kRecord: {
      RecordSettings s;
      // Called first, so that the fixed 8000 Hz mono format below replaces whatever it filled in.
      FillRecordSettings(s);
      s.flags = 17;
      s.rate = 8000;
      s.channels = 1;
      s.title = name;
      RecordToScratch(Window(), s, [&](const std::string& wav) { ImportAudioFile(wav, target); });
      return;
    }
    case kLoad: {
      ui::FileDialogRequest r;
      r.title = "Load System Prompt";
      r.filter = FileFilter("Wav or Mp3 Files", {"wav", "mp3"});
      r.folder = Read(ini, keys::kWavImportDir);
      const std::string path = ui::ChooseFile(r);
      if (path.empty()) return;
      // Keeps the part up to and including the last slash: "/home/a/hello.mp3" stores "/home/a/".
      // Without a slash, npos + 1 wraps to 0 and the stored folder is empty.
      Write(ini, keys::kWavImportDir, path.substr(0, path.find_last_of('/') + 1));
      ImportAudioFile(path, target);
      return;
    }
    case kSynthesize: {
      // The dialog keeps the voice in preferredspeaker; the speech comes in as any
      // loaded file does.
      const std::string scratch = fs::TempFileName("tavspeech");
      if (scratch.empty()) return;
      if (RunSynthesizeSpeech(Window(), scratch, name)) ImportAudioFile(scratch, target);
      // Runs after a cancelled synthesis too, so the scratch file does not stay behind.
      fs::DeleteFile(scratch);
      return;
    }
    case kResetToDefault: {
      const std::string from = DefaultPromptFile(name);
      if (from.empty() || !fs::CopyFile(from, target, false)) {
        ui::MessageBox("There is no default recording of the prompt \"" + name + "\" to go back to.",
                       "Reset to Default", ui::Buttons::Ok, ui::Icon::Exclamation);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace tav
