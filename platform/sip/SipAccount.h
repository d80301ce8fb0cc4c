// One SIP account: a Sofia-SIP user agent bound to the account's listen address,
// its registration (with digest authentication), and the lines that share it.
// An incoming INVITE from an allowed address goes to the first idle open line of the
// account; with every line busy it is answered 486 Busy Here, an offer without audio we
// can speak gets 488, and any request from outside the account's allowfrom (a call,
// OPTIONS, a SUBSCRIBE) gets 403 Forbidden. REFER outside a call is never taken: it
// would let a stranger place calls through us (405 with Allow). SUBSCRIBE for
// message-summary goes to SipMwi when the program has set a mailbox folder.
//
// TCP connections are held to a few per peer address and closed when idle or when a
// request on them cannot be parsed, so junk connections cannot use up descriptors.
//
// The agent binds when the first line opens and shuts down when the last one closes,
// so that listing the devices never takes the port. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/Loop.h"
#include "platform/sip/SipAccountConfig.h"

struct nua_s;
struct nua_handle_s;
struct sip_s;
struct sockaddr;

namespace tav::sip {

class SipLine;
class SipMwi;
class SofiaRoot;

// What a stack handle belongs to (its hmagic).
struct HandleMagic {
  enum class Kind { Register, Call, Rejected, Gone, Mwi };
  explicit HandleMagic(Kind k) : kind(k) {}
  virtual ~HandleMagic() = default;
  Kind kind;
};

// A call's stack handle. The line that carries the call points to it and it points
// back; when the line lets the call go before the stack is done with it (a BYE still
// to be answered, a fax hand-off REFER under way) the line pointer is cleared and the
// account finishes the leg alone.
struct CallLegBase : HandleMagic {
  CallLegBase() : HandleMagic(Kind::Call) {}
  enum class Alone { No, Closing, HandingOff };
  SipLine* line = nullptr;
  nua_handle_s* nh = nullptr;
  Alone alone = Alone::No;
};

class SipAccount {
 public:
  SipAccount(Loop& loop, SipAccountConfig config);
  ~SipAccount();
  SipAccount(const SipAccount&) = delete;
  SipAccount& operator=(const SipAccount&) = delete;

  const SipAccountConfig& config() const { return config_; }
  Loop& loop() const { return loop_; }
  SofiaRoot& root() const { return *root_; }
  nua_s* nua() const { return nua_; }

  void AddLine(SipLine* line);     // in device order
  void RemoveLine(SipLine* line);
  // A line of the account was opened or closed: binds or shuts the agent down.
  bool LineOpened(std::string& error);
  void LineClosed();

  // "off" (no registrar), "registering", "registered", "failed: 403 Forbidden",
  // "failed: bind Address already in use" (the port could not be taken), "stopped"
  // (no line open).
  std::string RegistrationState() const { return registration_; }

  // The target URI of a dialled number: a "sip:"/"sips:" URI as given, otherwise
  // number@domain with only dialling characters kept. Empty when nothing is left.
  std::string TargetUri(std::string_view number) const;
  // Digest credentials for a 401/407 response, or empty (no password set).
  std::string Credentials(const sip_s* sip) const;

  // From the stack (SipAccount.cpp's callback).
  void OnEvent(int event, int status, const char* phrase, nua_handle_s* nh, HandleMagic* hmagic,
               const sip_s* sip, const void* tags);

  // Destroys a handle after the current stack callback (with the magic it carries).
  void DestroyHandleLater(nua_handle_s* nh, HandleMagic* magic);
  // Lets a handle go without destroying it (the agent's end does): its later events
  // are ignored, so its magic may be freed at once.
  void Abandon(nua_handle_s* nh);

  // Whether allowfrom (or, without it, the registrar rule) admits a request's source,
  // and whether the source is our registrar or outbound proxy, whose asserted
  // identities we believe.
  bool Admits(const sockaddr* from) const;
  bool Trusted(const sockaddr* from) const;
  // The source address of the request the stack is handing us now, or null.
  const sockaddr* CurrentSource() const;

  // Most TCP connections one peer address may hold open at once.
  static constexpr int kTcpPerPeer = 8;

 private:
  void OnIncoming(nua_handle_s* nh, const sip_s* sip);
  // A request outside any dialog that the stack left to us (OPTIONS, INFO).
  void OnOutOfDialog(int event, nua_handle_s* nh, const sip_s* sip);
  bool RefuseStranger(const char* what);  // logs the refusal
  void SweepTcp();
  void OnDetachedLeg(CallLegBase* leg, int event, int status, nua_handle_s* nh, const sip_s* sip,
                     const void* tags);
  void Reject(nua_handle_s* nh, int status, const char* phrase);
  void Register();
  void SetRegistration(std::string state);
  void ResolveTrustedHosts();

  Loop& loop_;
  SipAccountConfig config_;
  std::shared_ptr<SofiaRoot> root_;
  nua_s* nua_ = nullptr;
  bool shutdownDone_ = false;
  bool shuttingDown_ = false;
  int openLines_ = 0;
  std::vector<SipLine*> lines_;
  AddressFilter allow_;
  AddressFilter trusted_;  // registrar and outbound proxy addresses
  bool allowAll_ = true;
  bool refuseAll_ = false;  // allowfrom was set but held no valid entry
  std::string lastOpenError_;
  Timer tcpSweep_;
  std::unique_ptr<SipMwi> mwi_;  // message waiting, while the agent runs
  std::unique_ptr<HandleMagic> registerMagic_;
  nua_handle_s* registerHandle_ = nullptr;
  int authTries_ = 0;
  Timer registerRetry_;
  std::string registration_ = "stopped";
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Digest credentials for a 401/407 response ("Digest:\"realm\":user:password" for
// NUTAG_AUTH), or empty when the account has no password. Never logged.
std::string DigestCredentials(const SipAccountConfig& config, const sip_s* sip);

// The registration states of every account of this process, for `tavctl lines`
// (written beside telephony.ini with the process id, so a stale file is known).
void WriteRegistrationState(const std::string& accountName, const std::string& state);
std::string RegistrationStateFile();
// The state another process recorded for an account, as one word: "off",
// "registering", "registered", "failed/403", "failed/bind" (its port could not be
// taken), "stopped", or "notrunning" when no running program has recorded one.
std::string ReadRegistrationState(const std::string& accountName);

// Told every change of an account's registration state (as WriteRegistrationState
// gets it: "registered", "failed: 403 Forbidden" ...), on the loop thread; the program
// writes them to its call log. Empty: nobody is told.
void SetRegistrationObserver(std::function<void(const std::string& accountName, const std::string& state)> observer);

}  // namespace tav::sip
