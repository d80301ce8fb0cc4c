// tavctl lines: the telephony devices as lineInitialize numbers them, one line each:
//   INDEX PROVIDER voice|novoice STATE NAME
// STATE is the SIP account's registration state as the running program recorded it
// ("-" for other providers); a device that has no line shows "-" for what it lacks
// and its reason in brackets as NAME.
#include "app/Tavctl.h"

#include <string>

#include "platform/loop/VirtualLoop.h"
#include "platform/sip/SipAccount.h"
#include "platform/sip/SipProvider.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/Tapi.h"

namespace tav::tavctl {

int RunLines(const Args& args) {
  if (!args.empty()) return Fail("lines takes no arguments");
  sip::RegisterSipProvider();
  VirtualLoop loop;
  Loop* previous = Loop::Current();
  Loop::SetCurrent(&loop);
  tapi::HLINEAPP app = 0;
  tapi::DWORD count = 0;
  if (tapi::lineInitialize(&app, &loop, [](tapi::DWORD, tapi::DWORD, tapi::DWORD_PTR, tapi::DWORD_PTR,
                                           tapi::DWORD_PTR, tapi::DWORD_PTR) {},
                           "tavctl", &count) != 0) {
    Loop::SetCurrent(previous);
    return Fail("the telephony devices cannot be read");
  }
  for (tapi::DWORD dev = 0; dev < count; ++dev) {
    const auto config = tapi::DeviceConfig(dev);
    const std::string provider = config && !config->provider.empty() ? config->provider : "-";
    std::string name;
    bool voice = false;
    tapi::DWORD version = 0;
    tapi::LINEEXTENSIONID ext{};
    if (tapi::DeviceLine(dev) != nullptr && tapi::lineNegotiateAPIVersion(app, dev, 0x10004, 0x10004, &version, &ext) == 0) {
      alignas(tapi::LINEDEVCAPS) char buffer[1264] = {};
      auto* caps = reinterpret_cast<tapi::LINEDEVCAPS*>(buffer);
      caps->dwTotalSize = sizeof buffer;
      if (tapi::lineGetDevCaps(app, dev, version, 0, caps) == 0) {
        name = std::string(tapi::FieldText(caps, caps->dwLineNameSize, caps->dwLineNameOffset));
        voice = (caps->dwMediaModes & tapi::LINEMEDIAMODE_AUTOMATEDVOICE) != 0;
      }
    }
    if (tapi::DeviceLine(dev) == nullptr) name = "(" + tapi::DeviceError(dev) + ")";
    std::string state = "-";
    if (provider == "sip" && tapi::DeviceLine(dev) != nullptr)
      state = sip::ReadRegistrationState("account" + config->Get("account", "0"));
    PrintLine(std::to_string(dev) + " " + provider + " " + (voice ? "voice" : "novoice") + " " + state + " " + name);
  }
  tapi::lineShutdown(app);
  Loop::SetCurrent(previous);
  return kExitOk;
}

}  // namespace tav::tavctl
