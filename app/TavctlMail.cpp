// tavctl notify and mail test: the notification worker's pass in the foreground, and
// a test mail with the current e-mail settings.
#include "app/Tavctl.h"

#include "mailbox/NotifyPass.h"
#include "mailbox/SmtpMailTest.h"

#include <iostream>

namespace tav::tavctl {

int RunNotify(const Args& args) {
  if (!args.empty()) return Fail("notify takes no arguments");
  return RunNotifyPass(std::cout);
}

int RunMailTest(const Args& args) {
  std::string to;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--to" && i + 1 < args.size()) {
      to = args[++i];
    } else if (args[i].starts_with("--to=")) {
      to = args[i].substr(5);
    } else {
      return Fail("mail test takes --to ADDRESS (got '" + args[i] + "')");
    }
  }
  if (to.empty()) return Fail("mail test needs --to ADDRESS");
  return tav::RunMailTest(to, std::cout, std::cerr);
}

}  // namespace tav::tavctl
