/*
 * Fills list widgets with the base names of files and stores the selected names as numbered
 * entries of the choices file. FillNameList and SelectedNames are the two ends of a dialog's life;
 * WriteNameList then puts the result in a batch, and nothing reaches the file until CommitChoices
 * commits that batch.
 */
#include "ui/ivr/IvrLists.h"

#include <QListWidget>

#include <algorithm>

#include "ivrfile/SaveIvrProgram.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "store/Paths.h"

namespace tav {

namespace {
constexpr std::string_view kSection = ivr::keys::kSave;
// No program file holds more entries of one kind: a damaged count is not believed.
constexpr int kMostEntries = 65535;
}  // namespace

void FillNameList(QListWidget* list, std::initializer_list<std::string> patterns, bool selected) {
  list->clear();
  std::vector<std::string> names;
  for (const std::string& pattern : patterns) {
    for (const fs::FindEntry& e : fs::FindFiles(pattern)) {
      if (e.isDirectory) continue;
      const std::string name = SplitPath(e.name).name;
      bool listed = false;
      // Compared with every name taken so far, across all patterns: with "*.wav" and "*.mp3",
      // a.wav and A.mp3 give the single entry "a".
      for (const std::string& n : names) listed = listed || fs::CompareNames(n, name) == 0;
      if (listed || name.empty()) continue;
      names.push_back(name);
      auto* item = new QListWidgetItem(QString::fromStdString(name), list);
      // Works only because the item was created with the list as its parent: selection belongs to
      // the list, and an item outside one ignores this call.
      item->setSelected(selected);
    }
  }
}

bool AllSelected(const QListWidget* list) {
  // Also true for an empty list, as 0 equals 0.
  return list->selectedItems().size() == list->count();
}

std::vector<std::string> SelectedNames(const QListWidget* list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->isSelected()) names.push_back(list->item(i)->text().toStdString());
  return names;
}

void WriteNameList(SettingsBatch& batch, const std::string& file, const std::string& prefix,
                   const std::vector<std::string>& names) {
  // The old count is read from the file, not the batch, so it is the length before this save.
  const int before = std::min(GetInt(file, kSection, prefix + "count", 0), kMostEntries);
  const int count = static_cast<int>(names.size());
  batch.SetInt(kSection, prefix + "count", count);
  for (int i = 0; i < count; ++i) batch.SetString(kSection, ListItemKey(prefix, i, ""), names[static_cast<std::size_t>(i)]);
  // With 5 old names and 3 new ones, entries 0 to 2 are overwritten and 3 and 4 deleted. A list
  // that grew, or a negative old count, deletes nothing.
  for (int i = count; i < before; ++i) batch.DeleteKey(kSection, ListItemKey(prefix, i, ""));
}

bool CommitChoices(const SettingsBatch& batch) {
  if (batch.Commit()) return true;
  log::Error("ivr", "cannot write the save choices " + batch.file());
  ui::MessageBox("The choices could not be written to " + batch.file() + ".", "Error", ui::Buttons::Ok,
                 ui::Icon::Exclamation);
  return false;
}

}  // namespace tav
