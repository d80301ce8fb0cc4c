// tavctl mwi [MAILBOX]: what a subscribed SIP phone would be told of each mailbox (or
// the one named), and the subscriptions the running program holds:
//   mailbox NAME
//   Messages-Waiting: yes|no
//   Message-Account: sip:USER@DOMAIN
//   Voice-Message: NEW/OLD
//   subscription ACCOUNT SUBSCRIBER SECONDS-LEFT
// with an empty line between mailboxes. DOMAIN is that of the first SIP device's
// account.
#include "app/Tavctl.h"

#include <ctime>
#include <string>

#include "platform/sip/MessageWaiting.h"
#include "platform/sip/SipAccountConfig.h"
#include "platform/sip/SipMwi.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/Tapi.h"
#include "store/Folders.h"

namespace tav::tavctl {

namespace {

std::string Domain() {
  tapi::DeviceSettings device;
  device.values = {{"provider", "sip"}, {"account", "0"}};
  sip::SipAccountConfig config;
  std::string error;
  sip::ReadAccountConfig(tapi::TelephonyConfigFile(), device, config, error);
  return config.Domain();
}

}  // namespace

int RunMwi(const Args& args) {
  if (args.size() > 1) return Fail("mwi takes at most one MAILBOX");
  const std::vector<sip::MailboxSummary> all = sip::ReadMailboxSummaries(TheFolders().mailboxes);
  bool found = args.empty();
  for (const auto& m : all) found = found || m.mailbox == args[0];
  if (!found) return Fail("no mailbox '" + args[0] + "'");
  const std::string domain = Domain();
  const std::vector<sip::MwiSubscriptionRecord> subs = sip::ReadMwiSubscriptions();
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  bool first = true;
  for (const auto& m : all) {
    if (!args.empty() && m.mailbox != args[0]) continue;
    if (!first) PrintLine("");
    first = false;
    PrintLine("mailbox " + m.mailbox);
    std::string body = sip::MessageSummaryBody(m, domain);
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t end = body.find("\r\n", at);
      PrintLine(body.substr(at, end - at));
      at = end + 2;
    }
    for (const auto& s : subs) {
      if (s.mailbox != m.mailbox) continue;
      const std::int64_t left = s.expiresAtS > now ? s.expiresAtS - now : 0;
      PrintLine("subscription " + s.account + " " + s.subscriber + " " + std::to_string(left));
    }
  }
  return kExitOk;
}

}  // namespace tav::tavctl
