/*
 * Maps a mailbox name and message number to the paths of the .ini and .wav pair and back, hands
 * out numbers for new messages, and lists, deletes and flags the pairs. The overloads without a
 * folder pass TheFolders().mailboxes to those with one. Nothing is remembered between calls: the
 * number to try next is in the .mbx file, and which numbers are in use is read from the folder. A
 * recording takes its number from NextMessageNumber first and builds its paths from that.
 */
#include "mailbox/MessageFiles.h"

#include <cctype>
#include <cstdio>
#include <unordered_set>

#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Paths.h"
#include "store/Settings.h"
#include "platform/text/Ascii.h"

namespace tav {
namespace {

using text::StartsWithNoCase;

// "N ICM" followed by six digits, matched against a file name.
std::optional<std::uint32_t> NumberAfterPrefix(std::string_view name, std::string_view prefix) {
  // The length check must come before the loop, which reads six characters past the prefix. Text
  // after the sixth digit is not looked at, so both callers settle the length of the name
  // themselves.
  if (!StartsWithNoCase(name, prefix) || name.size() < prefix.size() + 6) return std::nullopt;
  std::uint32_t n = 0;
  for (std::size_t i = prefix.size(); i < prefix.size() + 6; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(name[i] - '0');
  }
  return n;
}

}  // namespace

std::string MailboxFilePath(std::string_view folder, std::string_view mailbox) {
  return AppendPath(folder, mailbox, ".mbx");
}
std::string MailboxFilePath(std::string_view mailbox) {
  return MailboxFilePath(TheFolders().mailboxes, mailbox);
}

std::string MessageStem(std::string_view folder, std::string_view mailbox, std::uint32_t number) {
  char digits[16];
  // The remainder keeps the number at six digits, so 1000000 becomes " ICM000000". That is ten
  // characters and the end mark, which fits the buffer.
  std::snprintf(digits, sizeof digits, " ICM%.6u", number % kMessageNumberCount);
  return AppendPath(folder, std::string(mailbox) + digits);
}
std::string MessageIniPath(std::string_view folder, std::string_view mailbox, std::uint32_t number) {
  return MessageStem(folder, mailbox, number) + ".ini";
}
std::string MessageWavPath(std::string_view folder, std::string_view mailbox, std::uint32_t number) {
  return MessageStem(folder, mailbox, number) + ".wav";
}
std::string MessageIniPath(std::string_view mailbox, std::uint32_t number) {
  return MessageIniPath(TheFolders().mailboxes, mailbox, number);
}
std::string MessageWavPath(std::string_view mailbox, std::uint32_t number) {
  return MessageWavPath(TheFolders().mailboxes, mailbox, number);
}
std::string MessageAudioPath(std::string_view iniPath) { return ReplaceExtension(iniPath, ".wav"); }

std::optional<std::uint32_t> MessageNumberOf(std::string_view path) {
  const PathParts parts = SplitPath(path);
  const std::string_view name = parts.name;
  // Ten is the length of " ICM" plus six digits. "Sales ICM000012" has 15 characters, so the tail
  // starts at 5 and gives 12, whatever the mailbox name holds before it.
  const std::size_t at = name.size() >= 10 ? name.size() - 10 : std::string_view::npos;
  if (at == std::string_view::npos || parts.ext.empty()) return std::nullopt;
  return NumberAfterPrefix(name.substr(at), " ICM");
}

std::uint32_t NextMessageNumber(std::string_view folder, std::string_view mailbox) {
  const std::string mbx = MailboxFilePath(folder, mailbox);
  const int stored = Read(mbx, keys::mbx::kMsgNo);
  // A hand-edited or damaged msgno still gives a six-digit number.
  const std::uint32_t first = stored < 0 ? 0 : static_cast<std::uint32_t>(stored) % kMessageNumberCount;

  // One listing instead of probing each candidate: probing a missing name scans the
  // folder anyway (case-insensitive names).
  std::unordered_set<std::uint32_t> taken;
  // The pattern has no extension, so a .wav or .ini left without its partner still keeps its
  // number taken.
  const std::string prefix = std::string(mailbox) + " ICM";
  for (const fs::FindEntry& e : fs::FindFiles(AppendPath(folder, prefix + "*"))) {
    const PathParts parts = SplitPath(e.name);
    if (parts.name.size() != prefix.size() + 6) continue;
    if (const auto n = NumberAfterPrefix(parts.name, prefix)) taken.insert(*n);
  }
  std::uint32_t number = first;
  // With all numbers taken the search below would never end, so it is skipped and first is
  // returned although its files exist. Otherwise, with msgno 7 and messages 7 and 8 present, 9 is
  // returned and 10 stored; after 999999 the stored value is 0.
  if (taken.size() < kMessageNumberCount) {
    while (taken.count(number) != 0) number = (number + 1) % kMessageNumberCount;
  }
  const int nextNo = static_cast<int>((number + 1) % kMessageNumberCount);
  if (!fs::IsFile(mbx)) {
    Write(mbx, keys::mbx::kMsgNo, nextNo);  // the first message makes the mailbox file
    return number;
  }
  // Only where the next search starts (taken numbers are skipped above), so the
  // caller need not wait for it to reach the disk.
  SettingsBatch next(mbx);
  Write(next, keys::mbx::kMsgNo, nextNo);
  next.CommitDeferred();
  return number;
}
std::uint32_t NextMessageNumber(std::string_view mailbox) {
  return NextMessageNumber(TheFolders().mailboxes, mailbox);
}

std::vector<std::string> ListMessages(std::string_view folder, std::string_view mailbox) {
  const std::string prefix = std::string(mailbox) + " ICM";
  std::vector<std::string> paths;
  // Only the prefix and extension are matched here, not the six digits: "Sales ICMold.ini" is
  // listed too, though MessageNumberOf gives nothing for it.
  for (const fs::FindEntry& e : fs::FindFiles(AppendPath(folder, prefix + "*.ini"))) {
    // A '?' in the mailbox name is a wildcard to the pattern; keep only this mailbox.
    if (e.isDirectory || !StartsWithNoCase(e.name, prefix)) continue;
    paths.push_back(AppendPath(folder, e.name));
  }
  return paths;
}
std::vector<std::string> ListMessages(std::string_view mailbox) {
  return ListMessages(TheFolders().mailboxes, mailbox);
}

bool DeleteMessageFiles(std::string_view iniPath) {
  const std::string wav = MessageAudioPath(iniPath);
  fs::DeleteFile(wav);
  fs::DeleteFile(iniPath);
  FlushFile(std::string(iniPath));
  // Success is judged by what is left in the folder, not by the two deletions, so a pair that was
  // already gone, or had only one file, also gives true.
  return !fs::Exists(wav) && !fs::Exists(iniPath);
}
bool DeleteMessage(std::string_view folder, std::string_view mailbox, std::uint32_t number) {
  return DeleteMessageFiles(MessageIniPath(folder, mailbox, number));
}
bool DeleteMessage(std::string_view mailbox, std::uint32_t number) {
  return DeleteMessage(TheFolders().mailboxes, mailbox, number);
}

bool MarkRead(const std::string& iniPath) {
  // Writing would create a properties file without its audio.
  if (!fs::IsFile(iniPath)) return false;
  // An already read message is left alone, which spares a write each time it is opened again.
  if (Read(iniPath, keys::msg::kRead)) return true;
  return Write(iniPath, keys::msg::kRead, true);
}

bool IsEmailDue(const std::string& iniPath) { return !Read(iniPath, keys::msg::kSentEmail); }
bool IsFtpDue(const std::string& iniPath) { return !Read(iniPath, keys::msg::kSentFtp); }

}  // namespace tav
