/*
 * Places scripted calls on the configured lines and records what the real call sessions do with
 * them as timed events. ScriptedCallRunner::Open creates the virtual devices and has a LineManager
 * build lines and sessions through two factories whose products report to one shared Transcript.
 * Call ties that Transcript to the caller's event vector, rings, and drives the virtual loop until
 * the session or the caller line reports the end. Open has to succeed before Call, and the vector
 * is written to only while Call runs. The formatters and parsers keep no state.
 */
#include "app/TavctlCallRun.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "app/TavctlCallCaller.h"
#include "engine/AlcQueue.h"
#include "engine/LCallSession.h"
#include "engine/SessionTrace.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "telephony/LTapiLine.h"
#include "telephony/LTapiLineFactory.h"
#include "telephony/LineManager.h"
#include "telephony/SessionFactory.h"

namespace tav::tavctl {

namespace {

using Clock = std::chrono::steady_clock;

// How long (real time) a plug-in may take to write its output before the call goes on
// without waiting for it.
constexpr std::int64_t kPluginWaitMs = 10000;

std::string LineSection(int n) { return "line" + std::to_string(n); }

// The call's events with their times, in the order they happen.
class Transcript final : public SessionTrace {
 public:
  explicit Transcript(Loop& loop) : loop_(loop) {}

  // New events go behind what the vector already holds. Only its address is kept, so it must stay
  // alive until Stop; clearing ended_ lets one Transcript serve call after call.
  void Begin(std::vector<CallEvent>* events) {
    events_ = events;
    startTick_ = loop_.TickMs();
    ended_ = false;
  }
  void Stop() { events_ = nullptr; }

  void Add(std::string text) { Insert(Size(), std::move(text)); }
  std::size_t Size() const { return events_ ? events_->size() : 0; }
  // Outside Begin and Stop the event is dropped, so lines being built or torn down leave no trace.
  // The stamp is the present time even when the place is an earlier one; at must not exceed
  // Size().
  void Insert(std::size_t at, std::string text) {
    if (!events_) return;
    events_->insert(events_->begin() + static_cast<std::ptrdiff_t>(at),
                    CallEvent{loop_.TickMs() - startTick_, std::move(text)});
  }
  // Reached from the session when its call ends and from the caller line when a call leaves
  // unanswered; ended_ keeps it to one "end" if both happen.
  void End() {
    if (!events_ || ended_) return;
    Add("end");
    ended_ = true;
  }
  bool Ended() const { return ended_; }
  // Whether the caller has gone: the line's drop after that is no hang-up of the system's.
  std::function<bool()> farEndGone;

  // ---- SessionTrace ----
  void StateChanged(CallState state) override { Add(std::string("state ") + ToString(state)); }
  void Playing(const std::string& what) override { Add("play " + RelativeList(what)); }
  void Logged(const std::string& text) override { Add("log " + text); }
  void Recording(const std::string& path) override { Add("record " + Relative(path)); }
  void MessageStored(const std::string& path) override { Add("message " + Relative(path)); }
  void MessageDiscarded(const std::string& path) override { Add("discarded " + Relative(path)); }

 private:
  static std::string Relative(const std::string& path) {
    const std::string& root = TheFolders().data;
    // The strict size test keeps the data folder's own path whole instead of turning it into an
    // empty text.
    if (!root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0)
      return path.substr(root.size());
    return path;
  }
  // Each joined file carries the root, so each is shortened by itself: with root "/d/", "/d/a.wav
  // + /d/b.wav" becomes "a.wav + b.wav".
  static std::string RelativeList(const std::string& what) {
    static const std::string kJoin = " + ";
    std::string out;
    std::size_t pos = 0;
    while (true) {
      const std::size_t next = what.find(kJoin, pos);
      out += Relative(what.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
      if (next == std::string::npos) break;
      out += kJoin;
      pos = next + kJoin.size();
    }
    return out;
  }

  Loop& loop_;
  std::vector<CallEvent>* events_ = nullptr;
  std::int64_t startTick_ = 0;
  bool ended_ = false;
};

// The real TAPI line, telling the transcript what the session asks of it.
class TracedTapiLine final : public LTapiLine {
 public:
  TracedTapiLine(Loop* loop, Transcript& transcript) : LTapiLine(loop), transcript_(transcript) {}

