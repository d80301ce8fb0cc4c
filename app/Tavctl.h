// tavctl: the system's operations for scripting and testing. Each command is one row
// of the command table (tavctl.cpp) and a function that gets the words after the
// command's own and returns the exit status.
//
// Exit status: 0 success, 2 bad arguments or a file that cannot be read or written
// (with one line "tavctl: ..." on stderr). Output lines end with "\n".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tav::tavctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 2;

using Args = std::vector<std::string>;

struct Command {
  std::string_view group;     // "ini"
  std::string_view name;      // "get"
  std::string_view synopsis;  // what follows "tavctl [--data DIR] ini get"
  std::string_view summary;
  int (*run)(const Args& args);
  // The command reads the data folder: it must be one (exit 2 otherwise). Commands
  // that work on files they are given, or only write, say false.
  bool readsData = true;
};

inline constexpr bool kNoData = false;

// "DIR is not a data folder" (on stderr, returns false) unless the data folder exists
// and holds settings.ini or an OGM.
bool CheckDataFolder();

// FILE as given on the command line for a file that is not a data-folder file: an
// absolute path as it stands, a relative one from the current folder.
std::string CurrentPath(std::string_view file);

// Prints "tavctl: message" on stderr and returns kExitError.
int Fail(std::string_view message);
// Writes text and "\n" to stdout.
void PrintLine(std::string_view text);

// FILE as given on the command line: an absolute path as it stands, a relative one
// inside the data folder. Empty (after a message) when the result would be too long.
std::string DataPath(std::string_view file);

// ini get / ini set (TavctlIni.cpp).
int RunIniGet(const Args& args);
int RunIniSet(const Args& args);

// audio info / convert / alc (TavctlAudio.cpp).
int RunAudioInfo(const Args& args);
int RunAudioConvert(const Args& args);
int RunAudioAlc(const Args& args);

// devices (TavctlDevices.cpp).
int RunDevices(const Args& args);
int RunLines(const Args& args);  // TavctlLines.cpp
int RunMwi(const Args& args);    // TavctlMwi.cpp

// voices / say (TavctlSpeech.cpp).
int RunVoices(const Args& args);
int RunSay(const Args& args);

// notify / mail test (TavctlMail.cpp): exit status 1 when a mail or upload failed.
int RunNotify(const Args& args);
int RunMailTest(const Args& args);

// folders (tavctl.cpp): the data folder and its four subfolders.
int RunFolders(const Args& args);

// messages / message play / message delete (TavctlMessages.cpp).
int RunMessages(const Args& args);
int RunMessagePlay(const Args& args);
int RunMessageDelete(const Args& args);
// mailbox set (TavctlMailboxSet.cpp).
int RunMailboxSet(const Args& args);

// readnumber (TavctlReadNumber.cpp).
int RunReadNumber(const Args& args);

// call (TavctlCall.cpp): exit status 1 when the call did not end.
int RunCall(const Args& args);

// mailbox unlock (TavctlMailbox.cpp).
int RunMailboxUnlock(const Args& args);
// ivr list / load / save and update (TavctlIvr.cpp): exit status 1 when the file is
// damaged, the load or save did not complete, or the update failed.
int RunIvrList(const Args& args);
int RunIvrLoad(const Args& args);
int RunIvrSave(const Args& args);
int RunUpdate(const Args& args);

}  // namespace tav::tavctl
