// E-mail templates: %key% placeholders filled from the `message` section of a
// message's properties file, and the notification built from the subject setting
// and the body template. Pure apart from the INI reads; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tav {

// Looks up a placeholder name (without its '%'); an unknown name gives "".
using TemplateLookup = std::function<std::string(std::string_view name)>;

// Copies every character but '%'. A '%' starts a name that runs to the next '%' (or
// the end of the template) and is replaced by its value, so "%%" gives nothing and a
// lone '%' at the end drops the rest. The result is at most template.size() + 64
// bytes (anything beyond is dropped); a name is cut to 259 bytes, a value to 258.
std::string ExpandTemplate(std::string_view text, const TemplateLookup& lookup);
// Names looked up as keys of the `message` section of messageIni (case ignored).
std::string ExpandTemplate(const std::string& messageIni, std::string_view text);

// CR LF, 31 hyphens, CR LF, "Tavlorn", CR LF, the two web lines, each ending CR LF.
std::string_view NotificationFooter();

struct Notification {
  std::string subject;
  std::string body;
};
// subject: the [email] `subject` setting (of SettingsFile()) expanded; body: the body
// template expanded, followed by NotificationFooter().
Notification ComposeNotification(const std::string& messageIni, std::string_view bodyTemplate);
// The same with the subject template given (for callers that already hold it).
Notification ComposeNotification(const std::string& messageIni, std::string_view subjectTemplate,
                                 std::string_view bodyTemplate);

// The text of "Email Template.txt" in the data folder; "" when missing or unreadable.
std::string ReadEmailTemplate();

}  // namespace tav
