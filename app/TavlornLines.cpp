/*
 * Builds the telephony parts the application runs on: the session factory, the line factory and
 * the two callbacks that forwarding uses. On the way it registers the SIP provider and tells it
 * where registration results and mailbox files belong. TheFolders() is read here, so the data
 * folders must be chosen first. The verbose flag is fixed in the factory and decides whether its
 * sessions carry a stderr trace.
 */
#include "app/TavlornLines.h"

#include "platform/log/Log.h"

#include <cstdio>

#include "engine/LCallSession.h"
#include "engine/SessionTrace.h"

#include "platform/sip/MessageWaiting.h"
#include "platform/sip/SipAccount.h"
#include "platform/sip/SipProvider.h"
#include "store/CallLog.h"
#include "store/Folders.h"
#include "telephony/LTapiLine.h"
#include "telephony/LTapiLineFactory.h"

namespace tav {
namespace {

// --verbose: what each line's session does, on stderr.
class StderrTrace final : public SessionTrace {
 public:
  explicit StderrTrace(int line) : line_(line) {}
  void StateChanged(CallState s) override { Print("state", ToString(s)); }
  void Playing(const std::string& what) override { Print("play", what); }
  void Logged(const std::string& entry) override { Print("log", entry); }
  void Recording(const std::string& path) override { Print("record", path); }
  void MessageStored(const std::string& path) override { Print("stored", path); }
  void MessageDiscarded(const std::string& path) override { Print("discarded", path); }

 private:
  void Print(const char* what, const std::string& text) const {
    log::Printf(log::Level::kTrace, "call", "line%d %s %s", line_, what, text.c_str());
  }
  int line_;
};

// A session and its trace, which must live as long as the session.
class TracedSession final : public LCallSession {
 public:
  explicit TracedSession(int lineNumber) : LCallSession(lineNumber), log_(lineNumber) {
    trace = &log_;
  }
  // log_ is destroyed before the LCallSession part, so the pointer is cleared first; otherwise the
  // base destructor could still report through a dead object.
  ~TracedSession() override { trace = nullptr; }

 private:
  StderrTrace log_;
};

class CallSessions final : public SessionFactory {
 public:
  explicit CallSessions(bool verbose) : verbose_(verbose) {}
  std::unique_ptr<LCallHandler> CreateSession(int lineNumber) override {
    if (verbose_) return std::make_unique<TracedSession>(lineNumber);
    return std::make_unique<LCallSession>(lineNumber);
  }

 private:
  bool verbose_;
};

}  // namespace

std::unique_ptr<SessionFactory> MakeCallSessionFactory(bool verbose) {
  return std::make_unique<CallSessions>(verbose);
}

TavlornTelephony MakeTavlornTelephony(Loop& loop, bool verbose) {
  TavlornTelephony t;
  t.sessions = MakeCallSessionFactory(verbose);
  sip::RegisterSipProvider();
  // The owner reads in the call log whether the provider took the account.
  sip::SetRegistrationObserver([](const std::string& account, const std::string& state) {
    // The bind case comes before the general one because it starts with "failed" too; its prefix
    // is 13 characters long. In the general case the text after the first blank is kept: "failed:
    // 403 Forbidden" logs "403 Forbidden", and a bare "failed" stays whole, since npos + 1 is 0.
    if (state == "registered") {
      WriteCallLog("[Account Registered] " + account);
    } else if (state.starts_with("failed: bind ")) {
      WriteCallLog("[Account Cannot Listen] " + account + " " + state.substr(13));
    } else if (state.starts_with("failed")) {
      WriteCallLog("[Account Refused] " + account + " " + state.substr(state.find(' ') + 1));
    }
  });
  // Phones that subscribe to a mailbox learn of its messages from this folder.
  sip::SetMailboxFolder(TheFolders().mailboxes);
  t.lines = std::make_unique<LTapiLineFactory>(&loop);
  t.forwardOps.isBusy = [](LPhoneLine& line) {
    // A line that is no LTapiLine counts as not busy, and makeCall ignores it. A call still being
    // placed counts as busy even when the line is not open.
    auto* tapi = dynamic_cast<LTapiLine*>(&line);
    return tapi != nullptr && ((tapi->IsOpen() && tapi->HasCall()) || tapi->IsPlacingCall());
  };
  t.forwardOps.makeCall = [](LPhoneLine& line, std::string_view number) {
    if (auto* tapi = dynamic_cast<LTapiLine*>(&line)) tapi->MakeCall(number);
  };
  return t;
}

void ShutDownTelephony() {
  sip::SetRegistrationObserver({});
  LTapiLine::TapiShutdown();
}

}  // namespace tav
