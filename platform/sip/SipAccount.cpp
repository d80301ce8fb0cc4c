#include "platform/sip/SipAccount.h"

#include "platform/fs/Fs.h"
#include "platform/log/Log.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sresolv.h>
#include <sofia-sip/su_tag_io.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/tport_tag.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/profile/Profile.h"
#include "platform/sip/MessageWaiting.h"
#include "platform/sip/SipLine.h"
#include "platform/sip/SipMwi.h"
#include "platform/sip/SofiaRoot.h"
#include "platform/tapi/Tapi.h"

namespace tav::sip {

namespace {

void StackCallback(nua_event_t event, int status, char const* phrase, nua_t*, nua_magic_t* magic,
                   nua_handle_t* nh, nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[]) {
  auto* account = static_cast<SipAccount*>(magic);
  if (account != nullptr)
    account->OnEvent(event, status, phrase, nh, static_cast<HandleMagic*>(hmagic), sip, tags);
}

void Log(const SipAccountConfig& c, const std::string& text) {
  log::Warning("sip", c.Name() + ": " + text);
}

constexpr int kTcpIdleMs = 120'000;     // a connection that carries nothing for this long goes
constexpr int kTcpSweepMs = 1000;

std::string HostOf(const sockaddr* a) {
  char host[NI_MAXHOST] = "?";
  if (a != nullptr)
    ::getnameinfo(a, a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host, sizeof host,
                  nullptr, 0, NI_NUMERICHOST);
  return host;
}

// Why the listen address cannot be bound: the stack only says that it failed, so the
// same bind is tried on a socket of our own to learn the system's reason.
std::string BindError(const SipAccountConfig& c) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = c.transport == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(c.listenPort);
  if (const int rc = ::getaddrinfo(c.listenAddress.c_str(), port.c_str(), &hints, &list); rc != 0)
    return c.listenAddress + ": " + ::gai_strerror(rc);
  std::string reason = "the SIP stack refused the address";
  const int fd = ::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason = std::strerror(errno);
  } else {
    if (::bind(fd, list->ai_addr, list->ai_addrlen) != 0) reason = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return reason;
}

bool IsWildcard(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_ANY);
  if (a.ss_family == AF_INET6) {
    const in6_addr& x = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&x);
  }
  return false;
}

std::uint16_t PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_port;
  if (a.ss_family == AF_INET6) return reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
  return 0;
}

// Whether a socket bound at local belongs to the listener at listen (an address of
// this host when it listens on all of them).
bool OnListener(const sockaddr_storage& local, const sockaddr_storage& listen) {
  if (PortOf(local) != PortOf(listen)) return false;
  if (IsWildcard(listen)) return true;
  if (local.ss_family != listen.ss_family) return false;
  if (local.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(listen).sin_addr.s_addr;
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(local).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(listen).sin6_addr, sizeof(in6_addr)) == 0;
}

std::string AddressKey(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET)
    return std::string(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in&>(a).sin_addr), 4);
  return std::string(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr), 16);
}

std::function<void(const std::string&, const std::string&)>& RegistrationObserver() {
  static std::function<void(const std::string&, const std::string&)> observer;
  return observer;
}

}  // namespace

SipAccount::SipAccount(Loop& loop, SipAccountConfig config)
    : loop_(loop), config_(std::move(config)), root_(SofiaRoot::For(loop)) {
  const std::vector<std::string> bad = allow_.Parse(config_.allowFrom);
  std::string named;
  for (const std::string& b : bad) named += (named.empty() ? "'" : ", '") + b + "'";
  if (!bad.empty() && allow_.Empty()) {
    // An owner who set allowfrom meant to keep others out: a list of typing errors
    // must not open the door to everyone.
    refuseAll_ = true;
    Log(config_, "allowfrom holds no valid address or network (" + named + "): every request is refused");
  } else if (!bad.empty()) {
    Log(config_, "allowfrom: " + named + (bad.size() == 1 ? " is" : " are") +
                     " neither an address nor a network; ignored");
  }
  allowAll_ = !refuseAll_ && allow_.Empty() && config_.registrar.empty() && config_.outboundProxy.empty();
  registerRetry_ = Timer(loop_, [this] { Register(); });
  tcpSweep_ = Timer(loop_, [this] { SweepTcp(); });
}

