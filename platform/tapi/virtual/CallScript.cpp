/*
 * Builds the step list of a virtual far end, either through chained calls or from text. Each
 * builder method appends one CallStep to steps_ and returns the script itself, so calls can be
 * strung together in playing order. Parse cuts the text into lines and words, checks the arguments
 * of each step and then calls those same builder methods, so both ways give the same kind of list.
 * The first bad line ends the parse and no partial script comes back. Steps are only stored here:
 * no time passes and no sound file is opened.
 */
#include "platform/tapi/virtual/CallScript.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include "platform/text/Ascii.h"

namespace tav::tapi {

namespace {

CallStep Make(CallStep::Kind kind) {
  CallStep s;
  s.kind = kind;
  return s;
}

// Splits at any whitespace, so a carriage return left before the newline goes the way of blanks. A
// blank line gives an empty list.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Non-negative seconds with decimals, at most a day, as milliseconds.
bool ParseSeconds(const std::string& text, std::int64_t& ms) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole word must be a number, so "1.5s" fails, and the isfinite test turns away "inf" and
  // "nan", which from_chars accepts.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < 0 ||
      v > 86400) {
    return false;
  }
  // Rounding rather than cutting keeps "0.85" at 850 ms even if the product falls a hair below it.
  ms = static_cast<std::int64_t>(std::llround(v * 1000));
  return true;
}

bool ParseNumber(const std::string& text, double& v) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(v);
}

// Takes capitals only; Parse raises the letter before it asks.
bool IsKey(char c) {
  return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

}  // namespace

CallScript& CallScript::WaitMs(std::int64_t ms) {
  CallStep s = Make(CallStep::Kind::kWait);
  // Zero is the floor; RunSteps treats a zero wait as no pause and goes straight on.
  s.ms = ms < 0 ? 0 : ms;
  steps_.push_back(std::move(s));
  return *this;
}

// The key is stored as given; the check and the change to capitals are done by Parse, not here.
CallScript& CallScript::Key(char key) {
  CallStep s = Make(CallStep::Kind::kKey);
  s.key = key;
  steps_.push_back(std::move(s));
  return *this;
}

CallScript& CallScript::Say(std::string wavPath) {
  CallStep s = Make(CallStep::Kind::kSay);
  s.path = std::move(wavPath);
  steps_.push_back(std::move(s));
  return *this;
}

CallScript& CallScript::SayPcm(std::vector<std::int16_t> samples8k) {
  CallStep s = Make(CallStep::Kind::kSayPcm);
  s.pcm = std::move(samples8k);
  steps_.push_back(std::move(s));
  return *this;
}

CallScript& CallScript::Silence(std::int64_t waitMs) {
  CallStep s = Make(CallStep::Kind::kSilence);
  // With zero the audio still stops, but the next step follows at once.
  s.ms = waitMs < 0 ? 0 : waitMs;
  steps_.push_back(std::move(s));
  return *this;
}

// Frequency and level go in unchecked; the limits of the text form are applied in Parse.
CallScript& CallScript::Tone(int hz, std::int64_t ms, double dbfs) {
  CallStep s = Make(CallStep::Kind::kTone);
  s.hz = hz;
  s.ms = ms;
  s.dbfs = dbfs;
  steps_.push_back(std::move(s));
  return *this;
}

CallScript& CallScript::CadenceTone(CallStep::Cadence cadence, std::int64_t ms, double dbfs) {
  CallStep s = Make(CallStep::Kind::kCadence);
  s.cadence = cadence;
  s.ms = ms;
  s.dbfs = dbfs;
  steps_.push_back(std::move(s));
  return *this;
}

CallScript& CallScript::Fax() {
  steps_.push_back(Make(CallStep::Kind::kFax));
  return *this;
}

CallScript& CallScript::HangUp() {
  steps_.push_back(Make(CallStep::Kind::kHangUp));
  return *this;
}

CallScript& CallScript::ServiceDisconnect() {
  steps_.push_back(Make(CallStep::Kind::kDisconnect));
  return *this;
}

CallScript& CallScript::ServiceBusy() {
  steps_.push_back(Make(CallStep::Kind::kBusy));
  return *this;
}

