/*
 * Fetches a new program file from an FTP server or a network folder when the stored check time has
 * come, and hands its path to the caller's load function. The schedule is moved before the source
 * is looked at, and the file's date is compared with the stored one to skip a version already
 * tried. The stop test is asked between the network steps, since each may block for long.
 */
#include "ivrfile/RemoteUpdate.h"

#include "mailbox/FtpSession.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav::ivr {

// User id 42 gives "tav42.ivr".
std::string RemoteFileName() {
  return "tav" + std::to_string(Read(SettingsFile(), tav::keys::kUserId)) + ".ivr";
}

UpdateResult RemoteUpdateCheck(FtpSession& session, const std::function<bool()>& stopping,
                               const HandOver& load) {
  using Kind = UpdateResult::Kind;
  const std::string settings = SettingsFile();
  const std::int64_t now = LocalNowSeconds();
  const std::int64_t next = Read(settings, tav::keys::kRemoteNextCheck);
  // A stored time of 0 means that no check is planned.
  if (next == 0 || next > now) return {};
  const int mode = Read(settings, tav::keys::kRemoteMode);
  const std::string server = Read(settings, tav::keys::kRemoteServer);
  // Without a server there is nothing to check: not even the schedule moves.
  const std::string folder = Read(settings, tav::keys::kRemoteFolder);
  if (mode == 0 ? server.empty() : folder.empty()) return {};

  // An interval of 30 puts the next check 1800 seconds from now, whatever this one brings. Without
  // automatic checks the 0 makes this run the last one.
  if (Read(settings, tav::keys::kRemoteAutoCheck)) {
    const std::int64_t minutes = Read(settings, tav::keys::kRemoteAutoCheckInterval);
    Write(settings, tav::keys::kRemoteNextCheck, now + minutes * 60);
  } else {
    Write(settings, tav::keys::kRemoteNextCheck, std::int64_t{0});
  }
  const std::string name = RemoteFileName();
  const int stored = Read(settings, tav::keys::kRemoteFileDate);

  if (mode != 0) {
    const std::string path = AppendPath(folder, name);
    std::int64_t t = 0;
    if (std::FILE* f = fs::OpenFile(path, "rb")) {
      std::fclose(f);
      if (const auto times = fs::GetFileTimes(path))
        t = UtcMsToLocalMs(times->lastWriteNs / 1000000) / 1000;
    }
    const int date = static_cast<int>(t);
    if (date == stored) return {Kind::Unchanged, "", ""};
    log::Info("ivr", "remote update: loading " + path);
    const bool ok = load(path);
    // Stored after a failed load too, or the same file would be loaded again at the next check.
    Write(settings, tav::keys::kRemoteFileDate, date);
    if (ok) return {Kind::Loaded, path, ""};
    return {Kind::Failed, "", "load of " + path + " did not complete"};
  }

  if (!session.ConnectAnonymous(server)) return {Kind::Failed, "", "connect: " + session.LastError()};
  if (stopping()) return {Kind::Failed, "", "stopped"};
  // This is the upper half of a FILETIME, while folder mode keeps local seconds under the same
  // key.
  const std::uint32_t t = session.RemoteFileTime(name);
  if (stopping()) return {Kind::Failed, "", "stopped"};
  if (static_cast<int>(t) == stored) return {Kind::Unchanged, "", ""};
  const std::string temp = fs::TempFileName("tmp");
  if (temp.empty()) return {Kind::Failed, "", "cannot create a temporary file"};
  UpdateResult result{Kind::Failed, "", ""};
  if (session.Get(name, temp)) {
    // Leaving here skips the write of the date below, so this version still counts as new at the
    // next due check.
    if (stopping()) {
      fs::DeleteFile(temp);
      return {Kind::Failed, "", "stopped"};
    }
    log::Info("ivr", "remote update: loading " + name + " from " + server);
    if (load(temp)) result = {Kind::Loaded, name, ""};
    else result.reason = "load of " + name + " did not complete";
  } else {
    result.reason = "download: " + session.LastError();
  }
  fs::DeleteFile(temp);
  // Also after a failed download, so that this version is not tried again.
  Write(settings, tav::keys::kRemoteFileDate, static_cast<int>(t));
  return result;
}

}  // namespace tav::ivr