SipAccount::~SipAccount() {
  *alive_ = false;
  if (mwi_) mwi_->Release();
  mwi_.reset();
  if (nua_ != nullptr) {
    // Wait (bounded) for the stack to end its dialogs and registrations.
    nua_shutdown(nua_);
    for (int i = 0; i < 200 && !shutdownDone_; ++i) root_->StepNow(10);
    nua_destroy(nua_);
    nua_ = nullptr;
  }
}

void SipAccount::AddLine(SipLine* line) { lines_.push_back(line); }
void SipAccount::RemoveLine(SipLine* line) { std::erase(lines_, line); }

bool SipAccount::LineOpened(std::string& error) {
  if (nua_ != nullptr && !shuttingDown_) {
    ++openLines_;
    return true;
  }
  if (nua_ != nullptr) {
    // Reopened while the last close is still ending the agent: let it end (bounded),
    // then start afresh on the same port.
    for (int i = 0; i < 200 && !shutdownDone_; ++i) root_->StepNow(10);
    nua_destroy(nua_);
    nua_ = nullptr;
    registerHandle_ = nullptr;  // went with the agent
  }
  shuttingDown_ = false;
  shutdownDone_ = false;
  const std::string url = config_.ListenUrl();
  const std::string from = config_.displayName.empty()
                               ? "<" + config_.identity + ">"
                               : "\"" + config_.displayName + "\" <" + config_.identity + ">";
  const std::string user = config_.User();
  std::shared_ptr<MailboxWatcher> mailboxes = MailboxWatcher::For(loop_);
  nua_ = nua_create(root_->root(), StackCallback, this,
                    NUTAG_URL(url.c_str()),
                    SIPTAG_FROM_STR(from.c_str()),
                    NUTAG_M_USERNAME(user.c_str()),
                    // Not REFER: outside a call it is a stranger asking us to place one,
                    // and a caller has no use for it in ours (405 with this list).
                    SIPTAG_ALLOW_STR("INVITE, ACK, BYE, CANCEL, OPTIONS, PRACK, NOTIFY, UPDATE, INFO, SUBSCRIBE"),
                    TAG_IF(mailboxes != nullptr, NUTAG_ALLOW_EVENTS("message-summary")),
                    // Answered by us, so that allowfrom applies to them too.
                    NUTAG_APPL_METHOD("OPTIONS"),
                    NUTAG_APPL_METHOD("INFO"),
                    NUTAG_AUTOANSWER(0),
                    NUTAG_AUTOALERT(0),
                    NUTAG_ENABLEMESSAGE(0),
                    SIPTAG_USER_AGENT_STR("Tavlorn"),
                    TAG_IF(!config_.outboundProxy.empty(), NUTAG_PROXY(config_.outboundProxy.c_str())),
                    TAG_IF(!config_.resolvConf.empty(), SRESTAG_RESOLV_CONF(config_.resolvConf.c_str())),
                    TPTAG_IDLE(kTcpIdleMs),
                    TAG_NULL());
  if (nua_ == nullptr) {
    const std::string reason = BindError(config_);
    error = config_.Name() + ": cannot listen on " + url + ": " + reason;
    // Said once: the lines are opened again and again while the port stays taken.
    if (error != lastOpenError_) Log(config_, "cannot listen on " + url + ": " + reason);
    lastOpenError_ = error;
    SetRegistration("failed: bind " + reason);
    return false;
  }
  lastOpenError_.clear();
  if (mailboxes != nullptr) mwi_ = std::make_unique<SipMwi>(*this, mailboxes);
  ++openLines_;
  if (config_.transport == "tcp") tcpSweep_.Start(kTcpSweepMs);
  ResolveTrustedHosts();
  if (config_.registrar.empty()) SetRegistration("off");
  else Register();
  root_->Kick();
  return true;
}