std::optional<CallScript> CallScript::Parse(std::string_view text, std::string_view baseFolder,
                                            CallScriptError* error) {
  CallScript script;
  int lineNo = 0;
  // Captures lineNo by reference, so the error carries the line being read at the time of the
  // call. A null error pointer is allowed and drops the message.
  auto fail = [&](const std::string& message) -> std::optional<CallScript> {
    if (error) *error = CallScriptError{lineNo, message};
    return std::nullopt;
  };
  std::size_t pos = 0;
  // The bound is inclusive so that an empty text, or the empty piece after a final newline, still
  // makes one harmless round. The loop then leaves through the tests for end == text.size().
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    const std::vector<std::string> w = Words(line);
    if (w.empty() || w[0][0] == '#') {  // "key #" is a step, "# ..." a comment
      if (end == text.size()) break;
      continue;
    }
    // Step names ignore case: "WAIT 1" works like "wait 1".
    const std::string verb = text::AsciiLower(w[0]);
    const std::size_t args = w.size() - 1;
    std::int64_t ms = 0;
    if (verb == "wait") {
      if (args != 1 || !ParseSeconds(w[1], ms)) return fail("wait needs SECONDS");
      script.WaitMs(ms);
    } else if (verb == "key") {
      // A wrong number of arguments leaves k empty, and the size test then fails before k[0] is
      // read. "key a" passes and is stored as 'A'.
      const std::string k = args == 1 ? w[1] : std::string();
      if (k.size() != 1 || !IsKey(static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))))) {
        return fail("key needs one of 0-9 * # A-D");
      }
      script.Key(static_cast<char>(std::toupper(static_cast<unsigned char>(k[0]))));
    } else if (verb == "say") {
      if (args < 1) return fail("say needs FILE");
      // The file name is the rest of the line, blanks included.
      std::string_view rest = line.substr(line.find(w[0]) + w[0].size());
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
      while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
      std::string path(rest);
      // An absolute path is left alone. With base folder "snd" the name "hi there.wav" becomes
      // "snd/hi there.wav"; the slash is added only if the folder lacks one.
      if (!path.empty() && path[0] != '/' && !baseFolder.empty()) {
        path = std::string(baseFolder) + (baseFolder.back() == '/' ? "" : "/") + path;
      }
      script.Say(path);
    } else if (verb == "silence") {
      // Without an argument ms keeps its 0, which means stop and do not wait.
      if (args > 1 || (args == 1 && !ParseSeconds(w[1], ms))) return fail("silence takes optional SECONDS");
      script.Silence(ms);
    } else if (verb == "tone") {
      if (args < 2 || args > 3) return fail("tone needs busy|reorder|dial|HZ and SECONDS");
      if (!ParseSeconds(w[2], ms)) return fail("tone needs SECONDS");
      // Stays in force when the third argument is left out; "tone 440 2 -10" replaces it with -10.
      double dbfs = -20;
      if (args == 3 && (!ParseNumber(w[3], dbfs) || dbfs > 0 || dbfs < -90)) {
        return fail("tone level must be dBFS from -90 to 0");
      }
      const std::string kind = text::AsciiLower(w[1]);
      if (kind == "busy") {
        script.CadenceTone(CallStep::Cadence::kBusy, ms, dbfs);
      } else if (kind == "reorder") {
        script.CadenceTone(CallStep::Cadence::kReorder, ms, dbfs);
      } else if (kind == "dial") {
        script.CadenceTone(CallStep::Cadence::kDial, ms, dbfs);
      } else {
        // Decimals are accepted but cut off, so "440.7" gives 440 Hz. The upper limit keeps the
        // tone below half of the 8000 Hz sample rate.
        double hz = 0;
        if (!ParseNumber(kind, hz) || hz < 1 || hz > 3999) return fail("tone needs busy, reorder, dial or HZ (1-3999)");
        script.Tone(static_cast<int>(hz), ms, dbfs);
      }
    } else if (verb == "fax" && args == 0) {
      script.Fax();
    } else if (verb == "hangup" && args == 0) {
      script.HangUp();
    } else if (verb == "disconnect" && args == 0) {
      script.ServiceDisconnect();
    } else if (verb == "busy" && args == 0) {
      script.ServiceBusy();
    } else if (verb == "fax" || verb == "hangup" || verb == "disconnect" || verb == "busy") {
      // Reached only with arguments present, since the bare forms were matched above.
      return fail(verb + " takes no arguments");
    } else {
      return fail("unknown step '" + w[0] + "'");
    }
    if (end == text.size()) break;
  }
  // A text of nothing but comments and blank lines gives an empty script, not a failure.
  return script;
}

}  // namespace tav::tapi
