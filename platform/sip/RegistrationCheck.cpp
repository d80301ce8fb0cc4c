/*
 * Tries one registration with a throwaway SIP agent and reports how it went. Start creates the
 * agent and sends the REGISTER; OnEvent answers password challenges and, after a success, has the
 * binding removed. Finish then fixes the result and shuts the agent down, and Report destroys it
 * and calls done. A single timer bounds each of these waits in turn, with the flags telling which
 * one is running.
 */
#include "platform/sip/RegistrationCheck.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sofia-sip/nua.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sresolv.h>
#include <sofia-sip/su_tag_io.h>

#include <cerrno>
#include <cstring>

#include "platform/sip/SipAccount.h"
#include "platform/sip/SofiaRoot.h"

namespace tav::sip {

namespace {

void StackCallback(nua_event_t event, int status, char const* phrase, nua_t*, nua_magic_t* magic, nua_handle_t*,
                   nua_hmagic_t*, sip_t const* sip, tagi_t[]) {
  if (magic != nullptr) static_cast<RegistrationCheck*>(magic)->OnEvent(event, status, phrase, sip);
}

// A port of the listen address that nobody holds now, or 0 with the system's reason.
int FreePort(const SipAccountConfig& c, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = c.transport == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  // Numeric addresses only: a name lookup could block the loop.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* list = nullptr;
  if (const int rc = ::getaddrinfo(c.listenAddress.c_str(), "0", &hints, &list); rc != 0) {
    reason = ::gai_strerror(rc);
    return 0;
  }
  int port = 0;
  // Binding to port 0 lets the system choose a free port, and getsockname then reads which one it
  // chose.
  const int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, 0);
  sockaddr_storage bound{};
  socklen_t n = sizeof bound;
  if (fd < 0 || ::bind(fd, list->ai_addr, list->ai_addrlen) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n) != 0) {
    // Read before the close below, which may overwrite errno.
    reason = std::strerror(errno);
  } else {
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }
  // The socket serves only to find the port and must be closed before the agent can listen there.
  if (fd >= 0) ::close(fd);
  ::freeaddrinfo(list);
  return port;
}

std::string StatusText(int status, const char* phrase) {
  return std::to_string(status) + (phrase && *phrase ? std::string(" ") + phrase : std::string());
}

}  // namespace

RegistrationCheck::RegistrationCheck(Loop& loop, SipAccountConfig config)
    : loop_(loop), config_(std::move(config)) {
  // The two flags are never set together: Finish clears unregistering_ as it sets finishing_. With
  // neither set, the registrar itself has not given a final answer.
  timeout_ = Timer(loop_, [this] {
    if (unregistering_) {
      Finish(result_);  // registered; the removal went unanswered
    } else if (!finishing_) {
      Finish({false, 0, "no answer from " + config_.registrar + " within " +
                            std::to_string(kDefaultTimeoutMs / 1000) + " s"});
    } else {
      Report();  // the stack did not end in time: it is ended below
    }
  });
}

RegistrationCheck::~RegistrationCheck() {
  *alive_ = false;
  // The agent must end while this object is still whole, as its callback points here. A Report
  // still waiting on the loop then finds alive_ expired, so done is not called.
  Destroy();
}

bool RegistrationCheck::Start(Done done, int timeoutMs) {
  // An agent that still exists also makes this false, so a running check is not started twice.
  if (config_.registrar.empty() || nua_ != nullptr) return false;
  done_ = std::move(done);
  root_ = SofiaRoot::For(loop_);
  std::string reason;
  const int port = FreePort(config_, reason);
  const bool v6 = config_.listenAddress.find(':') != std::string::npos;
  // An IPv6 address needs brackets, or its colons would run into the port: "::1" with port 40000
  // gives "sip:[::1]:40000".
  const std::string host = v6 ? "[" + config_.listenAddress + "]" : config_.listenAddress;
  const std::string url = "sip:" + host + ":" + std::to_string(port) + ";transport=" + config_.transport;
  const std::string from = config_.displayName.empty()
                               ? "<" + config_.identity + ">"
                               : "\"" + config_.displayName + "\" <" + config_.identity + ">";
  const std::string user = config_.User();
  if (port != 0) {
    nua_ = nua_create(root_->root(), StackCallback, this, NUTAG_URL(url.c_str()), SIPTAG_FROM_STR(from.c_str()),
                      NUTAG_M_USERNAME(user.c_str()), SIPTAG_USER_AGENT_STR("Tavlorn"),
                      TAG_IF(!config_.outboundProxy.empty(), NUTAG_PROXY(config_.outboundProxy.c_str())),
                      TAG_IF(!config_.resolvConf.empty(), SRESTAG_RESOLV_CONF(config_.resolvConf.c_str())),
                      TAG_NULL());
    if (nua_ == nullptr) reason = "the SIP stack refused the address";
  }
  if (nua_ == nullptr) {
    result_ = {false, 0, "cannot listen on " + config_.listenAddress + ": " + reason};
    std::weak_ptr<bool> alive = alive_;
    // Posted rather than called, so that done never runs inside Start, where the caller may not
    // expect its object to go.
    loop_.Post([this, alive] {
      if (!alive.expired()) Report();
    });
    return true;
  }
  handle_ = nua_handle(nua_, nullptr, SIPTAG_TO_STR(config_.identity.c_str()), TAG_END());
  const std::string expires = std::to_string(kExpiresS);
  nua_register(handle_, NUTAG_REGISTRAR(config_.registrar.c_str()), SIPTAG_EXPIRES_STR(expires.c_str()), TAG_END());
  timeout_.Start(timeoutMs);
  root_->Kick();
  return true;
}

