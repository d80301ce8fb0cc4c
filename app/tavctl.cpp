// tavctl's entry point: global options, the command table, usage.
#include "app/Tavctl.h"

#include "app/DataFolder.h"
#include "app/Version.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "store/Folders.h"
#include "store/Paths.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iterator>
#include <string>

namespace tav::tavctl {
namespace {

// FindCommand takes the first row that fits, and a row with an empty name fits on its group word
// alone, so such a row must not share its group with named rows placed after it. PrintUsage prints
// the rows in this order.
constexpr Command kCommands[] = {
    {"ini", "get", "FILE SECTION KEY [--type TYPE] [--default VALUE]",
     "print a value of an INI file in the printed form of TYPE", RunIniGet},
    {"ini", "set", "FILE SECTION KEY VALUE [--type TYPE] [--quiet]",
     "write VALUE (given in the printed form of TYPE) in TYPE's written form", RunIniSet, kNoData},
    {"audio", "info", "FILE",
     "print rate, channels, frames, validity, peak and format tag of a WAV or MP3 file",
     RunAudioInfo, kNoData},
    {"audio", "convert", "IN OUT [--rate R] [--channels C] [--bits B] [--format FILE.wff]",
     "convert IN (WAV or MP3) to PCM (default 8000 Hz, mono, 16 bit) or the format of a .wff",
     RunAudioConvert, kNoData},
    {"audio", "alc", "IN OUT", "run the automatic level control of new messages over IN",
     RunAudioAlc, kNoData},
    {"devices", "", "", "list the sound devices, one line out|in ID NAME", RunDevices, kNoData},
    {"lines", "", "", "list the telephony devices, one line INDEX PROVIDER voice|novoice STATE NAME", RunLines, kNoData},
    {"mwi", "", "[MAILBOX]", "print the message-waiting body of each mailbox and the SIP subscriptions the running program holds", RunMwi},
    {"voices", "", "", "list the speech synthesis voices, one line INDEX NAME", RunVoices, kNoData},
    {"say", "", "[--voice N] TEXT OUT.wav",
     "speak TEXT into OUT.wav as a prompt: 8000 Hz, 16 bit, mono", RunSay, kNoData},
    {"notify", "", "", "run one pass of the notification worker: email|ftp PATH sent|failed REASON", RunNotify},
    {"mail", "test", "--to ADDRESS", "send a test notification with the current [email] settings", RunMailTest},
    {"readnumber", "", "TYPE VALUE",
     "print the prompt words that read VALUE: TYPE 0 digits, 1 number, 2 cents, 3 dollars",
     RunReadNumber, kNoData},
    {"ivr", "list", "FILE", "print the records of an IVR program file, one line each; nothing is written",
     RunIvrList, kNoData},
    {"ivr", "load", "FILE [--silent]", "load an IVR program file into the data folder", RunIvrLoad, kNoData},
    {"ivr", "save", "--choices FILE", "save an IVR program file as the choices file FILE ([save] of save.dat) says",
     RunIvrSave},
    {"update", "", "", "run the remote update check once: update none|unchanged|loaded FILE|failed REASON",
     RunUpdate},
    {"call", "", "[--line N] [--caller NUMBER|blocked|outofarea|unknown|unavailable] [--name NAME] [--at \"YYYY-MM-DD HH:MM:SS\"] SCRIPT", "run a scripted test call on a virtual line and print its transcript", RunCall},
    // The data folder, messages and mailboxes from the command line.
    {"folders", "", "", "print the folders in use, one line data|prompts|mailboxes|ogms|logs PATH",
     RunFolders, kNoData},
    {"messages", "", "[MAILBOX]",
     "list the messages, one line MAILBOX NUMBER DATE TIME SECONDS new|read CID NAME", RunMessages},
    {"message", "play", "MAILBOX NUMBER [--out FILE.wav]",
     "play a message on the play device, or write a copy of it to FILE.wav", RunMessagePlay},
    {"message", "delete", "MAILBOX NUMBER", "delete a message (its audio and properties)",
     RunMessageDelete},
    {"mailbox", "set", "MAILBOX [--access-code CODE] [--remote-access on|off] [--email ADDRESS]",
     "set a mailbox's access code, remote access and e-mail address", RunMailboxSet},
    {"mailbox", "unlock", "NAME", "lift the lockout of the mailbox's remote access after wrong access codes", RunMailboxUnlock},
};

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: tavctl [--data DIR] COMMAND ...\n"
      "       tavctl -h | --help | -V | --version\n"
      "\n"
      "  --data DIR  use DIR as the data folder (subfolders \"System Prompts/\",\n"
      "              \"MailBoxes/\", \"OGMs/\", \"Logs/\"); without it the registered\n"
      "              folders are used, or $XDG_DATA_HOME/tavlorn/ (~/.local/share/tavlorn/),\n"
      "              as tavlorn does. Commands that read data refuse a folder that does\n"
      "              not exist or holds neither settings.ini nor an OGM\n"
      "\n"
      "commands:\n",
      to);
  // The command list comes from the table, so a new row shows up in the usage by itself. Empty
  // parts add no space: "ini", "get" and the synopsis give "ini get FILE ...", while "devices"
  // stands alone.
  for (const Command& c : kCommands) {
    std::string words(c.group);
    if (!c.name.empty()) words += " " + std::string(c.name);
    if (!c.synopsis.empty()) words += " " + std::string(c.synopsis);
    std::fprintf(to, "  %s\n      %.*s\n", words.c_str(),
                 static_cast<int>(c.summary.size()), c.summary.data());
  }
  std::fputs(
      "\n"
      "TYPE is one of (printed form / written form):\n"
      "  text      the text as it stands\n"
      "  int       decimal integer\n"
      "  bool      true or false / \"true\", \"false\"\n"
      "  tod       seconds since midnight / \"HH:MM:SS\"\n"
      "  datetime  local seconds since 1970, 0 = not set / \"DD/MM/YY-HH:MM:SS\", 0 empty\n"
      "  db        -127 (silence) to 127 / \"NdB\", \"--dB\"\n"
      "  timepos   1/10000 s / \" H:MM:SS.FFFF\"\n"
      "\n"
      "Files that are not data-folder files (audio, say, call scripts) are taken from the\n"
      "current folder; the FILE of ini get/set is taken inside the data folder.\n"
      "\n"
      "exit status: 0 success, 2 bad arguments or a file that cannot be read or written\n",
      to);
}

