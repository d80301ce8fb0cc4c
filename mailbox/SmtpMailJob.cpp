/*
 * Gathers the [email] settings of one INI file into the value a mail is sent from. MakeMailJob
 * moves the caller's texts into the job, adds sender and host, and calls ReadSmtpOptions for the
 * transport part, which turns the security word into an enum. The one piece of state kept here
 * between calls is the flag that limits the password file warning to once per process.
 */
#include "mailbox/SmtpMailJob.h"

#include "platform/log/Log.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>

#include "platform/fs/Fs.h"

namespace tav {

SmtpSecurity ParseSmtpSecurity(std::string_view text) {
  // strcasecmp needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string t(text);
  if (strcasecmp(t.c_str(), "starttls") == 0) return SmtpSecurity::StartTls;
  if (strcasecmp(t.c_str(), "tls") == 0) return SmtpSecurity::Tls;
  return SmtpSecurity::None;
}

std::string_view ToString(SmtpSecurity security) {
  switch (security) {
    case SmtpSecurity::StartTls: return "starttls";
    case SmtpSecurity::Tls: return "tls";
    case SmtpSecurity::None: break;
  }
  return "none";
}

namespace {

// The password sits in the settings file as typed; say so once when others can read it.
void WarnIfPasswordReadable(const std::string& settingsFile) {
  static std::atomic<bool> warned{false};
  struct stat st {};
  const std::string path = fs::Resolve(settingsFile);
  // A file that cannot be examined gives no warning. Mode 0644 has the group and other read bits
  // and goes on; 0600 has neither and returns.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  // exchange hands back the old value, so of several threads just one sees false and logs. It
  // comes after the mode test so that a private file does not use up the single warning.
  if (warned.exchange(true)) return;
  log::Warning("smtp", path + " holds [email] smtppass and can be read by other users (chmod 600 it)");
}

}  // namespace

SmtpOptions ReadSmtpOptions(const std::string& settingsFile) {
  SmtpOptions o;
  o.port = Read(settingsFile, keys::kEmailSmtpPort);
  o.security = ParseSmtpSecurity(Read(settingsFile, keys::kEmailSmtpSecurity));
  o.user = Read(settingsFile, keys::kEmailSmtpUser);
  o.password = Read(settingsFile, keys::kEmailSmtpPass);
  o.caFile = Read(settingsFile, keys::kEmailSmtpCaFile);
  if (!o.password.empty()) WarnIfPasswordReadable(settingsFile);
  return o;
}

MailJob MakeMailJob(const std::string& settingsFile, std::string to, std::string subject,
                    std::string body, std::vector<std::string> attachments) {
  MailJob job;
  job.to = std::move(to);
  job.from = Read(settingsFile, keys::kEmailFromEmail);
  job.subject = std::move(subject);
  job.body = std::move(body);
  job.attachments = std::move(attachments);
  job.mailHost = Read(settingsFile, keys::kEmailMailHost);
  job.smtp = ReadSmtpOptions(settingsFile);
  return job;
}

}  // namespace tav
