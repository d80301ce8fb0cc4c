// The name lists of the save dialogs (OGMs, mailboxes, system prompts): base names of
// a folder's files, chosen by selection, stored in the choices file as a count key
// "<prefix>count" and entries "<prefix>0", "<prefix>1" ...
//
// GUI thread only.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "store/Settings.h"

class QListWidget;

namespace tav {

// The base names of the files matching each pattern in turn; a name already listed
// (in any letter case) is not listed again, since saving it once takes all its files.
void FillNameList(QListWidget* list, std::initializer_list<std::string> patterns, bool selected);
bool AllSelected(const QListWidget* list);
// The selected names in list order.
std::vector<std::string> SelectedNames(const QListWidget* list);
// Writes names as the list prefix into batch, removing entries a longer earlier list
// of file left behind.
void WriteNameList(SettingsBatch& batch, const std::string& file, const std::string& prefix,
                   const std::vector<std::string>& names);
// Commits the choices; false after a box saying they could not be written.
bool CommitChoices(const SettingsBatch& batch);

}  // namespace tav