// A command is one word ("voices") or a group and a name ("ini get"); *used is the
// number of words it takes.
const Command* FindCommand(const Args& words, std::size_t* used) {
  // "say hello" matches on the first word and sets *used to 1; "ini get x" needs both words and
  // sets it to 2. When nothing fits, *used is left untouched.
  for (const Command& c : kCommands) {
    if (words.empty() || words[0] != c.group) continue;
    if (c.name.empty()) {
      *used = 1;
      return &c;
    }
    // A group word without its name, or with a wrong one, passes by every row and ends in nullptr;
    // Main then tells the two cases apart for its message.
    if (words.size() >= 2 && words[1] == c.name) {
      *used = 2;
      return &c;
    }
  }
  return nullptr;
}

bool IsKnownGroup(std::string_view word) {
  for (const Command& c : kCommands) {
    if (word == c.group) return true;
  }
  return false;
}

// Global options come first, then the command lookup, then the data folder, then the run. With the
// lookup ahead of the folder, a mistyped command is reported as such even where no data folder can
// be found.
int Main(int argc, char** argv) {
  log::SetProgramName("tavctl");
  Args words(argv + 1, argv + argc);
  // A bare call is an error, so the usage goes to stderr with a failing status; asking for help
  // prints the same text to stdout and succeeds.
  if (words.empty()) {
    PrintUsage(stderr);
    return kExitError;
  }
  std::string dataFolder;
  bool haveData = false;
  std::size_t i = 0;
  // Only options ahead of the command word are read here. In "--data /d say --voice 1 hi o.wav"
  // the loop stops at "say" with i at 2, and --voice is left for RunSay.
  while (i < words.size() && words[i].starts_with("-")) {
    const std::string& w = words[i];
    if (w == "--help" || w == "-h") {
      PrintUsage(stdout);
      return kExitOk;
    }
    if (w == "--version" || w == "-V") {
      PrintLine("tavctl " + VersionText());
      return kExitOk;
    }
    if (w == "--data") {
      if (i + 1 >= words.size()) return Fail("--data needs a folder");
      dataFolder = words[i + 1];
      i += 2;
    } else if (w.starts_with("--data=")) {
      dataFolder = w.substr(7);
      i += 1;
    } else {
      return Fail("unknown option '" + w + "' (see tavctl --help)");
    }
    // Holds for both spellings. An empty name would otherwise pass through CurrentPath as the
    // current folder plus '/', and the command would work on whatever folder it was started in.
    // When --data is repeated, the last one counts.
    if (dataFolder.empty()) return Fail("--data needs a folder");
    haveData = true;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  if (words.empty()) return Fail("no command given (see tavctl --help)");
  // Not a table row: it is answered before a data folder is chosen, so it works without one.
  if (words[0] == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }

  std::size_t used = 0;
  const Command* command = FindCommand(words, &used);
  if (command == nullptr) {
    if (IsKnownGroup(words[0])) {
      return Fail(words.size() < 2 ? "'" + words[0] + "' needs a subcommand (see tavctl --help)"
                                   : "unknown command '" + words[0] + " " + words[1] +
                                         "' (see tavctl --help)");
    }
    return Fail("unknown command '" + words[0] + "' (see tavctl --help)");
  }

  if (haveData) {
    if (dataFolder.size() >= kMaxPathChars) return Fail("the data folder path is too long");
    // Relative to where tavctl was started, as every path it is given.
    UseDataFolder(CurrentPath(dataFolder));
  } else if (!ChooseDataFolder("")) {
    return Fail("no data folder: neither $XDG_DATA_HOME nor $HOME is set (give --data DIR)");
  }
  // CheckDataFolder has already printed its reason, so only the status is passed on. The check
  // comes after the folder is set because it looks at TheFolders().
  if (command->readsData && !CheckDataFolder()) return kExitError;
  // The handler gets only what follows its own words: for "ini get F S K" used is 2 and it sees F,
  // S and K.
  return command->run(Args(words.begin() + static_cast<std::ptrdiff_t>(used), words.end()));
}

}  // namespace

