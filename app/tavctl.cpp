// tavctl's entry point: global options, the command table, usage.
#include "app/Tavctl.h"

#include "store/Folders.h"
#include "store/Paths.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace tav::tavctl {
namespace {

constexpr Command kCommands[] = {
    {"ini", "get", "FILE SECTION KEY [--type TYPE] [--default VALUE]",
     "print a value of an INI file in the printed form of TYPE", RunIniGet},
    {"ini", "set", "FILE SECTION KEY VALUE [--type TYPE]",
     "write VALUE (given in the printed form of TYPE) in TYPE's written form", RunIniSet},
    {"audio", "info", "FILE",
     "print rate, channels, frames, validity, peak and format tag of a WAV or MP3 file",
     RunAudioInfo},
    {"audio", "convert", "IN OUT [--rate R] [--channels C] [--bits B] [--format FILE.wff]",
     "convert IN (WAV or MP3) to PCM (default 8000 Hz, mono, 16 bit) or the format of a .wff",
     RunAudioConvert},
    {"audio", "alc", "IN OUT", "run the automatic level control of new messages over IN",
     RunAudioAlc},
    {"devices", "", "", "list the sound devices, one line out|in ID NAME", RunDevices},
    {"lines", "", "", "list the telephony devices, one line INDEX PROVIDER voice|novoice STATE NAME", RunLines},
    {"voices", "", "", "list the speech synthesis voices, one line INDEX NAME", RunVoices},
    {"say", "", "[--voice N] TEXT OUT.wav",
     "speak TEXT into OUT.wav as a prompt: 8000 Hz, 16 bit, mono", RunSay},
    {"notify", "", "", "run one pass of the notification worker: email|ftp PATH sent|failed REASON", RunNotify},
    {"mail", "test", "--to ADDRESS", "send a test notification with the current [email] settings", RunMailTest},
    {"readnumber", "", "TYPE VALUE",
     "print the prompt words that read VALUE: TYPE 0 digits, 1 number, 2 cents, 3 dollars",
     RunReadNumber},
    {"ivr", "list", "FILE", "print the records of an IVR program file, one line each; nothing is written",
     RunIvrList},
    {"ivr", "load", "FILE [--silent]", "load an IVR program file into the data folder", RunIvrLoad},
    {"ivr", "save", "--choices FILE", "save an IVR program file as the choices file FILE ([save] of save.dat) says",
     RunIvrSave},
    {"update", "", "", "run the remote update check once: update none|unchanged|loaded FILE|failed REASON",
     RunUpdate},
    {"call", "", "[--line N] [--caller NUMBER|blocked|outofarea|unknown|unavailable] [--name NAME] [--at \"YYYY-MM-DD HH:MM:SS\"] SCRIPT", "run a scripted test call on a virtual line and print its transcript", RunCall},
};

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: tavctl [--data DIR] COMMAND ...\n"
      "       tavctl --help\n"
      "\n"
      "  --data DIR  use DIR as the data folder (subfolders \"System Prompts/\",\n"
      "              \"MailBoxes/\", \"OGMs/\", \"Logs/\"); without it the registered\n"
      "              folders are used, or the program folder\n"
      "\n"
      "commands:\n",
      to);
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
      "exit status: 0 success, 2 bad arguments or a file that cannot be read or written\n",
      to);
}

// A command is one word ("voices") or a group and a name ("ini get"); *used is the
// number of words it takes.
const Command* FindCommand(const Args& words, std::size_t* used) {
  for (const Command& c : kCommands) {
    if (words.empty() || words[0] != c.group) continue;
    if (c.name.empty()) {
      *used = 1;
      return &c;
    }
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

int Main(int argc, char** argv) {
  Args words(argv + 1, argv + argc);
  if (words.empty()) {
    PrintUsage(stderr);
    return kExitError;
  }
  std::string dataFolder;
  bool haveData = false;
  std::size_t i = 0;
  while (i < words.size() && words[i].starts_with("-")) {
    const std::string& w = words[i];
    if (w == "--help" || w == "-h") {
      PrintUsage(stdout);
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
    if (dataFolder.empty()) return Fail("--data needs a folder");
    haveData = true;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  if (words.empty()) return Fail("no command given (see tavctl --help)");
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
    UseDataFolder(dataFolder);
  } else {
    ResolveFolders(ProgramFolder());
  }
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

std::string DataPath(std::string_view file) {
  std::string path = file.starts_with("/") ? std::string(file)
                                           : TheFolders().data + std::string(file);
  // Cutting a path here would silently name another file.
  if (path.size() > kMaxPathChars) {
    Fail("path longer than 259 characters: " + path);
    return {};
  }
  return path;
}

}  // namespace tav::tavctl

int main(int argc, char** argv) {
  const int status = tav::tavctl::Main(argc, argv);
  if (std::fflush(stdout) != 0 && status == tav::tavctl::kExitOk) {
    return tav::tavctl::Fail("cannot write the output");
  }
  return status;
}
