/*
 * Counts the messages in a folder of mailbox files and tells listeners when a mailbox's summary
 * differs from the last count. ReadMailboxSummaries reads everything from disk on each call and
 * keeps nothing; MailboxWatcher holds the previous result to compare with. SetMailboxFolder has to
 * run before MailboxWatcher::For can give out a watcher. Watchers are shared per loop through weak
 * pointers, so one lives only as long as a caller holds it.
 */
#include "platform/sip/MessageWaiting.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>

#include "platform/profile/Profile.h"

namespace tav::sip {

namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // can have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string& Folder() {
  static std::string folder;
  return folder;
}

std::map<Loop*, std::weak_ptr<MailboxWatcher>>& Watchers() {
  static std::map<Loop*, std::weak_ptr<MailboxWatcher>> watchers;
  return watchers;
}

}  // namespace

std::vector<MailboxSummary> ReadMailboxSummaries(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> messages;  // .ini files: lower case, as spelt
  // A folder that cannot be opened gives an empty list, the same as a folder without mailboxes.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      // The size test skips a file named just ".mbx", which would give a mailbox without a name.
      if (fs::EndsWithNoCase(name, ".mbx") && name.size() > 4) names.push_back(name.substr(0, name.size() - 4));
      else if (fs::EndsWithNoCase(name, ".ini")) messages.emplace_back(Lower(name), name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  std::vector<MailboxSummary> out;
  for (const std::string& name : names) {
    MailboxSummary s;
    s.mailbox = name;
    const std::string mbx = folder + name + ".mbx";
    std::string plain;
    for (char c : name)
      if (c != ' ' && c != '\t') plain += c;
    s.user = profile::GetString(mbx, "mbx", "mwiuser", "");
    // "Front Desk" without mwiuser becomes user "FrontDesk"; the mailbox name itself keeps its
    // blank, since the file names are built from it.
    if (s.user.empty()) s.user = plain;
    s.notifyUri = profile::GetString(mbx, "mbx", "mwinotify", "");
    const std::string prefix = Lower(name) + " icm";
    for (const auto& [m, spelt] : messages) {
      // "<name> icm" + six digits + ".ini"
      if (m.size() != prefix.size() + 10 || m.compare(0, prefix.size(), prefix) != 0) continue;
      if (!std::all_of(m.begin() + static_cast<long>(prefix.size()), m.end() - 4,
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      // A message still being recorded is not waiting yet: the lamp lights when it is stored.
      const std::string recording = Lower(profile::GetString(folder + spelt, "message", "recording", "false"));
      if (recording == "true" || recording == "1") continue;
      const std::string value = Lower(profile::GetString(folder + spelt, "message", "read", "false"));
      if (value == "true" || value == "1") ++s.oldMessages;
      else ++s.newMessages;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string MessageSummaryBody(const MailboxSummary& s, const std::string& domain) {
  return std::string("Messages-Waiting: ") + (s.newMessages > 0 ? "yes" : "no") + "\r\n" +
         "Message-Account: sip:" + s.user + "@" + domain + "\r\n" +
         "Voice-Message: " + std::to_string(s.newMessages) + "/" + std::to_string(s.oldMessages) + "\r\n";
}

bool NamesMailbox(const MailboxSummary& s, const std::string& user) { return Lower(s.user) == Lower(user); }

void SetMailboxFolder(std::string folder) {
  // Paths are made by plain concatenation, so the slash must be there. An empty folder stays
  // empty, because that means off.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  Folder() = std::move(folder);
}

const std::string& MailboxFolder() { return Folder(); }

std::shared_ptr<MailboxWatcher> MailboxWatcher::For(Loop& loop) {
  if (Folder().empty()) return nullptr;
  auto& watchers = Watchers();
  if (auto it = watchers.find(&loop); it != watchers.end()) {
    // After a change of folder the old watcher no longer matches and is replaced in the map; those
    // who hold it keep it.
    if (auto w = it->second.lock(); w && w->folder_ == Folder()) return w;
  }
  auto w = std::make_shared<MailboxWatcher>(loop, Folder());
  watchers[&loop] = w;
  return w;
}

MailboxWatcher::MailboxWatcher(Loop& loop, std::string folder)
    : folder_(std::move(folder)),
      // Only mailbox and properties files change a count; a recording's audio, written
      // many times a second, does not.
      watcher_(
          loop, folder_,
          [](const std::string& name) { return fs::EndsWithNoCase(name, ".ini") || fs::EndsWithNoCase(name, ".mbx"); },
          [this] { Rescan(); }) {
  // This first count is the baseline: listeners hear only of later differences and read the
  // starting state from Mailboxes().
  mailboxes_ = ReadMailboxSummaries(folder_);
}

MailboxWatcher::~MailboxWatcher() = default;

int MailboxWatcher::AddListener(Listener listener) {
  // Ids only grow, so the map's order is the order of joining, which IsFirstListener relies on.
  listeners_[nextListener_] = std::move(listener);
  return nextListener_++;
}

void MailboxWatcher::RemoveListener(int id) { listeners_.erase(id); }

void MailboxWatcher::Rescan() {
  std::vector<MailboxSummary> now = ReadMailboxSummaries(folder_);
  std::vector<MailboxSummary> changed;
  for (const MailboxSummary& s : now) {
    const auto old = std::find_if(mailboxes_.begin(), mailboxes_.end(),
                                  [&](const MailboxSummary& o) { return o.mailbox == s.mailbox; });
    // A mailbox not seen before counts as changed, even when it holds no messages.
    if (old == mailboxes_.end() || !(*old == s)) changed.push_back(s);
  }
  // Stored before anyone is told, so a listener that calls Mailboxes() sees the new counts.
  mailboxes_ = std::move(now);
  for (const MailboxSummary& s : changed) {
    // A listener may remove itself while told.
    const auto copy = listeners_;
    for (const auto& [id, fn] : copy)
      if (listeners_.count(id) != 0) fn(s);
  }
}

}  // namespace tav::sip
