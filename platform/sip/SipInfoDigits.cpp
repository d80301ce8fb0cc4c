/*
 * Finds the one key that a SIP INFO body reports. ParseInfoKey picks the body format by content
 * type and leaves the check of the key text to KeyOf, so both formats accept the same keys.
 */
#include "platform/sip/SipInfoDigits.h"

#include <cctype>
#include <string>

namespace tav::sip {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// "5", "*", "#", "A".."D", or the event numbers 10-15 some phones send.
char KeyOf(std::string_view v) {
  v = Trim(v);
  if (v.size() == 1) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
    if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) return c;
    return 0;
  }
  // Indexes the string by the second digit: "10" gives '*', "11" gives '#', "15" gives 'D'.
  if (v.size() == 2 && v[0] == '1' && v[1] >= '0' && v[1] <= '5') return "*#ABCD"[v[1] - '0'];
  return 0;
}

}  // namespace

char ParseInfoKey(std::string_view contentType, std::string_view body) {
  std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  if (EqualNoCase(type, "application/dtmf")) return KeyOf(body);
  if (!EqualNoCase(type, "application/dtmf-relay")) return 0;
  while (!body.empty()) {
    const std::size_t eol = body.find_first_of("\r\n");
    std::string_view line = body.substr(0, eol);
    // Only one end-of-line character is cut, so "\r\n" leaves an empty line behind; it has no '='
    // and is skipped.
    body = eol == std::string_view::npos ? std::string_view() : body.substr(eol + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The first Signal line decides, even when its value is no key and the result is 0.
    if (EqualNoCase(Trim(line.substr(0, eq)), "signal")) return KeyOf(line.substr(eq + 1));
  }
  return 0;
}

}  // namespace tav::sip