void SipAccount::LineClosed() {
  if (openLines_ > 0) --openLines_;
  if (openLines_ > 0 || nua_ == nullptr) return;
  registerRetry_.Stop();
  tcpSweep_.Stop();
  if (registerHandle_ != nullptr) {
    nua_unregister(registerHandle_, TAG_END());
    // The handle goes with the agent's shutdown.
  }
  // The stack's shutdown ends the subscriptions with a terminated NOTIFY.
  if (mwi_) mwi_->Release();
  mwi_.reset();
  nua_shutdown(nua_);
  shuttingDown_ = true;
  root_->Kick();
  SetRegistration("stopped");
}

void SipAccount::SetRegistration(std::string state) {
  if (state == registration_) return;
  registration_ = std::move(state);
  WriteRegistrationState(config_.Name(), registration_);
  if (RegistrationObserver()) RegistrationObserver()(config_.Name(), registration_);
}

void SipAccount::ResolveTrustedHosts() {
  // The registrar and the proxy: their asserted identities are believed, and without
  // allowfrom only they may call in. Their addresses are looked up away from the loop
  // (a name lookup may take seconds) and added when known.
  std::vector<std::string> hosts;
  if (trusted_.Empty() == false) return;  // looked up at the first open
  for (const std::string& uri : {config_.registrar, config_.outboundProxy}) {
    if (uri.empty()) continue;
    std::string host = UriHost(uri);
    if (!host.empty() && host.front() == '[') {
      host = host.substr(1, host.find(']') - 1);
    } else if (auto colon = host.find(':'); colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
      host = host.substr(0, colon);
    }
    hosts.push_back(host);
  }
  if (hosts.empty()) return;
  std::weak_ptr<bool> alive = alive_;
  Loop* loop = &loop_;
  std::thread([hosts, alive, loop, this] {
    std::vector<sockaddr_storage> found;
    for (const std::string& h : hosts) {
      addrinfo hints{};
      hints.ai_socktype = SOCK_DGRAM;
      addrinfo* list = nullptr;
      if (::getaddrinfo(h.c_str(), nullptr, &hints, &list) != 0) continue;
      for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, a->ai_addrlen);
        found.push_back(s);
      }
      ::freeaddrinfo(list);
    }
    loop->Post([found, alive, this] {
      if (alive.expired()) return;
      for (const auto& s : found) {
        trusted_.AddHostAddress(s);
        if (!allowAll_ && !refuseAll_ && allow_.Empty()) allow_.AddHostAddress(s);
      }
    });
  }).detach();
}

void SipAccount::Register() {
  if (nua_ == nullptr || config_.registrar.empty()) return;
  if (registerHandle_ == nullptr) {
    registerMagic_ = std::make_unique<HandleMagic>(HandleMagic::Kind::Register);
    registerHandle_ = nua_handle(nua_, registerMagic_.get(), SIPTAG_TO_STR(config_.identity.c_str()), TAG_END());
  }
  authTries_ = 0;
  SetRegistration("registering");
  const std::string expires = std::to_string(config_.registerExpiresS);
  nua_register(registerHandle_, NUTAG_REGISTRAR(config_.registrar.c_str()),
               SIPTAG_EXPIRES_STR(expires.c_str()), TAG_END());
  root_->Kick();
}

std::string SipAccount::Credentials(const sip_t* sip) const { return DigestCredentials(config_, sip); }

std::string DigestCredentials(const SipAccountConfig& config, const sip_t* sip) {
  if (config.password.empty() || sip == nullptr) return {};
  const msg_auth_t* au = sip->sip_www_authenticate != nullptr ? sip->sip_www_authenticate
                                                              : sip->sip_proxy_authenticate;
  if (au == nullptr || au->au_scheme == nullptr) return {};
  const char* realm = msg_params_find(au->au_params, "realm=");
  if (realm == nullptr) return {};
  const std::string user = config.authUser.empty() ? config.User() : config.authUser;
  return std::string(au->au_scheme) + ":" + realm + ":" + user + ":" + config.password;
}

