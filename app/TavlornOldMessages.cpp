/*
 * Deletes the message files of one folder that have passed the age limit, in two passes: the .ini
 * files, with a callback before each deletion, then the .wav files. A file is judged by its own
 * creation time, so the two halves of a message are not compared with each other.
 */
#include "app/TavlornOldMessages.h"

#include <string_view>

#include "platform/fs/Fs.h"
#include "store/Paths.h"

namespace tav {
namespace {

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeAt1970 = 116444736000000000;
// A day is 86400 s / 429.5 s, about 201.2 units, rounded up so that a file does not go before its
// full days are over.
constexpr std::int64_t kUnitsPerDay = 202;

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  return fs::CompareNames(s.substr(s.size() - tail.size()), tail) == 0;
}

}  // namespace

// The instant 0 (1970) gives 116444736000000000 >> 32 = 27111902.
std::uint32_t FileTimeHigh(std::int64_t utcNs) {
  const std::int64_t fileTime = utcNs / 100 + kFileTimeAt1970;
  return fileTime < 0 ? 0u : static_cast<std::uint32_t>(static_cast<std::uint64_t>(fileTime) >> 32);
}

int DeleteOldMessages(const std::string& mailboxFolder, int days, std::int64_t nowUtcMs,
                      const std::function<void(const std::string& iniPath)>& beforeIniDeleted) {
  // A negative setting would make every file "old": treated as off, like 0.
  if (days <= 0 || mailboxFolder.empty()) return 0;
  const std::int64_t now = FileTimeHigh(nowUtcMs * 1'000'000);
  // Widened before multiplying, so a very large days setting cannot overflow.
  const std::int64_t limit = static_cast<std::int64_t>(days) * kUnitsPerDay;
  const auto isOld = [&](const fs::FindEntry& e) {
    return !e.isDirectory && !e.name.starts_with(".") &&
           static_cast<std::int64_t>(FileTimeHigh(e.times.creationNs)) + limit < now;
  };
  int deleted = 0;
  for (const fs::FindEntry& e : fs::FindFiles(AppendPath(mailboxFolder, "*.ini"))) {
    if (!isOld(e)) continue;
    const std::string path = AppendPath(mailboxFolder, e.name);
    // Called while the file still exists, and also when the deletion then fails; the count covers
    // successful deletions.
    if (beforeIniDeleted) beforeIniDeleted(path);
    if (fs::DeleteFile(path)) ++deleted;
  }
  for (const fs::FindEntry& e : fs::FindFiles(AppendPath(mailboxFolder, "*.wav"))) {
    // A mailbox's greeting is the owner's recording, kept until the owner changes it.
    if (!isOld(e) || EndsWithNoCase(e.name, " OGM.wav")) continue;
    if (fs::DeleteFile(AppendPath(mailboxFolder, e.name))) ++deleted;
  }
  return deleted;
}

}  // namespace tav
