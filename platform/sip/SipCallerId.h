// Caller ID of an incoming INVITE, from the header values Sofia has parsed: the
// P-Asserted-Identity when the network gives one (it is what a trusted proxy vouches
// for), otherwise the From. The user part is the number, the display name the name.
// "anonymous" users and Privacy: id (or header) give BLOCKED; no user part gives
// UNAVAILABLE. Control characters are removed, since the texts reach the call log,
// the caller-ID pop-up and plug-in command lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/tapi/Tapi.h"

namespace tav::sip {

struct SipIdentity {
  std::string display;  // as in the header, quotes removed
  std::string user;     // the URI's user part (a tel: URI's number)
  std::string host;
};

struct SipCallerIdInput {
  SipIdentity from;
  bool haveAsserted = false;
  SipIdentity asserted;
  std::string privacy;  // the Privacy header's values, ";"-separated, or empty
};

struct SipCallerIdResult {
  tapi::DWORD flags = 0;  // LINECALLPARTYID_*
  std::string number;
  std::string name;
};

SipCallerIdResult MakeCallerId(const SipCallerIdInput& in);

// Removes control characters (below 0x20 and 0x7f) and unescapes %XX in URI parts.
std::string CleanIdText(std::string_view text, bool unescape);

}  // namespace tav::sip
