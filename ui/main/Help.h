// The owner's manual (help/ in the source, share/tavlorn/help when installed): one
// page per help topic, opened in the desktop's browser through platform/shell.
#pragma once

#include <string>

namespace tav::help {

inline constexpr int kContents = 0;
// Topics without a number of their own in the dialogs.
inline constexpr int kMainWindow = 100, kSimulator = 101, kCallLogs = 102, kNewInstallation = 199;

// The folder of the manual: $TAVLORN_HELP_DIR, the installed one beside the program,
// or the source tree's; empty when none has an index.html.
std::string Folder();
// The page of a topic ("index.html" for kContents); empty without a manual.
std::string TopicPath(int topic);
// Opens the topic's page; when it cannot, a box says why and names the page's file
// (as soon as the opener's verdict is in, see shell::OpenDocument).
void OpenTopic(int topic);

}  // namespace tav::help
