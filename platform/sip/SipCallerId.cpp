/*
 * Picks the caller's number and name for an incoming call, or decides that both stay hidden.
 * MakeCallerId chooses one identity, cleans its texts with CleanIdText, then tests them and the
 * Privacy values before it copies anything into the result. The tests run on cleaned text, so
 * escapes or control characters in "anonymous" do not get past them.
 */
#include "platform/sip/SipCallerId.h"

#include <cctype>
#include "platform/text/Ascii.h"

namespace tav::sip {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-cases the header and tests it value by value, with blanks trimmed: "none; ID" gives "none"
// and then "id", which hides the caller.
bool PrivacyHidesId(std::string_view privacy) {
  const std::string p = text::AsciiLower(privacy);
  std::size_t start = 0;
  // The last value sets end to p.size(), so start becomes size + 1 and the loop stops. An empty
  // header is one empty value and hides nothing.
  while (start <= p.size()) {
    std::size_t end = p.find_first_of(";,", start);
    if (end == std::string::npos) end = p.size();
    std::string_view v = std::string_view(p).substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (v == "id" || v == "header" || v == "user") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string CleanIdText(std::string_view text, bool unescape) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Needs two characters after the '%'; a cut-off or non-hex escape stays as written. "%41"
    // gives 4 * 16 + 1 = 65, 'A'. Decoding comes before the control test, so "%0A" is dropped too.
    if (unescape && c == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out += c;
  }
  // Quotes and surrounding blanks of a display name.
  while (!out.empty() && (out.front() == ' ' || out.front() == '"')) out.erase(out.begin());
  while (!out.empty() && (out.back() == ' ' || out.back() == '"')) out.pop_back();
  return out;
}

SipCallerIdResult MakeCallerId(const SipCallerIdInput& in) {
  const SipIdentity& id = in.haveAsserted && !in.asserted.user.empty() ? in.asserted : in.from;
  SipCallerIdResult r;
  const std::string number = CleanIdText(id.user, true);
  std::string name = CleanIdText(id.display, false);
  // An asserted identity without a name borrows the From's name; the address comparison tells
  // which identity was chosen.
  if (name.empty() && in.haveAsserted && &id != &in.from) name = CleanIdText(in.from.display, false);
  const std::string lowerNumber = text::AsciiLower(number);
  const bool anonymous = lowerNumber == "anonymous" || text::AsciiLower(id.host) == "anonymous.invalid" ||
                         text::AsciiLower(name) == "anonymous";
  // Returns before number or name is set, so a blocked result carries neither.
  if (anonymous || PrivacyHidesId(in.privacy)) {
    r.flags = tapi::LINECALLPARTYID_BLOCKED;
    return r;
  }
  if (number.empty()) {
    r.flags = tapi::LINECALLPARTYID_UNAVAIL;
  } else {
    r.flags = tapi::LINECALLPARTYID_ADDRESS;
    r.number = number;
  }
  if (!name.empty()) {
    r.flags |= tapi::LINECALLPARTYID_NAME;
    r.name = name;
  }
  return r;
}

}  // namespace tav::sip