  void GenerateDigits(std::string_view digits) override {
    if (HasCall() && !digits.empty()) transcript_.Add("dial " + std::string(digits));
    LTapiLine::GenerateDigits(digits);
  }
  void BlindTransfer(std::string_view number) override {
    if (HasCall()) transcript_.Add("transfer " + std::string(number));
    LTapiLine::BlindTransfer(number);
  }
  void HangUp() override {
    // A drop already under way would be listed twice, and a caller who left first was not hung up
    // on. farEndGone is empty until the first Call, so it is tested before it is run.
    if (HasCall() && GetCallState() != TapiCallState::kDropping && !(transcript_.farEndGone && transcript_.farEndGone()))
      transcript_.Add("hangup");
    LTapiLine::HangUp();
  }
  void HandOffToFax() override {
    if (HasCall()) transcript_.Add("faxhandoff");
    LTapiLine::HandOffToFax();
  }
  void Listen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) override {
    if (HasCall()) transcript_.Add("listen " + FormatSeconds10k(maxTime10k));
    LTapiLine::Listen(silenceTime10k, thresholdDb, maxTime10k);
  }

 private:
  Transcript& transcript_;
};

class TracedLineFactory final : public LTapiLineFactory {
 public:
  TracedLineFactory(Loop* loop, Transcript& transcript)
      : LTapiLineFactory(loop), loop_(loop), transcript_(transcript) {}
  std::unique_ptr<LPhoneLine> CreateLine() override {
    return std::make_unique<TracedTapiLine>(loop_, transcript_);
  }

 private:
  Loop* loop_;
  Transcript& transcript_;
};

// The real call session, telling the transcript about rings and the end of the call.
class TracedSession final : public LCallSession {
 public:
  TracedSession(int lineNumber, Transcript& transcript)
      : LCallSession(lineNumber), transcript_(transcript) {
    trace = &transcript;
  }
  bool OnRing(int count) override {
    // The ring comes first in the transcript, before what deciding it wrote.
    const std::size_t at = transcript_.Size();
    const bool answer = LCallSession::OnRing(count);
    // The answer is known only after the base has written its own events, hence the remembered
    // place: with 4 events before and 2 from the base, the ring becomes the fifth of 7.
    transcript_.Insert(at, "ring " + std::to_string(count) + (answer ? " answered" : " not-answered"));
    return answer;
  }
  void OnCallEnded() override {
    // The base goes first so that events from its clean-up stand before "end".
    LCallSession::OnCallEnded();
    transcript_.End();
  }

 private:
  Transcript& transcript_;
};

class TracedSessions final : public SessionFactory {
 public:
  explicit TracedSessions(Transcript& transcript) : transcript_(transcript) {}
  std::unique_ptr<LCallHandler> CreateSession(int lineNumber) override {
    auto session = std::make_unique<TracedSession>(lineNumber, transcript_);
    // The returned pointer owns the session. This list only looks sessions up and is valid while
    // the manager lives, so each reset of the manager is followed by Forget.
    sessions_.push_back(session.get());
    return session;
  }
  // Sessions of the current set of lines (the line manager deletes them with the lines).
  void Forget() { sessions_.clear(); }
  TracedSession* Of(int lineNumber) const {
    for (TracedSession* s : sessions_)
      if (s->lineNumber == lineNumber) return s;
    return nullptr;
  }

 private:
  Transcript& transcript_;
  std::vector<TracedSession*> sessions_;
};

tapi::DeviceSettings CallerDevice(int index) {
  tapi::DeviceSettings d;
  d.index = index;
  d.section = "device" + std::to_string(index);
  d.provider = kCallerProviderName;
  d.values = {{"provider", kCallerProviderName}, {"name", "Virtual Line " + std::to_string(index + 1)}};
  return d;
}

}  // namespace

// The factories, lines and sessions hold references to transcript, so it is declared first and
// destroyed last. The manager goes before the factories, together with the sessions that the list
// points to.
struct ScriptedCallRunner::Parts {
  explicit Parts(Loop& loop) : transcript(loop), lines(&loop, transcript), sessions(transcript) {}
  ~Parts() {
    manager.reset();
    sessions.Forget();
  }

