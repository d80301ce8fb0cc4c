/*
 * Fills %name% placeholders and builds notification mails from the result. One scanner does all
 * expansion through a lookup function; the overload for a message file wraps an INI read in such a
 * function. ComposeNotification runs subject and body through it and then adds the footer, which
 * is therefore outside the length limit.
 */
#include "mailbox/Template.h"

#include "mailbox/MailboxKeys.h"
#include "platform/thread/WholeFile.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"

namespace tav {
namespace {

constexpr std::size_t kSlackBytes = 64;
constexpr std::size_t kMaxNameBytes = 259;
constexpr std::size_t kMaxValueBytes = 258;

constexpr std::string_view kFooter =
    "\r\n"
    "-------------------------------\r\n"
    "Tavlorn\r\n"
    "telephone answering and voice response\r\n";

}  // namespace

std::string ExpandTemplate(std::string_view text, const TemplateLookup& lookup) {
  const std::size_t limit = text.size() + kSlackBytes;
  std::string out;
  out.reserve(limit);
  auto append = [&](std::string_view piece) {
    // A piece that crosses the limit is cut, not refused: a 10-byte template allows 74 bytes, so
    // with 70 used a 10-byte value adds its first 4.
    if (out.size() < limit) out.append(piece.substr(0, limit - out.size()));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t pct = text.find('%', i);
    if (pct == std::string_view::npos) {
      append(text.substr(i));
      break;
    }
    append(text.substr(i, pct - i));
    std::size_t end = text.find('%', pct + 1);
    // An unclosed name runs to the end: "Hi %cid" looks up cid, and i then passes text.size() and
    // ends the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view name = text.substr(pct + 1, end - pct - 1).substr(0, kMaxNameBytes);
    // "%%" gives an empty name, and calling an empty lookup would throw; both insert nothing.
    if (!name.empty() && lookup) {
      const std::string value = lookup(name);
      // The value is not scanned again, so a '%' inside a caller's name stays as it is.
      append(std::string_view(value).substr(0, kMaxValueBytes));
    }
    // Continues after the closing '%' even when the name was cut. In "a%cid%b" pct is 1 and end is
    // 5, so copying resumes at 6 with "b".
    i = end + 1;
  }
  return out;
}

std::string ExpandTemplate(const std::string& messageIni, std::string_view text) {
  return ExpandTemplate(text, [&](std::string_view name) {
    return GetString(messageIni, keys::kMessageSection, name, "");
  });
}

std::string_view NotificationFooter() { return kFooter; }

Notification ComposeNotification(const std::string& messageIni, std::string_view subjectTemplate,
                                 std::string_view bodyTemplate) {
  Notification n;
  n.subject = ExpandTemplate(messageIni, subjectTemplate);
  n.body = ExpandTemplate(messageIni, bodyTemplate);
  n.body += kFooter;
  return n;
}

Notification ComposeNotification(const std::string& messageIni, std::string_view bodyTemplate) {
  return ComposeNotification(messageIni, Read(SettingsFile(), keys::kEmailSubject), bodyTemplate);
}

std::string ReadEmailTemplate() {
  return ReadWholeFile(AppendPath(TheFolders().data, "Email Template.txt")).value_or("");
}

}  // namespace tav