std::string SipAccount::TargetUri(std::string_view number) const {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  if (lower(number.substr(0, 4)) == "sip:" || lower(number.substr(0, 5)) == "sips:") {
    // A full URI, as the owner typed it; it must not carry anything that could
    // end the header field it goes into.
    for (char c : number) {
      if (static_cast<unsigned char>(c) < 0x21 || c == '<' || c == '>' || c == '"' || c == 0x7f) return {};
    }
    return std::string(number);
  }
  std::string user;
  for (char c : number) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '*' || c == '+' || c == '.' || c == '_' || c == '-') {
      user += c;
    } else if (c == '#') {
      user += "%23";
    }
    // Dialling marks (',', '!', 'W', spaces, brackets) have no meaning in SIP.
  }
  if (user.empty()) return {};
  const std::string domain = config_.registrar.empty() ? config_.Domain() : UriHost(config_.registrar);
  return "sip:" + user + "@" + domain;
}

void SipAccount::Reject(nua_handle_t* nh, int status, const char* phrase) {
  auto* magic = new HandleMagic(HandleMagic::Kind::Rejected);
  nua_handle_bind(nh, magic);
  nua_respond(nh, status, phrase, TAG_END());
}

namespace {
// Marks a handle whose last events are ignored instead of taken for new requests.
HandleMagic gone(HandleMagic::Kind::Gone);
}  // namespace

void SipAccount::Abandon(nua_handle_t* nh) {
  if (nh != nullptr) nua_handle_bind(nh, &gone);
}

void SipAccount::DestroyHandleLater(nua_handle_t* nh, HandleMagic* magic) {
  std::weak_ptr<bool> alive = alive_;
  nua_handle_bind(nh, &gone);
  loop_.Post([nh, magic, alive] {
    if (!alive.expired()) nua_handle_destroy(nh);
    delete magic;
  });
}

const sockaddr* SipAccount::CurrentSource() const {
  msg_t* request = nua_ != nullptr ? nua_current_request(nua_) : nullptr;
  su_addrinfo_t* from = request != nullptr ? msg_addrinfo(request) : nullptr;
  return from != nullptr ? from->ai_addr : nullptr;
}

bool SipAccount::Admits(const sockaddr* from) const {
  if (refuseAll_) return false;
  if (allowAll_) return true;
  return from != nullptr && allow_.Allows(from);
}

bool SipAccount::Trusted(const sockaddr* from) const { return from != nullptr && trusted_.Allows(from); }

bool SipAccount::RefuseStranger(const char* what) {
  const sockaddr* from = CurrentSource();
  if (Admits(from)) return false;
  Log(config_, std::string(what) + " from " + HostOf(from) + " refused (not in allowfrom)");
  return true;
}

void SipAccount::OnIncoming(nua_handle_t* nh, const sip_t* sip) {
  if (RefuseStranger("call")) {
    Reject(nh, SIP_403_FORBIDDEN);
    return;
  }
  // An offer with nothing we can speak is refused before a line rings for it; a 200
  // without media would leave the caller in silence.
  if (!OfferHasUsableAudio(sip)) {
    Log(config_, "call from " + HostOf(CurrentSource()) + " refused: no PCMU or PCMA audio offered");
    Reject(nh, SIP_488_NOT_ACCEPTABLE);
    return;
  }
  const bool believeAsserted = Trusted(CurrentSource());
  for (SipLine* line : lines_) {
    if (line->IsIdle()) {
      line->OnIncoming(nh, sip, believeAsserted);
      return;
    }
  }
  Reject(nh, SIP_486_BUSY_HERE);
}

void SipAccount::OnOutOfDialog(int event, nua_handle_t* nh, const sip_t*) {
  if (RefuseStranger(event == nua_i_options ? "OPTIONS" : "request")) {
    nua_respond(nh, SIP_403_FORBIDDEN, NUTAG_WITH_THIS(nua_), TAG_END());
  } else if (event == nua_i_options) {
    nua_respond(nh, SIP_200_OK, NUTAG_WITH_THIS(nua_), TAG_END());
  } else {
    // INFO belongs to a call; outside one there is nothing it could refer to.
    nua_respond(nh, SIP_481_NO_TRANSACTION, NUTAG_WITH_THIS(nua_), TAG_END());
  }
  DestroyHandleLater(nh, nullptr);
}