void RegistrationCheck::OnEvent(int event, int status, const char* phrase, const sip_s* sip) {
  if (event == nua_r_shutdown) {
    // Below 200 the shutdown is still in progress; only a final status allows the agent to be
    // destroyed.
    if (status < 200) return;
    shutdownDone_ = true;
    // Not from inside the stack's callback: the agent is destroyed from the loop.
    std::weak_ptr<bool> alive = alive_;
    loop_.Post([this, alive] {
      if (!alive.expired()) Report();
    });
    return;
  }
  if (event != nua_r_register && event != nua_r_unregister) return;
  if (status < 200) return;
  if (status == 401 || status == 407) {
    const std::string cred = DigestCredentials(config_, sip);
    // Two challenges are answered; a third falls through and counts as a refusal, so wrong
    // credentials cannot loop. Without a password there are no credentials, and the first
    // challenge is already the refusal.
    if (!cred.empty() && authTries_++ < 2) {
      nua_authenticate(handle_, NUTAG_AUTH(cred.c_str()), TAG_END());
      return;
    }
  }
  if (event == nua_r_unregister || finishing_) {
    Finish(result_);  // the registration's result stands, whatever the removal got
    return;
  }
  // The removal may be challenged as well and gets its own two tries.
  authTries_ = 0;
  if (status < 300) {
    result_ = {true, status, "registered with " + config_.registrar + " (" + StatusText(status, phrase) + ")"};
    // The check's own contact goes again; the account's binding is left as it was.
    unregistering_ = true;
    // Restarts the timer for the removal. If that runs out, result_ already holds the success and
    // is reported unchanged.
    timeout_.Start(3000);
    nua_unregister(handle_, TAG_END());
    root_->Kick();
    return;
  }
  std::string text = "refused by " + config_.registrar + ": " + StatusText(status, phrase);
  if ((status == 401 || status == 407) && config_.password.empty()) text += " (no password is set)";
  Finish({false, status, text});
}

// The first result wins; later calls change nothing. The parameter is taken by value, so callers
// can pass result_ itself.
void RegistrationCheck::Finish(Result result) {
  if (finishing_) return;
  finishing_ = true;
  // Must be cleared before the timer starts again: otherwise its expiry would call Finish, which
  // returns at once, and nothing would be reported.
  unregistering_ = false;
  result_ = std::move(result);
  if (nua_ != nullptr) {
    nua_shutdown(nua_);
    root_->Kick();
  }
  timeout_.Start(3000);  // the stack's own end, bounded
}

void RegistrationCheck::Report() {
  // Both the end of the shutdown and the timer can lead here, and only the first of them reports.
  if (reported_) return;
  reported_ = true;
  timeout_.Stop();
  Destroy();
  // Moved to a local so that the function being run is not destroyed along with this object.
  Done done = std::move(done_);
  if (done) done(result_);  // may destroy this object
}

void RegistrationCheck::Destroy() {
  // Makes a second call harmless, as when the destructor follows a Report.
  if (nua_ == nullptr) return;
  if (!shutdownDone_) {
    nua_shutdown(nua_);
    // The agent may only be destroyed after its shutdown, so the loop is stepped here until that
    // is reported, at most 200 times.
    for (int i = 0; i < 200 && !shutdownDone_; ++i) root_->StepNow(10);
  }
  nua_destroy(nua_);
  nua_ = nullptr;
  handle_ = nullptr;  // went with the agent
}

}  // namespace tav::sip