  Transcript transcript;
  TracedLineFactory lines;
  TracedSessions sessions;
  std::unique_ptr<LineManager> manager;
  int lineNumber = 0;
  int device = 0;
};

std::string FormatCallEvent(const CallEvent& event) {
  // A negative time counts as 0, and the milliseconds are padded: 5042 gives "5.042".
  const std::int64_t ms = event.ms < 0 ? 0 : event.ms;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%lld.%03lld ", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  // One line per event whatever a caller or a plug-in put into a value.
  std::string line = stamp;
  // Taken as unsigned, bytes from 0x80 on (UTF-8 text) pass unchanged; as negative chars they
  // would fall below 0x20 and be written as hex.
  for (unsigned char c : event.text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      line += hex;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

std::string FormatSeconds10k(int time10k) {
  const bool negative = time10k < 0;
  // Widened before the sign change, because the negative of INT_MIN does not fit an int.
  const long long v = negative ? -static_cast<long long>(time10k) : time10k;
  std::string text = std::to_string(v / 10000);
  if (long long frac = v % 10000) {
    char digits[8];
    // The padding keeps the place values: -12050 splits into 1 and 2050, loses the last zero and
    // gives "-1.205", while 5 gives "0.0005".
    std::snprintf(digits, sizeof digits, "%04lld", frac);
    std::string f(digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return negative ? "-" + text : text;
}

ScriptedCallRunner::ScriptedCallRunner(VirtualLoop& loop) : loop_(loop), parts_(std::make_unique<Parts>(loop)) {}

// Takes things down in the reverse of Open's order: lines and sessions, then the telephony layer,
// then the device list.
ScriptedCallRunner::~ScriptedCallRunner() {
  parts_.reset();
  LTapiLine::TapiShutdown();
  tapi::UseDevices(std::nullopt);
}

bool ScriptedCallRunner::Open(int lineNumber, std::string& error) {
  if (lineNumber < 0 || lineNumber >= LineManager::kMaxLines) {
    error = "line number must be 0 to " + std::to_string(LineManager::kMaxLines - 1);
    return false;
  }
  parts_->manager.reset();
  parts_->sessions.Forget();
  LTapiLine::TapiShutdown();

  // One virtual device for each device the configured lines name (at least one, for
  // the detection of a fresh installation).
  const std::string file = SettingsFile();
  // Devices are numbered from 0 without gaps, so the highest number counts: one used line on
  // device 3 gives four devices. A number out of range adds none, and a line without a device
  // entry takes its own number.
  int devices = 1;
  for (int n = 0; n < LineManager::kMaxLines; ++n) {
    if (!GetBool(file, LineSection(n), "use", false)) continue;
    const int device = GetInt(file, LineSection(n), "device", n);
    if (device >= 0 && device < tapi::kMaxDevices && device + 1 > devices) devices = device + 1;
  }
  std::vector<tapi::DeviceSettings> list;
  for (int i = 0; i < devices; ++i) list.push_back(CallerDevice(i));
  RegisterCallerProvider();
  tapi::UseDevices(std::move(list));

  parts_->manager = std::make_unique<LineManager>(parts_->lines, parts_->sessions);
  parts_->manager->Setup();
  // Asked after Setup, so that a line detected there can count as well.
  if (!GetBool(file, LineSection(lineNumber), "use", false) || !parts_->sessions.Of(lineNumber)) {
    error = "line " + std::to_string(lineNumber) + " is not in use (settings.ini [" +
            LineSection(lineNumber) + "] use)";
    return false;
  }
  parts_->lineNumber = lineNumber;
  // The default must match the one in the counting loop, or this could name a device that was not
  // created.
  parts_->device = GetInt(file, LineSection(lineNumber), "device", lineNumber);
  ScriptedCallerLine* caller = CallerLineOf(static_cast<tapi::DWORD>(parts_->device));
  // The cast gives null for a missing line or one of another type, and both end in the message
  // below.
  auto* line = dynamic_cast<LTapiLine*>(parts_->sessions.Of(lineNumber)->line);
  if (!caller || !line || !line->IsOpen()) {
    error = "line " + std::to_string(lineNumber) + " (device " + std::to_string(parts_->device) +
            ") cannot be opened";
    return false;
  }
  return true;
}

bool ScriptedCallRunner::Call(const tapi::CallerId& caller, const tapi::CallScript& script,
                              std::vector<CallEvent>& events, std::string& error) {
  Transcript& transcript = parts_->transcript;
  ScriptedCallerLine* line = CallerLineOf(static_cast<tapi::DWORD>(parts_->device));
  TracedSession* session = parts_->sessions.Of(parts_->lineNumber);
  if (!line || !session) {
    error = "no line to call";
    return false;
  }
  // Has to come before Ring, which starts with ring 0 at once; events from that ring would
  // otherwise be dropped.
  transcript.Begin(&events);
  transcript.farEndGone = [line] { return line->FarEndGone(); };
  if (!line->Ring(caller, script, [&transcript] { transcript.End(); })) {
    transcript.Stop();
    error = "the line is busy or closed";
    return false;
  }

  // A plug-in's output arrives in real time; virtual time waits for it.
  int waitedPid = -1;
  // Each process is waited for once. Without waitedPid, a plug-in that has used up its time would
  // halt the loop again at the same point.
  auto pluginPending = [&] {
    const process::ProgramRunner& runner = session->programRunner;
    return runner.Running() && !runner.OutputReady() && runner.LastPid() != waitedPid;
  };
  const std::int64_t deadline = loop_.TickMs() + kMaxCallMs;
  bool ended = true;
  while (!transcript.Ended()) {
    const std::int64_t left = deadline - loop_.TickMs();
    // The plug-in test is repeated after RunUntil because programs change state in real time. Only
    // a stop with neither an end nor a pending plug-in counts as time run out.
    if (left <= 0 ||
        (!loop_.RunUntil([&] { return transcript.Ended() || pluginPending(); }, left) && !pluginPending())) {
      ended = transcript.Ended();
      break;
    }
    if (pluginPending()) {
      const auto until = Clock::now() + std::chrono::milliseconds(kPluginWaitMs);
      while (pluginPending() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      waitedPid = session->programRunner.LastPid();
    }
  }
  // Work still queued when the end is noted may add events, so the loop is drained before the
  // vector is let go.
  loop_.RunUntilIdle();
  transcript.Stop();
  if (!ended) {
    error = "the call did not end within " + std::to_string(kMaxCallMs / 3600000) + " hours of call time";
    return false;
  }
  return true;
}

void ScriptedCallRunner::FinishLevelProcessing(int timeoutMs) {
  AlcQueue& queue = TheAlcQueue();
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (queue.IsThreadRunning() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Runs after a timeout too, so the queue is stopped whether or not its work was done.
  queue.Stop(5000);
}

bool ParseCaller(const std::string& value, const std::string& name, tapi::CallerId& caller) {
  if (value.empty()) return false;
  std::string lower;
  // Only A to Z are folded, whatever the locale, and only to compare keywords; a number is passed
  // on as typed.
  for (char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "blocked") {
    caller = tapi::CallerWithheld();
  } else if (lower == "outofarea") {
    caller = tapi::CallerOutOfArea();
  } else if (lower == "unknown") {
    caller = tapi::CallerUnknown();
    // Leaves the name flag set below as the only one. The other keywords keep their flags and gain
    // the name.
    if (!name.empty()) caller.flags = 0;  // a name alone
  } else if (lower == "unavailable") {
    caller = tapi::CallerUnavailable();
  } else {
    caller = tapi::CallerNumber(value);
  }
  if (!name.empty()) {
    caller.flags |= tapi::LINECALLPARTYID_NAME;
    caller.name = name;
  }
  return true;
}

bool ParseLocalStart(const std::string& text, std::int64_t& wallMs) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // The result does not count %n, so six fields are expected, and used shows that the pattern
  // reached the end of the text. Field widths are only upper limits, so the column tests pin the
  // separators.
  if (text.size() != 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
      used != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return false;
  if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // With -1 mktime works out whether summer time applies; with 0 a summer time would come back an
  // hour off and fail the comparison below.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  // 31 February, or an hour the clocks skip, comes back as another time.
  std::tm back{};
  localtime_r(&t, &back);
  // For 2023-02-31 mktime moves on to 3 March, so tm_mon is 2 where 1 was put in, and the text is
  // refused.
  if (back.tm_year != y - 1900 || back.tm_mon != mo - 1 || back.tm_mday != d || back.tm_hour != h ||
      back.tm_min != mi || back.tm_sec != s)
    return false;
  wallMs = static_cast<std::int64_t>(t) * 1000;
  return true;
}

}  // namespace tav::tavctl
