/*
 * Sends one test mail with the current settings and prints how it went. RunMailTest expands the
 * subject and body templates with sample values, then either hands the texts to the mail program
 * or builds a MailJob for the SMTP client. On the SMTP path a PrintingObserver writes status and
 * error texts to the same stream, between the "via" line and the closing "sent" or "failed".
 */
#include "mailbox/SmtpMailTest.h"

#include "mailbox/MapiMail.h"
#include "mailbox/SmtpClient.h"
#include "mailbox/Template.h"
#include "store/Folders.h"

#include <strings.h>

#include <ctime>
#include <utility>
#include <vector>

namespace tav {
namespace {

// Each line is flushed at once, so the texts appear while the send still blocks. The stream is
// held by reference and must outlive the observer.
class PrintingObserver final : public MailObserver {
 public:
  explicit PrintingObserver(std::ostream& out) : out_(out) {}
  bool ShouldStop() override { return false; }
  void Status(std::string_view text, int) override { out_ << "status: " << text << "\n" << std::flush; }
  void Progress(double) override {}
  void Error(std::string_view text) override { out_ << "error: " << text << "\n" << std::flush; }

 private:
  std::ostream& out_;
};

// The values a recorded message would hold, for the placeholders of the templates.
TemplateLookup SampleMessage() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's struct, so no static buffer is shared with other threads.
  localtime_r(&now, &tm);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  std::vector<std::pair<std::string, std::string>> values = {
      {"mailboxname", "Test"}, {"cid", "0000000000"}, {"callername", "Test Message"},
      {"date", date},          {"time", time},        {"read", "false"}};
  // The lambda owns the values, because the lookup is used after this function has returned.
  return [values = std::move(values)](std::string_view name) {
    // Lengths are compared first, since name is not terminated and strncasecmp alone would accept
    // a prefix: "CID" finds cid, "c" does not find callername.
    for (const auto& [k, v] : values)
      if (k.size() == name.size() && strncasecmp(k.c_str(), name.data(), name.size()) == 0) return v;
    return std::string();
  };
}

}  // namespace

int RunMailTest(std::string_view to, std::ostream& out, std::ostream& err) {
  if (to.empty()) {
    err << "tavctl: mail test needs --to ADDRESS\n";
    return 2;
  }
  const std::string settings = SettingsFile();
  const TemplateLookup lookup = SampleMessage();
  const std::string subject = ExpandTemplate(Read(settings, keys::kEmailSubject), lookup);
  // The footer is added after expansion, so the template's length limit cannot cut it.
  const std::string body = ExpandTemplate(ReadEmailTemplate(), lookup) + std::string(NotificationFooter());

  if (Read(settings, keys::kEmailUseMapi)) {
    const std::string program = Read(settings, keys::kEmailSendmail);
    out << "via sendmail " << program << "\n";
    out << "status: Handing the mail to the mail program\n" << std::flush;
    // Stays false when no mail program is available, so that case also ends in "failed" and exit
    // code 1.
    bool ok = false;
    if (!IsMailClientAvailable()) {
      out << "error: No mail program at \"" << program << "\" (set [email] sendmail, or usemapi=false)\n";
    } else if (!(ok = SendMapiMail(std::string(to), subject, body, std::nullopt))) {
      out << "error: The mail program did not accept the message\n";
    }
    out << (ok ? "sent" : "failed") << "\n";
    return ok ? 0 : 1;
  }

  MailJob job = MakeMailJob(settings, std::string(to), subject, body, {});
  // Tested before the "via smtp" line is printed: a missing host leaves out empty and gives 2, not
  // the 1 of a failed send.
  if (job.mailHost.empty()) {
    err << "tavctl: no mail host: set [email] mailhost in " << settings << " (or usemapi=true)\n";
    return 2;
  }
  out << "via smtp " << job.mailHost << " port " << job.smtp.port << " security "
      << ToString(job.smtp.security);
  if (!job.smtp.user.empty()) out << " login " << job.smtp.user;
  out << "\n" << std::flush;
  PrintingObserver observer(out);
  const bool ok = SendSmtpMail(job, observer);
  out << (ok ? "sent" : "failed") << "\n";
  return ok ? 0 : 1;
}

}  // namespace tav
