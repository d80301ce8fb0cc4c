// tavctl call: one scripted test call on a virtual line, with its transcript.
#include "app/Tavctl.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "app/TavctlCallRun.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/virtual/CallScript.h"
#include "platform/tapi/virtual/VirtualAudio.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "store/Folders.h"

namespace tav::tavctl {

namespace {

constexpr const char* kUsage =
    "usage: tavctl [--data DIR] call [--line N] [--caller NUMBER|blocked|outofarea|unknown|unavailable] "
    "[--name NAME] [--at \"YYYY-MM-DD HH:MM:SS\"] SCRIPT";

// Messages of the level processing a call queued are given this long to finish.
constexpr int kLevelProcessingWaitMs = 60000;

// The optional fields stay empty when their option is absent; RunCall then takes an unknown caller
// and the current time.
struct CallCommand {
  int line = 0;
  std::optional<std::string> caller;
  std::string name;
  std::optional<std::int64_t> startWallMs;
  std::string script;
};

// "--opt VALUE" or "--opt=VALUE"; i moves past what was used.
bool TakeValue(const Args& args, std::size_t& i, std::string_view option, std::string& value,
               std::string& error) {
  // IsOption must have matched this word first: the second form is then sure to have '=' right
  // after the option name, and substr skips both. "--line=7" gives "7" and "--line=" gives an
  // empty value, which the caller has to judge.
  const std::string& word = args[i];
  if (word == option) {
    if (i + 1 >= args.size()) {
      error = std::string(option) + " needs a value";
      return false;
    }
    value = args[i + 1];
    i += 2;
    return true;
  }
  value = word.substr(option.size() + 1);
  i += 1;
  return true;
}

bool IsOption(const std::string& word, std::string_view option) {
  // The test for '=' keeps a longer word such as "--lineup" from passing as "--line"; ParseCommand
  // then reports it as unknown.
  return word == option || (word.size() > option.size() && word.starts_with(option) && word[option.size()] == '=');
}

bool ParseCommand(const Args& args, CallCommand& command, std::string& error) {
  bool haveScript = false;
  bool optionsDone = false;
  // Each branch moves i itself, by one or two words, so the loop header has no step. A repeated
  // option replaces the earlier value, while a second SCRIPT is an error.
  for (std::size_t i = 0; i < args.size();) {
    const std::string& w = args[i];
    std::string value;
    if (!optionsDone && w == "--") {
      // From here on a word that starts with a dash is taken as SCRIPT, which allows file names
      // such as "-test".
      optionsDone = true;
      ++i;
    } else if (!optionsDone && IsOption(w, "--line")) {
      if (!TakeValue(args, i, "--line", value, error)) return false;
      // Length and digits are tested before std::stoi, which could otherwise throw. "63" passes,
      // "64" fails the range test and "007" is already too long.
      if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) > 63) {
        error = "bad line number '" + value + "' (0 to 63)";
        return false;
      }
      command.line = std::stoi(value);
    } else if (!optionsDone && IsOption(w, "--caller")) {
      if (!TakeValue(args, i, "--caller", value, error)) return false;
      if (value.empty()) {
        error = "--caller needs a number or blocked, outofarea, unknown, unavailable";
        return false;
      }
      command.caller = value;
    } else if (!optionsDone && IsOption(w, "--name")) {
      if (!TakeValue(args, i, "--name", value, error)) return false;
      command.name = value;
    } else if (!optionsDone && IsOption(w, "--at")) {
      if (!TakeValue(args, i, "--at", value, error)) return false;
      std::int64_t wallMs = 0;
      if (!ParseLocalStart(value, wallMs)) {
        error = "bad --at '" + value + "' (a local time \"YYYY-MM-DD HH:MM:SS\")";
        return false;
      }
      command.startWallMs = wallMs;
    } else if (!optionsDone && w.starts_with("-") && w != "-") {
      error = "unknown option '" + w + "'";
      return false;
    } else {
      // A lone "-" also ends up here and later selects standard input.
      if (haveScript) {
        error = "only one SCRIPT may be given";
        return false;
      }
      command.script = w;
      haveScript = true;
      ++i;
    }
  }
  if (!haveScript) {
    error = "no SCRIPT given";
    return false;
  }
  return true;
}

