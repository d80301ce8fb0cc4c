/*
 * Tells phones on one SIP account about the messages in their mailboxes, through Sofia-SIP.
 * OnSubscribe turns an accepted request into a Subscription bound to its nua handle, Send builds
 * the NOTIFY from the watcher's current summary, and OnEvent takes the answers and drops what has
 * ended. Watcher changes enter through OnChange. Live subscriptions are mirrored to a state file,
 * which ReadMwiSubscriptions reads back, possibly in another process. Release has to run before
 * destruction, while the handles still exist.
 */
#include "platform/sip/SipMwi.h"

#include <signal.h>
#include <unistd.h>

#include <sofia-sip/nua.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_tag_io.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/log/Log.h"
#include "platform/profile/Profile.h"
#include "platform/sip/SipAccount.h"
#include "platform/sip/SofiaRoot.h"

namespace tav::sip {

namespace {

constexpr const char* kEvent = "message-summary";
constexpr unsigned kMaxExpiresS = 3600;

// What a nua handle of this class points back to. OnEvent reads unsolicited first, because only an
// object with it false is a Subscription and may be cast to one.
struct MwiMagic : HandleMagic {
  MwiMagic() : HandleMagic(Kind::Mwi) {}
  bool unsolicited = false;
  nua_handle_t* nh = nullptr;
};

std::string UriText(const url_t* url) {
  if (url == nullptr || url->url_host == nullptr) return "?";
  std::string s = url->url_scheme != nullptr ? url->url_scheme : "sip";
  s += ":";
  if (url->url_user != nullptr) s += std::string(url->url_user) + "@";
  s += url->url_host;
  if (url->url_port != nullptr) s += std::string(":") + url->url_port;
  // Nothing a phone put in its URI may break the state file's line.
  std::erase_if(s, [](char c) { return static_cast<unsigned char>(c) < 0x21 || c == 0x7f; });
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The nua handle holds a raw pointer to this object, so it lives on the heap, where its address
// stays the same when the vector grows. The timer callback checks owner, which OnEvent clears once
// the subscription is out of the list.
struct SipMwi::Subscription : MwiMagic {
  explicit Subscription(Loop& loop) : pending(loop, [this] { if (owner) owner->Send(*this); }) {}
  SipMwi* owner = nullptr;
  std::string mailbox;
  std::string subscriber;
  std::int64_t expiresAtS = 0;  // UTC seconds
  std::int64_t lastSentMs = -1'000'000;
  bool terminated = false;
  Timer pending;
};

// Writing the state at once replaces whatever an earlier run left in this account's section and
// records our pid before the first subscription.
SipMwi::SipMwi(SipAccount& account, std::shared_ptr<MailboxWatcher> watcher)
    : account_(account), watcher_(std::move(watcher)) {
  listener_ = watcher_->AddListener([this](const MailboxSummary& s) { OnChange(s); });
  WriteState();
}

// With alive_ false and the list empty, WriteState deletes the section and returns before it
// writes a pid, so nothing of this account stays in the file.
SipMwi::~SipMwi() {
  *alive_ = false;
  watcher_->RemoveListener(listener_);
  subscriptions_.clear();
  WriteState();
}

std::string SipMwi::StateSection(const std::string& accountName) { return accountName + " mwi"; }

const MailboxSummary* SipMwi::Find(const std::string& mailbox) const {
  for (const MailboxSummary& s : watcher_->Mailboxes())
    if (s.mailbox == mailbox) return &s;
  return nullptr;
}

void SipMwi::OnSubscribe(nua_handle_t* nh, const sip_t* sip) {
  nua_t* nua = account_.nua();
  const char* event = sip != nullptr && sip->sip_event != nullptr ? sip->sip_event->o_type : nullptr;
  if (event == nullptr || Lower(event) != kEvent) {
    nua_respond(nh, SIP_489_BAD_EVENT, SIPTAG_ALLOW_EVENTS_STR(kEvent), NUTAG_WITH_THIS(nua), TAG_END());
    account_.DestroyHandleLater(nh, nullptr);
    return;
  }
  // The mailbox the request URI (else To) names.
  const url_t* target = sip->sip_request != nullptr ? sip->sip_request->rq_url : nullptr;
  if ((target == nullptr || target->url_user == nullptr) && sip->sip_to != nullptr) target = sip->sip_to->a_url;
  const std::string user = target != nullptr && target->url_user != nullptr ? target->url_user : "";
  watcher_->Rescan();
  const MailboxSummary* found = nullptr;
  for (const MailboxSummary& s : watcher_->Mailboxes())
    if (NamesMailbox(s, user)) found = found != nullptr ? found : &s;
  // The account's own user matched no mailbox directly, so the one called default, in upper or
  // lower case, is taken for it.
  if (found == nullptr && Lower(user) == Lower(account_.config().User())) {
    for (const MailboxSummary& s : watcher_->Mailboxes())
      if (Lower(s.mailbox) == "default") found = &s;
  }
  if (found == nullptr) {
    log::Info("sip", account_.config().Name() + ": message waiting: no mailbox for '" + user + "'");
    nua_respond(nh, SIP_404_NOT_FOUND, NUTAG_WITH_THIS(nua), TAG_END());
    account_.DestroyHandleLater(nh, nullptr);
    return;
  }
  auto sub = std::make_unique<Subscription>(account_.loop());
  sub->owner = this;
  sub->nh = nh;
  sub->mailbox = found->mailbox;
  sub->subscriber = sip->sip_from != nullptr ? UriText(sip->sip_from->a_url) : "?";
  // A missing Expires gives 3600 s and a larger one is cut to that: 7200 becomes 3600, 600 stays
  // 600, and 0 stays 0 and marks a fetch.
  unsigned expires = sip->sip_expires != nullptr ? static_cast<unsigned>(sip->sip_expires->ex_delta) : kMaxExpiresS;
  expires = std::min(expires, kMaxExpiresS);
  sub->expiresAtS = static_cast<std::int64_t>(std::time(nullptr)) + expires;
  // From here on, events of this handle reach OnEvent with sub as their magic, so sub has to
  // outlive the binding.
  nua_handle_bind(nh, sub.get());
  const std::string expiresText = std::to_string(expires);
  nua_respond(nh, SIP_202_ACCEPTED, NUTAG_WITH_THIS(nua), SIPTAG_EXPIRES_STR(expiresText.c_str()), TAG_END());
  Subscription& s = *sub;
  subscriptions_.push_back(std::move(sub));
  if (expires == 0) {
    // A fetch: one NOTIFY of the state, which ends the subscription.
    s.terminated = true;
  }
  Send(s);
  WriteState();
}

// Sends the mailbox's state as it is now, not as it was when the change came in, so changes that
// fall within one interval end up in a single NOTIFY.
void SipMwi::Send(Subscription& s) {
  const MailboxSummary* summary = Find(s.mailbox);
  if (summary == nullptr) return;  // the mailbox went; the subscription runs out
  const std::int64_t now = account_.loop().TickMs();
  if (now - s.lastSentMs < kMinIntervalMs) {
    // Sent at 5000 and called again at 5300, this sets the timer for 700 ms; a further call at
    // 5600 finds it active and adds nothing.
    if (!s.pending.IsActive()) s.pending.Start(kMinIntervalMs - (now - s.lastSentMs));
    return;
  }
  s.pending.Stop();
  s.lastSentMs = now;
  const std::string body = MessageSummaryBody(*summary, account_.config().Domain());
  nua_notify(s.nh, NUTAG_SUBSTATE(s.terminated ? nua_substate_terminated : nua_substate_active),
             SIPTAG_EVENT_STR(kEvent), SIPTAG_CONTENT_TYPE_STR(kContentType), SIPTAG_PAYLOAD_STR(body.c_str()),
             TAG_END());
  account_.root().Kick();
}

void SipMwi::SendUnsolicited(const MailboxSummary& summary) {
  const std::string uri = account_.TargetUri(summary.notifyUri);
  if (uri.empty()) return;
  auto magic = std::make_unique<MwiMagic>();
  magic->unsolicited = true;
  // The handle carries the raw magic pointer, while unsolicited_ owns the object until the answer
  // arrives in OnEvent. If no handle is made, the unique_ptr frees it on return.
  magic->nh = nua_handle(account_.nua(), magic.get(), NUTAG_URL(uri.c_str()), SIPTAG_TO_STR(uri.c_str()), TAG_END());
  if (magic->nh == nullptr) return;
  const std::string body = MessageSummaryBody(summary, account_.config().Domain());
  // No subscription stands behind it, which the terminated state says.
  nua_notify(magic->nh, NUTAG_NEWSUB(1), SIPTAG_EVENT_STR(kEvent),
             SIPTAG_SUBSCRIPTION_STATE_STR("terminated;reason=timeout"), SIPTAG_CONTENT_TYPE_STR(kContentType),
             SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
  unsolicited_.push_back(std::move(magic));
  account_.root().Kick();
}

void SipMwi::OnChange(const MailboxSummary& summary) {
  for (auto& s : subscriptions_)
    if (s->mailbox == summary.mailbox && !s->terminated) Send(*s);
  // Several accounts can listen to one watcher; only the first listener sends, so the phone isn't
  // told of the same change once per account.
  if (!summary.notifyUri.empty() && watcher_->IsFirstListener(listener_)) SendUnsolicited(summary);
}

void SipMwi::OnEvent(HandleMagic* magicIn, int event, int status, nua_handle_t* nh, const sip_t* sip,
                     const void* tagsIn) {
  const tagi_t* tags = static_cast<const tagi_t*>(tagsIn);
  auto* magic = static_cast<MwiMagic*>(magicIn);
  if (magic->unsolicited) {
    if (event == nua_r_notify && status >= 200) {
      if (status >= 300)
        log::Info("sip", account_.config().Name() + ": message waiting NOTIFY refused: " + std::to_string(status));
      auto it = std::find_if(unsolicited_.begin(), unsolicited_.end(), [&](const auto& m) { return m.get() == magic; });
      if (it != unsolicited_.end()) {
        // release() keeps erase from deleting the magic while the handle still refers to it; both
        // go to the account together.
        it->release();
        unsolicited_.erase(it);
        account_.DestroyHandleLater(nh, magic);
      }
    }
    return;
  }
  auto* sub = static_cast<Subscription*>(magic);
  int substate = -1;
  tl_gets(tags, NUTAG_SUBSTATE_REF(substate), TAG_END());
  if (event == nua_i_subscribe) {
    // A refresh or an unsubscribe; the stack has answered it.
    if (substate == nua_substate_terminated) {
      // Only marked here: the entry leaves the list when the final NOTIFY has been answered, but
      // WriteState already skips it.
      sub->terminated = true;
    } else {
      unsigned expires = sip != nullptr && sip->sip_expires != nullptr ? static_cast<unsigned>(sip->sip_expires->ex_delta)
                                                                       : kMaxExpiresS;
      sub->expiresAtS = static_cast<std::int64_t>(std::time(nullptr)) + std::min(expires, kMaxExpiresS);
    }
    WriteState();
    return;
  }
  if (event != nua_r_notify || status < 200) return;
  // A refusal such as 481 means the phone doesn't know the subscription, so it is dropped just
  // like a terminated one.
  if (substate == nua_substate_terminated || status >= 300) {
    sub->pending.Stop();
    auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const auto& s) { return s.get() == sub; });
    if (it != subscriptions_.end()) {
      it->release();
      subscriptions_.erase(it);
      // The object is no longer in the list but still exists here; without an owner its timer
      // callback does nothing.
      sub->owner = nullptr;
      account_.DestroyHandleLater(nh, sub);
    }
    WriteState();
  }
}

// Timers stop first so that none sends on an abandoned handle. The entries stay in their lists and
// are freed with this object.
void SipMwi::Release() {
  for (auto& s : subscriptions_) {
    s->pending.Stop();
    account_.Abandon(s->nh);
  }
  for (auto& m : unsolicited_) account_.Abandon(static_cast<MwiMagic*>(m.get())->nh);
}

void SipMwi::WriteState() {
  const std::string path = RegistrationStateFile();
  const std::string section = StateSection(account_.config().Name());
  // The whole section is rewritten on each call, so the sub keys run from 1 with no leftovers of
  // subscriptions that have ended.
  profile::DeleteSection(path, section);
  int n = 0;
  for (const auto& s : subscriptions_) {
    if (s->terminated) continue;
    // The mailbox comes last because the reader splits at the first two blanks only: "900 sip:pbx
    // Front Desk" gives the time, the URI and "Front Desk". UriText strips blanks from the
    // subscriber for the same reason.
    profile::WriteString(path, section, "sub" + std::to_string(++n),
                         std::to_string(s->expiresAtS) + " " + s->subscriber + " " + s->mailbox);
  }
  if (!alive_ || !*alive_) return;
  profile::WriteString(path, section, "pid", std::to_string(::getpid()));
}

std::vector<MwiSubscriptionRecord> ReadMwiSubscriptions() {
  std::vector<MwiSubscriptionRecord> out;
  const std::string path = RegistrationStateFile();
  const std::string tail = " mwi";
  for (const std::string& section : profile::SectionNames(path)) {
    if (section.size() <= tail.size() || section.compare(section.size() - tail.size(), tail.size(), tail) != 0) continue;
    int pid = 0;
    if (std::sscanf(profile::GetString(path, section, "pid", "").c_str(), "%d", &pid) != 1 || pid <= 0) continue;
    // Signal 0 only tests whether the process exists; EPERM means it does but belongs to another
    // user.
    if (::kill(pid, 0) != 0 && errno != EPERM) continue;  // that program has gone
    for (const auto& [key, value] : profile::ReadSection(path, section)) {
      if (key.rfind("sub", 0) != 0) continue;
      MwiSubscriptionRecord r;
      r.account = section.substr(0, section.size() - tail.size());
      const auto first = value.find(' ');
      const auto second = first == std::string::npos ? first : value.find(' ', first + 1);
      if (second == std::string::npos) continue;
      long long expires = 0;
      if (std::sscanf(value.substr(0, first).c_str(), "%lld", &expires) != 1) continue;
      r.expiresAtS = expires;
      r.subscriber = value.substr(first + 1, second - first - 1);
      r.mailbox = value.substr(second + 1);
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace tav::sip