void SipAccount::SweepTcp() {
  // The stack keeps a connection whose peer sent a header block it could not parse and
  // then closed (CLOSE-WAIT), and has no limit per peer. Its sockets are ours to see:
  // those accepted on our listen port are found among the process's descriptors, and
  // shutting one down makes the stack close it as a connection the peer dropped.
  tcpSweep_.Start(kTcpSweepMs);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(config_.listenPort);
  if (::getaddrinfo(config_.listenAddress.c_str(), port.c_str(), &hints, &list) != 0) return;
  sockaddr_storage listen{};
  std::memcpy(&listen, list->ai_addr, list->ai_addrlen);
  ::freeaddrinfo(list);
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  std::map<std::string, std::vector<int>> byPeer;
  while (dirent* e = ::readdir(dir)) {
    int fd = -1;
    if (std::sscanf(e->d_name, "%d", &fd) != 1 || fd == ::dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t n = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 || !OnListener(local, listen)) continue;
    int type = 0;
    n = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || type != SOCK_STREAM) continue;
    n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) continue;  // the listener
    tcp_info info{};
    n = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) != 0) continue;
    if (info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_last_data_recv > static_cast<unsigned>(kTcpIdleMs)) {
      ::shutdown(fd, SHUT_RDWR);
      continue;
    }
    byPeer[AddressKey(peer)].push_back(fd);
  }
  ::closedir(dir);
  for (auto& [peer, fds] : byPeer) {
    if (static_cast<int>(fds.size()) <= kTcpPerPeer) continue;
    // The newest connections (highest descriptors, as a rule) go.
    std::sort(fds.begin(), fds.end());
    for (std::size_t i = kTcpPerPeer; i < fds.size(); ++i) ::shutdown(fds[i], SHUT_RDWR);
  }
}

