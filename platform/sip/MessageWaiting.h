// Message waiting for SIP phones (RFC 3842 message-summary): what each mailbox holds,
// read from the MailBoxes folder itself, and a watcher that sees every change to it.
//
// The folder is the one truth: a call that leaves a message, the window, remote access
// and tavctl in another process all change files there, so the watcher (inotify on the
// loop, a rescan every few seconds where that is not available) recounts after each
// change and tells its listeners which mailboxes now read differently. Nothing here
// knows the call engine.
//
// A mailbox N is N.mbx with keys mwiuser (the SIP user a phone subscribes to; default
// N without blanks) and mwinotify (a sip: URI that gets NOTIFYs without subscribing);
// its messages are "N ICMnnnnnn.ini" with read=true once played.
//
// Loop thread only (ReadMailboxSummaries and MessageSummaryBody: any thread).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/FolderWatcher.h"
#include "platform/loop/Loop.h"

namespace tav::sip {

struct MailboxSummary {
  std::string mailbox;    // the .mbx base name
  std::string user;       // mwiuser, or the name without blanks
  std::string notifyUri;  // mwinotify, empty: none
  int newMessages = 0;    // unread
  int oldMessages = 0;    // read
  bool operator==(const MailboxSummary&) const = default;
};

// Every mailbox of folder (a path ending in '/'), in name order.
std::vector<MailboxSummary> ReadMailboxSummaries(const std::string& folder);

// The application/simple-message-summary body for the mailbox:
//   Messages-Waiting: yes|no, Message-Account: sip:USER@domain, Voice-Message: NEW/OLD
std::string MessageSummaryBody(const MailboxSummary& summary, const std::string& domain);

// Whether a SIP user part names the mailbox (its mwiuser, case ignored).
bool NamesMailbox(const MailboxSummary& summary, const std::string& user);

// The program says where its mailboxes are; empty (the default) turns message waiting
// off, so that test programs and tavctl without it never watch anything.
void SetMailboxFolder(std::string folder);
const std::string& MailboxFolder();

class MailboxWatcher {
 public:
  // The watcher of this loop for MailboxFolder(), made on first use; null when no
  // folder is set.
  static std::shared_ptr<MailboxWatcher> For(Loop& loop);
  MailboxWatcher(Loop& loop, std::string folder);
  ~MailboxWatcher();
  MailboxWatcher(const MailboxWatcher&) = delete;
  MailboxWatcher& operator=(const MailboxWatcher&) = delete;

  using Listener = std::function<void(const MailboxSummary&)>;
  int AddListener(Listener listener);
  void RemoveListener(int id);
  // The oldest listener: the one account that sends the NOTIFYs nobody asked for, so
  // that a phone in mwinotify is not told once per account.
  bool IsFirstListener(int id) const { return !listeners_.empty() && listeners_.begin()->first == id; }

  const std::vector<MailboxSummary>& Mailboxes() const { return mailboxes_; }
  // Recounts now and tells listeners about each mailbox that changed.
  void Rescan();

  // How long after a change the recount runs: later changes within it are taken in
  // the same recount.
  static constexpr int kSettleMs = fs::FolderWatcher::kSettleMs;
  static constexpr int kPollMs = fs::FolderWatcher::kPollMs;  // without inotify

 private:
  std::string folder_;
  fs::FolderWatcher watcher_;
  std::vector<MailboxSummary> mailboxes_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 1;
};

}  // namespace tav::sip