int Fail(std::string_view message) {
  std::fprintf(stderr, "tavctl: %.*s\n", static_cast<int>(message.size()), message.data());
  return kExitError;
}

void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Keeps a mistyped --data from being taken for a data folder without contents: the folder must
// exist and hold the settings file or at least one OGM. On false the reason is already on stderr.
bool CheckDataFolder() {
  const std::string& data = TheFolders().data;
  if (!fs::IsDirectory(data)) {
    Fail("no data folder " + data + " (start tavlorn once, or give --data DIR)");
    return false;
  }
  if (fs::IsFile(SettingsFile())) return true;
  // The pattern is glued straight onto the path, so ogms has to end in '/'. A directory called
  // something.ini does not count as an OGM.
  for (const fs::FindEntry& e : fs::FindFiles(TheFolders().ogms + "*.ini")) {
    if (!e.isDirectory) return true;
  }
  Fail(data + " is not a Tavlorn data folder: it has no settings.ini and no OGMs");
  return false;
}

// Nothing is normalised: from /home/x, "../a" becomes "/home/x/../a". If the current folder cannot
// be read, the result is "./" plus the name, still relative to it.
std::string CurrentPath(std::string_view file) {
  if (file.starts_with("/")) return std::string(file);
  char buf[PATH_MAX];
  const std::string cwd = ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
  return cwd + "/" + std::string(file);
}

int RunFolders(const Args& args) {
  if (!args.empty()) return Fail("usage: tavctl folders");
  const Folders& f = TheFolders();
  PrintLine("data " + f.data);
  PrintLine("prompts " + f.prompts);
  PrintLine("mailboxes " + f.mailboxes);
  PrintLine("ogms " + f.ogms);
  PrintLine("logs " + f.logs);
  return kExitOk;
}

std::string DataPath(std::string_view file) {
  // Joined without a separator, so the data path has to end in '/'; an absolute name is used as it
  // is.
  std::string path = file.starts_with("/") ? std::string(file)
                                           : TheFolders().data + std::string(file);
  // Cutting a path here would silently name another file.
  if (path.size() > kMaxPathChars) {
    // The empty result means failure with the message already printed; a caller must test for it
    // before opening anything.
    Fail("path longer than 259 characters: " + path);
    return {};
  }
  return path;
}

}  // namespace tav::tavctl

int main(int argc, char** argv) {
  const int status = tav::tavctl::Main(argc, argv);
  // Output to a pipe or file is buffered, so a full disk may only show up at this flush. It runs
  // whatever the status was, but an error status from the command is kept.
  if (std::fflush(stdout) != 0 && status == tav::tavctl::kExitOk) {
    return tav::tavctl::Fail("cannot write the output");
  }
  return status;
}