void SipAccount::OnEvent(int event, int status, const char* phrase, nua_handle_t* nh,
                         HandleMagic* magic, const sip_t* sip, const void* tagsIn) {
  const tagi_t* tags = static_cast<const tagi_t*>(tagsIn);
  switch (event) {
    case nua_r_shutdown:
      if (status >= 200) shutdownDone_ = true;
      return;
    case nua_i_invite:
      if (magic == nullptr) {
        OnIncoming(nh, sip);
        return;
      }
      break;
    case nua_i_subscribe:
      if (magic != nullptr) break;
      if (RefuseStranger("SUBSCRIBE")) {
        nua_respond(nh, SIP_403_FORBIDDEN, NUTAG_WITH_THIS(nua_), TAG_END());
      } else if ((!config_.registrar.empty() || !config_.outboundProxy.empty()) && !Trusted(CurrentSource())) {
        // An account behind a registrar hears its phones through it, never directly.
        Log(config_, "SUBSCRIBE from " + HostOf(CurrentSource()) + " refused (not through the registrar)");
        nua_respond(nh, SIP_403_FORBIDDEN, NUTAG_WITH_THIS(nua_), TAG_END());
      } else if (mwi_) {
        mwi_->OnSubscribe(nh, sip);
        return;
      } else {
        nua_respond(nh, SIP_489_BAD_EVENT, NUTAG_WITH_THIS(nua_), TAG_END());
      }
      DestroyHandleLater(nh, nullptr);
      return;
    case nua_i_options:
    case nua_i_info:
      if (magic == nullptr) {
        OnOutOfDialog(event, nh, sip);
        return;
      }
      // In a dialog: the stack leaves the answer to us.
      nua_respond(nh, magic->kind == HandleMagic::Kind::Call ? 200 : 481,
                  magic->kind == HandleMagic::Kind::Call ? "OK" : "Call Does Not Exist", NUTAG_WITH_THIS(nua_),
                  TAG_END());
      break;
    default:
      break;
  }
  if (magic == nullptr) {
    // Other requests outside our dialogs (a stray NOTIFY, MESSAGE): the stack has
    // answered them and is done with their handles, which are not kept, or a flood of
    // them would pile up.
    if (nh != nullptr && event != nua_i_error && event < nua_r_set_params && nh != registerHandle_)
      DestroyHandleLater(nh, nullptr);
    return;
  }
  switch (magic->kind) {
    case HandleMagic::Kind::Gone:
      return;
    case HandleMagic::Kind::Mwi:
      if (mwi_) mwi_->OnEvent(magic, event, status, nh, sip, tags);
      return;
    case HandleMagic::Kind::Rejected: {
      int state = -1;
      tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
      if ((event == nua_i_state && state == nua_callstate_terminated) || event == nua_i_terminated)
        DestroyHandleLater(nh, magic);
      return;
    }
    case HandleMagic::Kind::Register:
      if (event != nua_r_register && event != nua_r_unregister) return;
      if (event == nua_r_unregister) return;
      if (status == 401 || status == 407) {
        const std::string cred = Credentials(sip);
        if (!cred.empty() && authTries_++ < 2) {
          nua_authenticate(nh, NUTAG_AUTH(cred.c_str()), TAG_END());
          return;
        }
      }
      if (status >= 200 && status < 300) {
        SetRegistration("registered");
        authTries_ = 0;
      } else if (status >= 300) {
        // 403 after our digest is a wrong password; say so without the password.
        SetRegistration("failed: " + std::to_string(status) + " " + (phrase ? phrase : ""));
        Log(config_, "registration at " + config_.registrar + " failed: " + std::to_string(status) + " " +
                         (phrase ? phrase : ""));
        registerRetry_.Start(60'000);
      }
      return;
    case HandleMagic::Kind::Call: {
      auto* leg = static_cast<CallLegBase*>(magic);
      if (leg->line != nullptr) {
        leg->line->OnCallEvent(leg, event, status, phrase, sip, tags);
      } else {
        OnDetachedLeg(leg, event, status, nh, sip, tags);
      }
      return;
    }
  }
}

void SipAccount::OnDetachedLeg(CallLegBase* leg, int event, int status, nua_handle_t* nh,
                               const sip_t* sip, const void* tagsIn) {
  const tagi_t* tags = static_cast<const tagi_t*>(tagsIn);
  int state = -1;
  tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
  if ((event == nua_i_state && state == nua_callstate_terminated) || event == nua_i_terminated ||
      (event == nua_r_bye && status >= 200)) {
    DestroyHandleLater(nh, leg);
    return;
  }
  if (leg->alone != CallLegBase::Alone::HandingOff) return;
  // A fax hand-off: the call is ours until the fax side has taken it (or refused).
  bool finished = false;
  if (event == nua_r_refer && status >= 300) finished = true;
  if (event == nua_i_notify && sip != nullptr && sip->sip_payload != nullptr) {
    const std::string frag(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
    int code = 0;
    if (std::sscanf(frag.c_str(), "SIP/2.0 %d", &code) == 1 && code >= 200) finished = true;
  }
  if (event == nua_i_bye) finished = true;
  if (finished) {
    leg->alone = CallLegBase::Alone::Closing;
    if (event != nua_i_bye) nua_bye(nh, TAG_END());
  }
}

void SetRegistrationObserver(std::function<void(const std::string&, const std::string&)> observer) {
  RegistrationObserver() = std::move(observer);
}

std::string RegistrationStateFile() {
  return tapi::TelephonyConfigFile().substr(0, tapi::TelephonyConfigFile().rfind('/') + 1) + "sipstate.ini";
}

void WriteRegistrationState(const std::string& accountName, const std::string& state) {
  const std::string path = RegistrationStateFile();
  if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
    fs::CreateDirectories(path.substr(0, slash), 0700);
  profile::WriteString(path, accountName, "state", state);
  profile::WriteString(path, accountName, "pid", std::to_string(::getpid()));
}

std::string ReadRegistrationState(const std::string& accountName) {
  const std::string path = RegistrationStateFile();
  const std::string state = profile::GetString(path, accountName, "state", "");
  const std::string pid = profile::GetString(path, accountName, "pid", "");
  int n = 0;
  if (state.empty() || std::sscanf(pid.c_str(), "%d", &n) != 1 || n <= 0) return "notrunning";
  if (::kill(n, 0) != 0 && errno != EPERM) return "notrunning";  // that program has gone
  if (state.rfind("failed: ", 0) == 0) {
    const std::string code = state.substr(8, state.find(' ', 8) - 8);
    return "failed/" + code;
  }
  return state;
}

}  // namespace tav::sip
