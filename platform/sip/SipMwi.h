// Message waiting on one SIP account: SUBSCRIBE for the message-summary event package
// (RFC 6665, body of RFC 3842) and NOTIFYs without a subscription to the phones that
// mailboxes name in mwinotify.
//
// A phone subscribes to sip:USER@our-domain, where USER is a mailbox's mwiuser (its
// name without blanks unless set; case ignored), or to the account's own identity for
// the mailbox whose mwiuser is the identity's user (else "Default"). The account has
// already checked allowfrom. The subscription is accepted (202) and answered at once
// with a NOTIFY of the mailbox's state; the stack keeps it to its Expires, answers
// refreshes and unsubscribes, and ends it with a terminated NOTIFY on time-out or
// shutdown. A change in the mailbox is sent within MailboxWatcher::kSettleMs, and
// never more than once a second to one subscription.
//
// The subscriptions held are written to the account's state file for `tavctl mwi`.
// Loop thread only; owned by its SipAccount while the account's agent runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/Loop.h"
#include "platform/sip/MessageWaiting.h"

struct nua_handle_s;
struct sip_s;

namespace tav::sip {

class SipAccount;
struct HandleMagic;

// A subscription a running program holds, as its state file records it.
struct MwiSubscriptionRecord {
  std::string account;     // "account0"
  std::string subscriber;  // the phone's From URI
  std::string mailbox;
  std::int64_t expiresAtS = 0;  // UTC seconds
};
// What every running program of this user has recorded (a stale file's entries,
// whose program has gone, are left out).
std::vector<MwiSubscriptionRecord> ReadMwiSubscriptions();

class SipMwi {
 public:
  SipMwi(SipAccount& account, std::shared_ptr<MailboxWatcher> watcher);
  ~SipMwi();
  SipMwi(const SipMwi&) = delete;
  SipMwi& operator=(const SipMwi&) = delete;

  // A new SUBSCRIBE (its handle has no magic yet) from an admitted source.
  void OnSubscribe(nua_handle_s* nh, const sip_s* sip);
  // An event on a handle of ours (magic of kind Mwi).
  void OnEvent(HandleMagic* magic, int event, int status, nua_handle_s* nh, const sip_s* sip, const void* tags);
  // The agent is shutting down: the stack ends the subscriptions; their handles are
  // let go here so that no event reaches this object once it is gone.
  void Release();

  static constexpr int kMinIntervalMs = 1000;
  static constexpr const char* kContentType = "application/simple-message-summary";

  // The state file's section for the account ("account0 mwi"): one key per
  // subscription, "MAILBOX SUBSCRIBER EXPIRES" (UTC seconds).
  static std::string StateSection(const std::string& accountName);

 private:
  struct Subscription;
  void OnChange(const MailboxSummary& summary);
  void Send(Subscription& s);
  void SendUnsolicited(const MailboxSummary& summary);
  void WriteState();
  const MailboxSummary* Find(const std::string& mailbox) const;

  SipAccount& account_;
  std::shared_ptr<MailboxWatcher> watcher_;
  int listener_ = 0;
  std::vector<std::unique_ptr<Subscription>> subscriptions_;
  std::vector<std::unique_ptr<HandleMagic>> unsolicited_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav::sip
