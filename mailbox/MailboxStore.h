// Mailboxes as a whole: listing, and the create, rename and delete procedures of the
// main window with their questions. A mailbox N is the file "N.mbx" in the MailBoxes
// folder; its greeting "N OGM.wav" and its messages (MessageFiles.h) sit beside it.
//
// The procedures ask through platform/ui (message boxes) and through the dialogs the
// caller supplies (MailboxDialogs), so the Qt front end, tavctl and tests drive the
// same code. Loop thread for the procedures (they show boxes); the plain operations
// (ListMailboxes, MoveMailbox, RemoveMailbox) are safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Mailbox names (the .mbx base names) in directory order. folder defaults to the
// MailBoxes folder.
std::vector<std::string> ListMailboxes();
std::vector<std::string> ListMailboxes(std::string_view folder);

// A typed name with the characters that cannot stand in a file name dropped
// (< > " * . / : \ |).
std::string CleanMailboxName(std::string_view name);
// "Mailbox %d" for the smallest d from 1 to 299 with no such mailbox (299 when all
// exist).
std::string ProposeMailboxName(std::string_view folder);

// Renames the mailbox file and both files of each message; the greeting stays. False
// (and nothing changed) when old does not exist, new is empty or another mailbox
// already has the new name; names equal but for case change nothing and give true.
bool MoveMailbox(std::string_view folder, std::string_view oldName, std::string_view newName);
// Deletes the mailbox file and, only when that worked, every message pair; the
// greeting stays.
bool RemoveMailbox(std::string_view folder, std::string_view name);

struct MailboxDialogs {
  // The one-line text dialog titled title, starting with text; nothing on Cancel.
  std::function<std::optional<std::string>(std::string_view title, std::string_view text)> editName;
  // The Mailbox Properties dialog on a mailbox file that may not exist yet; its OK
  // writes the file and returns true.
  std::function<bool(const std::string& mbxPath)> editProperties;
};

// "Enter New Mailbox Name", then the properties dialog on the new path; only its OK
// creates the mailbox, which then becomes the selected one ([settings] mbx). Returns
// the new name, or nothing when cancelled.
std::optional<std::string> CreateMailbox(const MailboxDialogs& dialogs);
// The rename warning, "Enter Mailbox Name", then MoveMailbox; the selected mailbox
// becomes the new name. Returns the new name, or nothing when nothing was renamed.
std::optional<std::string> RenameMailbox(std::string_view oldName, const MailboxDialogs& dialogs);
// "Confirm Delete Mailbox" (Yes/No), then RemoveMailbox. True when deleted.
bool DeleteMailbox(std::string_view name);

}  // namespace tav
