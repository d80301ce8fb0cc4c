// The "sip" telephony provider: makes a SipLine for each telephony.ini device with
// provider=sip, sharing one SipAccount (one user agent, one listen port) among the
// devices of the same account.
#pragma once

#include <memory>

#include "platform/tapi/Provider.h"

namespace tav::sip {

// Registers the provider with the TAPI core (once; later calls do nothing). The
// program calls it before the first lineInitialize.
void RegisterSipProvider();

std::shared_ptr<tapi::Provider> MakeSipProvider();

// Lines a fresh installation gets.
inline constexpr int kDefaultLines = 4;

}  // namespace tav::sip
