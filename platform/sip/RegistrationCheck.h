// One registration with an account's registrar, for the owner's "Test" of an account:
// the account's identity and credentials sent from a user agent of its own, bound to
// a free port of the account's listen address (a running account keeps its port).
// The binding it made is removed again at once, and it asks for the shortest
// lifetime, so a check never leaves a second contact behind for long.
//
// Loop thread only; the result is reported on the loop, once, unless the object is
// destroyed first.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/loop/Loop.h"
#include "platform/sip/SipAccountConfig.h"

struct nua_s;
struct nua_handle_s;
struct sip_s;

namespace tav::sip {

class SofiaRoot;

class RegistrationCheck {
 public:
  struct Result {
    bool registered = false;
    int status = 0;    // the registrar's final status; 0 when none came
    std::string text;  // for the owner: "registered (200 OK)", "refused: 403 Forbidden" ...
  };
  using Done = std::function<void(const Result&)>;

  static constexpr int kDefaultTimeoutMs = 15000;
  // The lifetime asked for: the shortest the account settings allow.
  static constexpr int kExpiresS = 60;

  RegistrationCheck(Loop& loop, SipAccountConfig config);
  ~RegistrationCheck();
  RegistrationCheck(const RegistrationCheck&) = delete;
  RegistrationCheck& operator=(const RegistrationCheck&) = delete;

  // Starts the check; false when the account has no registrar (nothing is sent and
  // done is never called). done may destroy this object.
  bool Start(Done done, int timeoutMs = kDefaultTimeoutMs);
  bool Running() const { return nua_ != nullptr && !reported_; }

  // From the stack's callback.
  void OnEvent(int event, int status, const char* phrase, const sip_s* sip);

 private:
  void Finish(Result result);
  void Report();
  void Destroy();

  Loop& loop_;
  SipAccountConfig config_;
  std::shared_ptr<SofiaRoot> root_;
  nua_s* nua_ = nullptr;
  nua_handle_s* handle_ = nullptr;
  Timer timeout_;
  Done done_;
  Result result_;
  int authTries_ = 0;
  bool unregistering_ = false;
  bool finishing_ = false;
  bool shutdownDone_ = false;
  bool reported_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tav::sip
