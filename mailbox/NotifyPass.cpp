#include "mailbox/NotifyPass.h"

#include "mailbox/NotificationDispatcher.h"

namespace tav {

int RunNotifyPass(std::ostream& out) {
  NotificationDispatcher dispatcher;
  bool anyFailed = false;
  dispatcher.SetReport([&](const DispatchOutcome& o) {
    out << (o.kind == DispatchOutcome::Kind::Email ? "email " : "ftp ") << o.iniPath
        << (o.sent ? " sent" : " failed");
    if (!o.sent && !o.reason.empty()) out << ' ' << o.reason;
    out << '\n';
    out.flush();
    anyFailed = anyFailed || !o.sent;
  });
  // Whatever is due, also in mailboxes an earlier failure left unflagged.
  dispatcher.RunPass([] { return false; }, true);
  return anyFailed ? 1 : 0;
}

}  // namespace tav
