// tavctl readnumber: the words that number reading plays for a value.
#include "app/Tavctl.h"

#include "engine/logic/NumberReading.h"

#include <string>

namespace tav::tavctl {

int RunReadNumber(const Args& args) {
  Args positional = args;
  // Drops a single leading "--", which may be given ahead of a type or value that starts with a
  // minus sign.
  if (!positional.empty() && positional[0] == "--") positional.erase(positional.begin());
  if (positional.size() != 2) return Fail("usage: tavctl readnumber TYPE VALUE");
  const std::string& type = positional[0];
  const std::string digits = type.starts_with('-') ? type.substr(1) : type;
  // A minus sign is allowed before the digits. Nine digits are the limit because 999999999 fits an
  // int, while ten could make std::stoi throw.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
    return Fail("bad reading type '" + type + "' (0 Digits, 1 Number, 2 Dollars & Cents, 3 Dollars)");
  const engine::Words words = engine::NumberWords(positional[1], std::stoi(type));
  // A value that yields no words prints nothing and still counts as success.
  if (words.empty()) return kExitOk;
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  PrintLine(line);
  return kExitOk;
}

}  // namespace tav::tavctl