// The script line of each step: every line that is neither blank nor a comment is one
// step.
std::vector<int> StepLines(const std::string& text) {
  // Entry i holds the line number, counted from 1, of step i. For "# hi", an empty line and "say
  // a.wav" the result is {3}. This numbering has to follow the parser's idea of a step, since
  // RunCall uses one index for both lists.
  std::vector<int> lines;
  int number = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    ++number;
    const std::size_t first = text.find_first_not_of(" \t\r\f\v", pos);
    // The newline is not among the skipped characters, so a blank line gives first == end and is
    // left out; blank text at the very end gives npos.
    if (first != std::string::npos && first < end && text[first] != '#') lines.push_back(number);
    pos = end + 1;
  }
  return lines;
}

std::string FolderOf(const std::string& path) {
  // The slash is kept so that a file name can be appended directly: "calls/a.txt" gives "calls/",
  // and "a.txt" gives an empty string.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int RunCall(const Args& args) {
  // Arguments, script, audio files and data folder are all checked before a loop or line exists,
  // so a failure in any of them returns 2 with no call made. After that, a line that does not open
  // also gives 2, and a call that does not end gives 1.
  CallCommand command;
  std::string error;
  if (!ParseCommand(args, command, error)) return Fail(error + " (" + kUsage + ")");

  // The script: a file, or standard input for "-". Its relative audio files are found
  // beside a script file, and in the current folder for standard input.
  std::string text;
  std::string where;
  std::string base;
  if (command.script == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return Fail("cannot read the script from standard input");
    where = "standard input";
  } else {
    std::ifstream in(command.script, std::ios::binary);
    if (!in) return Fail("cannot read the script '" + command.script + "'");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail("cannot read the script '" + command.script + "'");
    where = command.script;
    base = FolderOf(command.script);
  }
  tapi::CallScriptError scriptError;
  std::optional<tapi::CallScript> script = tapi::CallScript::Parse(text, base, &scriptError);
  if (!script)
    return Fail(where + " line " + std::to_string(scriptError.line) + ": " + scriptError.message);
  // A caller's audio that cannot be read would only be missing from the call.
  const std::vector<int> stepLines = StepLines(text);
  // The samples are loaded only to prove that the file can be read and are then discarded.
  for (std::size_t i = 0; i < script->Steps().size(); ++i) {
    const tapi::CallStep& step = script->Steps()[i];
    if (step.kind != tapi::CallStep::Kind::kSay) continue;
    std::vector<std::int16_t> samples;
    std::string why;
    if (!tapi::LoadVirtualWav(step.path, samples, why)) {
      // The bound guards against a step without a counted line; the message then shows "?" as its
      // line.
      const std::string line = i < stepLines.size() ? std::to_string(stepLines[i]) : "?";
      return Fail(where + " line " + line + ": " + why);
    }
  }

  // A call writes logs and messages: a mistyped --data must not become a new folder.
  std::error_code ec;
  // With ec given, a path that cannot be examined yields false instead of an exception, and so is
  // reported like a missing folder.
  if (!std::filesystem::is_directory(TheFolders().data, ec))
    return Fail("the data folder '" + TheFolders().data + "' does not exist");

  // A name given without --caller still counts: it is attached to a caller of the kind "unknown".
  tapi::CallerId caller = tapi::CallerUnknown();
  if (command.caller) ParseCaller(*command.caller, command.name, caller);
  else if (!command.name.empty()) ParseCaller("unknown", command.name, caller);

  const std::int64_t startWallMs =
      command.startWallMs ? *command.startWallMs
                          : std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  int status = kExitOk;
  {
    // The nesting sets the order of teardown: the runner goes first, while its loop is alive and
    // current, then level processing is finished, and the previous loop is current again before
    // this one is destroyed.
    VirtualLoop loop(startWallMs);
    Loop* previous = Loop::Current();
    Loop::SetCurrent(&loop);
    {
      ScriptedCallRunner runner(loop);
      if (!runner.Open(command.line, error)) {
        status = Fail(error);
      } else {
        std::vector<CallEvent> events;
        const bool ended = runner.Call(caller, *script, events, error);
        // Events are printed even when the call did not end, so the transcript shows how far it
        // got.
        for (const CallEvent& e : events) PrintLine(FormatCallEvent(e));
        // Flushed before Fail writes to stderr, so that the transcript precedes the error when
        // both go to the same place.
        std::fflush(stdout);
        if (!ended) {
          Fail(error);
          status = 1;
        }
      }
    }
    ScriptedCallRunner::FinishLevelProcessing(kLevelProcessingWaitMs);
    Loop::SetCurrent(previous);
  }
  return status;
}

}  // namespace tav::tavctl
