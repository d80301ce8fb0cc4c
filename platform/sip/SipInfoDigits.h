// Keys sent in SIP INFO bodies: "application/dtmf-relay" ("Signal=5\r\nDuration=160")
// and "application/dtmf" (the key alone). Outside input: anything else gives 0.
#pragma once

#include <string_view>

namespace tav::sip {

// The key character ('0'-'9', '*', '#', 'A'-'D') of an INFO body, or 0 when the
// content type is not a key type or the body names no key. Content type compared
// without case and parameters.
char ParseInfoKey(std::string_view contentType, std::string_view body);

}  // namespace tav::sip
