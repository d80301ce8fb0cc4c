#include "app/TavlornLines.h"

#include "engine/LCallSession.h"

#if TAV_HAVE_TAPI_LINES
#include "telephony/LTapiLine.h"
#include "telephony/LTapiLineFactory.h"
#endif

namespace tav {
namespace {

class CallSessions final : public SessionFactory {
 public:
  std::unique_ptr<LCallHandler> CreateSession(int lineNumber) override {
    return std::make_unique<LCallSession>(lineNumber);
  }
};

#if !TAV_HAVE_TAPI_LINES
// Built without the telephony service: no device, so no lines.
class NoLines final : public LineFactory {
 public:
  bool TapiInit() override { return false; }
  int DeviceCount() override { return 0; }
  bool IsVoiceLine(int) override { return false; }
  std::unique_ptr<LPhoneLine> CreateLine() override { return nullptr; }
  bool OpenLine(LPhoneLine&, int, int) override { return false; }
};
#endif

}  // namespace

std::unique_ptr<SessionFactory> MakeCallSessionFactory() { return std::make_unique<CallSessions>(); }

TavlornTelephony MakeTavlornTelephony(Loop& loop) {
  TavlornTelephony t;
  t.sessions = MakeCallSessionFactory();
#if TAV_HAVE_TAPI_LINES
  t.lines = std::make_unique<LTapiLineFactory>(&loop);
  t.haveLines = true;
  t.forwardOps.isBusy = [](LPhoneLine& line) {
    auto* tapi = dynamic_cast<LTapiLine*>(&line);
    return tapi != nullptr && ((tapi->IsOpen() && tapi->HasCall()) || tapi->IsPlacingCall());
  };
  t.forwardOps.makeCall = [](LPhoneLine& line, std::string_view number) {
    if (auto* tapi = dynamic_cast<LTapiLine*>(&line)) tapi->MakeCall(number);
  };
#else
  (void)loop;
  t.lines = std::make_unique<NoLines>();
#endif
  return t;
}

void ShutDownTelephony() {
#if TAV_HAVE_TAPI_LINES
  LTapiLine::TapiShutdown();
#endif
}

}  // namespace tav
