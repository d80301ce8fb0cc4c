/*
 * Lists, creates, renames and deletes mailboxes by working directly on the files of a folder. The
 * dialog procedures settle the name and ask the user first, then leave the file work to the plain
 * operations, which show no boxes. Rename and delete take the list of messages before touching the
 * mailbox file, and that file goes first: if it cannot be moved or deleted, no message is touched.
 * Create and rename write the selected mailbox to the settings only after the mailbox file is in
 * place.
 */
#include "mailbox/MailboxStore.h"

#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav {
namespace {

constexpr std::string_view kNotFileNameChars = "<>\"*./:\\|";

}  // namespace

std::vector<std::string> ListMailboxes(std::string_view folder) {
  std::vector<std::string> names;
  // The pattern also matches a folder whose name ends in .mbx, so directories are skipped below.
  for (const fs::FindEntry& e : fs::FindFiles(AppendPath(folder, "*.mbx"))) {
    if (e.isDirectory) continue;
    names.push_back(SplitPath(e.name).name);
  }
  return names;
}
std::vector<std::string> ListMailboxes() { return ListMailboxes(TheFolders().mailboxes); }

// Characters are dropped, not replaced: "Sales 1/2" becomes "Sales 12". Without separators and
// dots the name cannot lead into another folder. The result can be empty, so callers test for
// that.
std::string CleanMailboxName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (kNotFileNameChars.find(c) == std::string_view::npos) out.push_back(c);
  }
  return CutText(out);
}

std::string ProposeMailboxName(std::string_view folder) {
  int d = 1;
  // The loop tests 1 to 298; 299 is returned untested, and CreateMailbox still checks whether the
  // chosen name exists.
  for (; d < 299; ++d) {
    if (!fs::Exists(MailboxFilePath(folder, "Mailbox " + std::to_string(d)))) break;
  }
  return "Mailbox " + std::to_string(d);
}

bool MoveMailbox(std::string_view folder, std::string_view oldName, std::string_view newName) {
  if (newName.empty()) return false;
  // This comes before the file checks, so a change of case alone never meets its own file as an
  // existing target.
  if (fs::CompareNames(oldName, newName) == 0) return true;
  const std::string oldMbx = MailboxFilePath(folder, oldName);
  const std::string newMbx = MailboxFilePath(folder, newName);
  if (!fs::IsFile(oldMbx)) return false;
  // The move would replace the other mailbox's file and mix its messages with these.
  if (fs::Exists(newMbx)) return false;
  // List first: once the .mbx has moved, the messages are found by their old names
  // all the same, but a failed move must leave everything where it was.
  const std::vector<std::string> messages = ListMessages(folder, oldName);
  if (!fs::MoveFile(oldMbx, newMbx)) return false;
  FlushFile(oldMbx);
  FlushFile(newMbx);
  for (const std::string& ini : messages) {
    // The number carries over to the new name, so a path without one cannot be renamed and is left
    // alone.
    const auto number = MessageNumberOf(ini);
    if (!number) continue;
    const std::string newIni = MessageIniPath(folder, newName, *number);
    fs::MoveFile(ini, newIni);
    const std::string wav = MessageAudioPath(ini);
    // A message may have no audio file; its properties file moves all the same.
    if (fs::Exists(wav)) fs::MoveFile(wav, MessageWavPath(folder, newName, *number));
    FlushFile(ini);
    FlushFile(newIni);
  }
  return true;
}

bool RemoveMailbox(std::string_view folder, std::string_view name) {
  const std::string mbx = MailboxFilePath(folder, name);
  const std::vector<std::string> messages = ListMessages(folder, name);
  if (!fs::DeleteFile(mbx)) return false;
  FlushFile(mbx);
  for (const std::string& ini : messages) DeleteMessageFiles(ini);
  return true;
}

std::optional<std::string> CreateMailbox(const MailboxDialogs& dialogs) {
  const std::string folder = TheFolders().mailboxes;
  if (!dialogs.editName) return std::nullopt;
  const auto typed = dialogs.editName("Enter New Mailbox Name", ProposeMailboxName(folder));
  if (!typed) return std::nullopt;
  const std::string name = CleanMailboxName(*typed);
  if (name.empty()) return std::nullopt;
  const std::string mbx = MailboxFilePath(folder, name);
  // An existing name would open (and on OK rewrite) that mailbox instead of a new one.
  if (fs::Exists(mbx)) {
    ui::MessageBox("A Mailbox with this name already exists.", "Invalid Name", ui::Buttons::Ok,
                   ui::Icon::Exclamation);
    return std::nullopt;
  }
  // Confirming the dialog is not enough: the file must exist too, or the selection stays as it
  // was.
  if (!dialogs.editProperties || !dialogs.editProperties(mbx) || !fs::IsFile(mbx)) {
    return std::nullopt;
  }
  Write(SettingsFile(), keys::kMbx, name);
  return name;
}

std::optional<std::string> RenameMailbox(std::string_view oldName, const MailboxDialogs& dialogs) {
  ui::MessageBox(
      "If you rename the Voice Mailbox, you will also need to change any references to the "
      "Mailbox from any Out Going Message (OGM Properties).",
      "Warning", ui::Buttons::Ok, ui::Icon::Exclamation);
  if (!dialogs.editName) return std::nullopt;
  const auto typed = dialogs.editName("Enter Mailbox Name", oldName);
  if (!typed) return std::nullopt;
  const std::string name = CleanMailboxName(*typed);
  // MoveMailbox would report success for a name differing only in case, but nothing is renamed, so
  // the caller gets nothing.
  if (name.empty() || fs::CompareNames(name, oldName) == 0) return std::nullopt;
  const std::string folder = TheFolders().mailboxes;
  // MoveMailbox refuses a taken name as well, but silently; testing here lets the user see why.
  if (fs::Exists(MailboxFilePath(folder, name))) {
    ui::MessageBox("A Mailbox with this name already exists.", "Invalid Name", ui::Buttons::Ok,
                   ui::Icon::Exclamation);
    return std::nullopt;
  }
  if (!MoveMailbox(folder, oldName, name)) return std::nullopt;
  Write(SettingsFile(), keys::kMbx, name);
  return name;
}

bool DeleteMailbox(std::string_view name) {
  if (ui::MessageBox("Are you sure you wish to permanently delete this Mailbox and any Messages?",
                     "Confirm Delete Mailbox", ui::Buttons::YesNo,
                     ui::Icon::Question) != ui::Answer::Yes) {
    return false;
  }
  return RemoveMailbox(TheFolders().mailboxes, name);
}

}  // namespace tav
