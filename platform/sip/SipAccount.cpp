#include "platform/sip/SipAccount.h"

#include "platform/log/Log.h"

#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/sresolv.h>
#include <sofia-sip/su_tag_io.h>
#include <sofia-sip/su_wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/profile/Profile.h"
#include "platform/sip/SipLine.h"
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

std::function<void(const std::string&, const std::string&)>& RegistrationObserver() {
  static std::function<void(const std::string&, const std::string&)> observer;
  return observer;
}

}  // namespace

SipAccount::SipAccount(Loop& loop, SipAccountConfig config)
    : loop_(loop), config_(std::move(config)), root_(SofiaRoot::For(loop)) {
  for (const std::string& bad : allow_.Parse(config_.allowFrom))
    Log(config_, "allowfrom: '" + bad + "' is neither an address nor a network; ignored");
  allowAll_ = allow_.Empty() && config_.registrar.empty() && config_.outboundProxy.empty();
  registerRetry_ = Timer(loop_, [this] { Register(); });
}

SipAccount::~SipAccount() {
  *alive_ = false;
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
  nua_ = nua_create(root_->root(), StackCallback, this,
                    NUTAG_URL(url.c_str()),
                    SIPTAG_FROM_STR(from.c_str()),
                    NUTAG_M_USERNAME(user.c_str()),
                    NUTAG_ALLOW("INFO"),
                    NUTAG_ALLOW("REFER"),
                    NUTAG_AUTOANSWER(0),
                    NUTAG_AUTOALERT(0),
                    NUTAG_ENABLEMESSAGE(0),
                    SIPTAG_USER_AGENT_STR("Tavlorn"),
                    TAG_IF(!config_.outboundProxy.empty(), NUTAG_PROXY(config_.outboundProxy.c_str())),
                    TAG_IF(!config_.resolvConf.empty(), SRESTAG_RESOLV_CONF(config_.resolvConf.c_str())),
                    TAG_NULL());
  if (nua_ == nullptr) {
    error = config_.Name() + ": cannot listen on " + url + ": " + std::strerror(errno);
    Log(config_, error);
    SetRegistration("stopped");
    return false;
  }
  ++openLines_;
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
  if (registerHandle_ != nullptr) {
    nua_unregister(registerHandle_, TAG_END());
    // The handle goes with the agent's shutdown.
  }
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
  if (allowAll_ || !allow_.Empty()) return;
  // Only the registrar and the proxy may call in: look their addresses up away from
  // the loop (a name lookup may take seconds) and add them when known.
  std::vector<std::string> hosts;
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
      for (const auto& s : found) allow_.AddHostAddress(s);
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

std::string SipAccount::Credentials(const sip_t* sip) const {
  if (config_.password.empty() || sip == nullptr) return {};
  const msg_auth_t* au = sip->sip_www_authenticate != nullptr ? sip->sip_www_authenticate
                                                              : sip->sip_proxy_authenticate;
  if (au == nullptr || au->au_scheme == nullptr) return {};
  const char* realm = msg_params_find(au->au_params, "realm=");
  if (realm == nullptr) return {};
  const std::string user = config_.authUser.empty() ? config_.User() : config_.authUser;
  return std::string(au->au_scheme) + ":" + realm + ":" + user + ":" + config_.password;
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

void SipAccount::DestroyHandleLater(nua_handle_t* nh, HandleMagic* magic) {
  std::weak_ptr<bool> alive = alive_;
  // Marked so that its last events are ignored instead of taken for new requests.
  static HandleMagic gone(HandleMagic::Kind::Gone);
  nua_handle_bind(nh, &gone);
  loop_.Post([nh, magic, alive] {
    if (!alive.expired()) nua_handle_destroy(nh);
    delete magic;
  });
}

void SipAccount::OnIncoming(nua_handle_t* nh, const sip_t* sip) {
  msg_t* request = nua_current_request(nua_);
  su_addrinfo_t* from = request != nullptr ? msg_addrinfo(request) : nullptr;
  if (!allowAll_ && (from == nullptr || !allow_.Allows(from->ai_addr))) {
    char host[NI_MAXHOST] = "?";
    if (from != nullptr)
      ::getnameinfo(from->ai_addr, static_cast<socklen_t>(from->ai_addrlen), host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    Log(config_, std::string("call from ") + host + " refused (not in allowfrom)");
    Reject(nh, SIP_403_FORBIDDEN);
    return;
  }
  for (SipLine* line : lines_) {
    if (line->IsIdle()) {
      line->OnIncoming(nh, sip);
      return;
    }
  }
  Reject(nh, SIP_486_BUSY_HERE);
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
    default:
      break;
  }
  if (magic == nullptr) {
    // Requests outside our dialogs (OPTIONS, a stray INFO or REFER): the stack has
    // answered them; their handles are not kept, or a flood of them would pile up.
    if (nh != nullptr && event != nua_i_error && event < nua_r_set_params && nh != registerHandle_)
      DestroyHandleLater(nh, nullptr);
    return;
  }
  switch (magic->kind) {
    case HandleMagic::Kind::Gone:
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
    ::mkdir(path.substr(0, slash).c_str(), 0700);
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
