/*
 * Publishes a mailbox over an FTP session as recordings plus an HTML index page. PublishMessage
 * puts the audio first, then has the page built in a temporary file and uploaded, and last deletes
 * remote recordings without a local counterpart. These steps fit together through WebName:
 * uploaded names, links in the page and the clean-up's comparison all come from it, so a change
 * there affects all three. The session must already be connected and in the target directory.
 */
#include "mailbox/WebIndex.h"

#include "mailbox/FtpFind.h"
#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Paths.h"

#include <cstdio>
#include <memory>
#include <strings.h>

namespace tav {
namespace {

constexpr std::string_view kPageHead =
    "<html><head><title>TAV Voice Mail Box</title><META HTTP-EQUIV=\"Content-Type\" "
    "CONTENT=\"text/html; charset=iso-8859-1\"></head><body><h3>TAV Voice Mail Box</h3><hr>"
    "<center><table border=0 cellspacing=0><tr><td><table border=0 cellspacing=0 width=550>"
    "<tr bgcolor=#bbddbb><td>DATE</td><td>TIME</td><td>CID</td><td>NAME</td><td>PLAY</td></tr>";

constexpr std::string_view kPageTail =
    "</table></td></tr><tr><td>&nbsp;</td></tr><tr><td>&nbsp;</td></tr></table></center><hr>"
    "<font size=-1>Published by Tavlorn, the telephone attendant</font>"
    "</body></html>";

// Caller names and numbers come from the telephone network: shown as text, never
// taken as markup.
std::string Html(std::string_view s) {
  // One pass over the input, so the '&' of an entity just written is not escaped again. Quotes are
  // escaped because the result is also used inside the href attribute.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool Stopping(const std::function<bool()>& stopping) { return stopping && stopping(); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The message files of mailbox: " ICM*.ini" after its name. A name with '?' in it
// would match other mailboxes' files as a pattern, so the prefix is checked too.
std::vector<std::string> MessageFiles(std::string_view mailbox) {
  const std::string folder = TheFolders().mailboxes;
  const std::string prefix = std::string(mailbox) + " ICM";
  std::vector<std::string> files;
  for (const fs::FindEntry& e : fs::FindFiles(folder + prefix + "*.ini")) {
    // For a mailbox named "Desk?" the pattern also finds "Desk1 ICM000001.ini"; the comparison
    // fails at the '?' and the file is skipped.
    if (e.isDirectory || e.name.size() < prefix.size() ||
        strncasecmp(e.name.c_str(), prefix.c_str(), prefix.size()) != 0)
      continue;
    files.push_back(folder + e.name);
  }
  return files;
}

}  // namespace

std::string WebName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Works on ASCII alone, whatever the locale; other bytes pass unchanged.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    else if (c == ' ') c = '_';
  }
  return out;
}

std::string MessageWebName(std::string_view messageStem) { return WebName(messageStem) + ".wav"; }

std::string IndexPageWebName(std::string_view mailbox) { return WebName(mailbox) + ".html"; }

bool WriteMailboxIndexPage(std::string_view mailbox, const std::string& outputPath) {
  std::unique_ptr<std::FILE, FileCloser> out(fs::OpenFile(outputPath, "wb"));
  if (!out) return false;
  // The page is built whole in memory, so a single fwrite count shows whether all of it was taken.
  std::string page(kPageHead);
  for (const std::string& ini : MessageFiles(mailbox)) {
    // The link has to equal the name PublishMessage gives the audio: stem "Front Desk ICM000007"
    // becomes "front_desk_icm000007.wav" in both places.
    const std::string stem = SplitPath(ini).name;
    page += "<tr><td>" + Html(Read(ini, keys::msg::kDate)) + "</td><td>" +
            Html(Read(ini, keys::msg::kTime)) + "</td><td>" + Html(Read(ini, keys::msg::kCid)) +
            "</td><td>" + Html(Read(ini, keys::msg::kCallerName)) + "</td><td><a href=\"" +
            Html(MessageWebName(stem)) + "\">Click to Play</a></td></tr>";
    FlushFile(ini);
  }
  page += kPageTail;
  const bool written = std::fwrite(page.data(), 1, page.size(), out.get()) == page.size();
  // release() keeps the deleter from closing the file a second time. fclose stands first so that
  // it runs even after a short write, and its result counts because buffered data may reach the
  // disk only then.
  return std::fclose(out.release()) == 0 && written;
}

bool UploadMailboxIndexPage(FtpSession& session, std::string_view mailbox) {
  const std::string temp = fs::TempFileName("tmp");
  if (temp.empty()) return false;
  // The page file is already closed when Put reads it, and a page that could not be written is not
  // uploaded. The temporary file is deleted in either case.
  const bool ok = WriteMailboxIndexPage(mailbox, temp) && session.Put(temp, IndexPageWebName(mailbox));
  fs::DeleteFile(temp);
  return ok;
}

void CleanRemoteRecordings(FtpSession& session, const std::function<bool()>& stopping) {
  // The remote listing is walked whole first, so deleting does not disturb it.
  FtpFind find;
  std::vector<std::string> remote;
  for (bool more = find.First(session, "*.wav"); more; more = find.Next()) remote.push_back(find.Name());
  find.Close();
  if (remote.empty()) return;
  std::vector<std::string> local;
  // Lists the recordings of all mailboxes, not just the one being published; otherwise those of
  // the others in the same remote directory would be deleted.
  for (const fs::FindEntry& e : fs::FindFiles(TheFolders().mailboxes + "*.wav"))
    if (!e.isDirectory) local.push_back(WebName(e.name));
  for (const std::string& name : remote) {
    if (Stopping(stopping)) return;
    bool found = false;
    for (const std::string& l : local) {
      // Returns instead of leaving the loop: a break would reach the delete below with found still
      // false and remove a recording whose check was not finished.
      if (Stopping(stopping)) return;
      if (l == name) {
        found = true;
        break;
      }
    }
    if (!found) session.Delete(name);
  }
}

bool PublishMessage(FtpSession& session, std::string_view mailbox, const std::string& messageIni,
                    const std::function<bool()>& stopping) {
  const PathParts parts = SplitPath(messageIni);
  // The audio goes first, so a failed upload leaves the remote page as it was, without a link to a
  // missing recording.
  if (!session.Put(ReplaceExtension(messageIni, ".wav"), MessageWebName(parts.name))) return false;
  UploadMailboxIndexPage(session, mailbox);
  // Runs after the upload, so the new recording is in the remote listing too; it stays because its
  // local file gives the same web name.
  CleanRemoteRecordings(session, stopping);
  return true;
}

}  // namespace tav
