/*
 * Edits the prompts, settings entries and notes options kept in the choices file. The file itself
 * is the model for the settings entries: AddSetting and RemoveLastSetting change it directly and
 * then rebuild the list from it with FillSettings, so those changes survive a Cancel. Prompts and
 * the notes boxes live in the controls until OnOK writes them.
 */
#include "ui/ivr/SaveIvrAdvancedDlg.h"

#include <QListWidget>

#include <algorithm>

#include "ivrfile/SaveIvrProgram.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/ivr/IvrLists.h"
#include "ui/ivr/IvrSettingDlg.h"
#include "ui/main/Help.h"
#include "ui_SaveIvrAdvancedDlg.h"

namespace tav {

namespace k = ivr::keys;

namespace {
// Builds the key of one part of an entry, counting from zero: index 2 with "item" gives
// "setting2item". Reading, adding and removing all go through here and so agree on the names.
std::string EntryKey(int index, const char* part) { return "setting" + std::to_string(index) + part; }
}  // namespace

int SaveIvrAdvancedDlg::Run(QWidget* owner) { return DoModal(owner, TAV_DIALOG_TEMPLATE(SaveIvrAdvancedDlg)); }

void SaveIvrAdvancedDlg::OnInitDialog() {
  const std::string prompts = TheFolders().prompts;
  // Prompts start unselected, so an OK without touching the list stores an empty prompt list.
  FillNameList(Control<QListWidget>(kPrompts), {prompts + "*.wav", prompts + "*.mp3"}, false);
  FillSettings();
  SetCheck(kNotes, Read(choices_, k::kSaveNotes));
  SetCheck(kNotesPopup, Read(choices_, k::kSaveNotesPopup));
}

void SaveIvrAdvancedDlg::FillSettings() {
  auto* list = Control<QListWidget>(kSettings);
  if (!list) return;
  list->clear();
  const int count = Read(choices_, k::kSaveSettingCount);
  for (int i = 0; i < count; ++i) {
    const auto part = [&](const char* p) { return GetString(choices_, k::kSave, EntryKey(i, p), ""); };
    // The joined text is for display only. Values may hold colons themselves, so it must not be
    // split to get the parts back.
    list->addItem(QString::fromStdString(part("section") + ":" + part("item") + ":" + part("value")));
  }
}

void SaveIvrAdvancedDlg::UpdateControls() {
  auto* list = Control<QListWidget>(kSettings);
  EnableControl(kRemoveSetting, list && list->count() > 0);
  EnableControl(kNotesPopup, IsChecked(kNotes));
}

void SaveIvrAdvancedDlg::OnCommand(int id, int /*code*/) {
  if (id == kAddSetting) {
    IvrSettingDlg setting;
    if (setting.Run(Window()) == 1) AddSetting(setting.section, setting.item, setting.value);
  } else if (id == kRemoveSetting) {
    RemoveLastSetting();
  }
}

void SaveIvrAdvancedDlg::AddSetting(const std::string& section, const std::string& item, const std::string& value) {
  // A negative stored count is taken as 0. The count is also the index of the next free entry:
  // with 2 entries stored, the new one becomes number 2 and the count 3.
  const int n = std::max(0, Read(choices_, k::kSaveSettingCount));
  SettingsBatch b(choices_);
  b.SetString(k::kSave, EntryKey(n, "section"), section);
  b.SetString(k::kSave, EntryKey(n, "item"), item);
  b.SetString(k::kSave, EntryKey(n, "value"), value);
  // In the same batch as the three parts, so the count and the entry it covers are committed
  // together.
  Write(b, k::kSaveSettingCount, n + 1);
  CommitChoices(b);
  FillSettings();
}

void SaveIvrAdvancedDlg::RemoveLastSetting() {
  const int n = Read(choices_, k::kSaveSettingCount);
  if (n <= 0) return;
  SettingsBatch b(choices_);
  Write(b, k::kSaveSettingCount, n - 1);
  // Entries are numbered without gaps, so only the last can go without renumbering: from a count
  // of 3, the three "setting2" keys are deleted and 2 remains.
  for (const char* part : {"section", "item", "value"}) b.DeleteKey(k::kSave, EntryKey(n - 1, part));
  CommitChoices(b);
  // Read again whether or not the commit worked, so the list shows what the file holds.
  FillSettings();
}

bool SaveIvrAdvancedDlg::OnOK() {
  SettingsBatch b(choices_);
  WriteNameList(b, choices_, "prompt", SelectedNames(Control<QListWidget>(kPrompts)));
  Write(b, k::kSaveNotes, IsChecked(kNotes));
  Write(b, k::kSaveNotesPopup, IsChecked(kNotesPopup));
  return CommitChoices(b);
}

void SaveIvrAdvancedDlg::OnHelp() { help::OpenTopic(kHelpTopic); }

}  // namespace tav
